#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ORV::test
{
/** Drives the windows of other programs on a virtual X server the way a user does: finds a
    top-level window by its title, moves and clicks the pointer and types through xdotool, and
    reads the screen's pixels. Screenshots can be kept as files for a person to look at. */
class ScreenDriver
{
public:
    /** Works on the given display (e.g. ":3"). */
    explicit ScreenDriver (std::string displayName);

    /** Whether xdotool can be run at all. */
    static bool xdotoolAvailable();

    /** Waits up to timeoutMs for a visible top-level window whose title matches the pattern and
        returns its area on the screen (the window's frame, title bar included). */
    std::optional<juce::Rectangle<int>> findWindow (const std::string& titlePattern, int timeoutMs) const;

    /** The area of the window with that title, now; or nothing. */
    std::optional<juce::Rectangle<int>> windowArea (const std::string& titlePattern) const;

    /** The areas of every visible top-level window whose title matches, now (a menu and its
        sub-menu, for instance). */
    std::vector<juce::Rectangle<int>> windowAreas (const std::string& titlePattern) const;

    /** Moves the pointer to a screen position. */
    bool moveTo (juce::Point<int> position) const;

    /** A left click at a screen position, the button held for 100 ms. */
    bool click (juce::Point<int> position) const;

    /** Presses the left button at one position, moves to the other in steps, and lets go. */
    bool drag (juce::Point<int> from, juce::Point<int> to, int steps = 10) const;

    /** Moves the pointer one pixel aside and back, as a hand resting on the mouse does. A busy
        program can sit on input it was already sent until further input arrives (seen with the
        framework's X11 event loop in a thread-sanitizer build on a loaded machine: a chosen menu
        entry stayed open until the mouse moved); this is that further input. */
    bool nudge() const;

    /** Types the text into the focused window. */
    bool type (const std::string& text) const;

    /** Presses a key by its X name ("Return", "Escape", "ctrl+a"). */
    bool key (const std::string& keyName) const;

    /** The screen's pixels in the area (empty when the server cannot be read). */
    juce::Image capture (juce::Rectangle<int> area) const;

    /** Saves a picture as "<name>.png" in the folder (made when missing); returns the file, or
        nothing when it could not be written. */
    static juce::File keep (const juce::Image& image, const juce::File& folder, const juce::String& name);

    /** The share of pixels (0..1) that differ by more than the tolerance in any colour channel
        between two pictures of the same size; 1 when the sizes differ. */
    static double differingShare (const juce::Image& a, const juce::Image& b, int tolerance = 8);

    /** The share of pixels (0..1) in the area of a picture (clipped to it) that pass the test; 0
        for an area outside the picture. */
    static double share (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test);

    /** The share of pixels (0..1) in the area of a picture whose every colour channel is at least
        the level (white text on the dark plate). */
    static double brightShare (const juce::Image& image, juce::Rectangle<int> area, int level = 220);

    /** The mean brightness (0..255) of the pixels in the area of a picture. */
    static double meanBrightness (const juce::Image& image, juce::Rectangle<int> area);

private:
    bool run (const juce::StringArray& arguments, juce::String* output = nullptr, int timeoutMs = 10000) const;

    std::string displayName;
};
} // namespace ORV::test
