#pragma once

#include "tests/support/ScreenDriver.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>

namespace ORV::test
{
/** The standalone program's front plate on a virtual screen, seen and handled as a user does:
    pictures of the plate and of its parts, what they show (banner, address, override lamps), and
    the plate's controls: knobs, the menu with its "Change Device" list, the preset bar.

    Places are given in the plate's native 2465 x 450 pixels; the program shows it at scale 1. */
class PlateDriver
{
public:
    /** The entries of the plate's menu, top to bottom. */
    enum class MenuEntry
    {
        showIp,
        website,
        updates,
        changeDevice,
        about,
        setIpManually,
        rescan,
        identify
    };

    /** [any] Drives the plate shown at the screen area; pictures kept by keep() go into the folder,
        their names starting with the prefix. */
    PlateDriver (const ScreenDriver& screen, juce::Rectangle<int> plateOnScreen, juce::File artefacts, juce::String namePrefix);

    //==============================================================================
    /** [any] The whole plate as the screen shows it now. */
    juce::Image capture() const;

    /** [any] One part of the plate as the screen shows it now. */
    juce::Image capture (juce::Rectangle<int> plateArea) const;

    /** [any] The whole plate now, also kept as "<prefix>-<step>.png". */
    juce::Image keep (const juce::String& step) const;

    /** [any] A picture kept as "<prefix>-<step>.png" (a window's picture, say). */
    void keep (const juce::Image& picture, const juce::String& step) const;

    /** [any] Polls the condition every 50 ms until it holds or the time is up; while it does not
        hold, nudges the pointer once a second (see ScreenDriver::nudge). Returns whether it held. */
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs) const;

    /** [any] Waits up to timeoutMs for a visible window with the title; returns its area. */
    std::optional<juce::Rectangle<int>> waitForWindow (const std::string& titlePattern, int timeoutMs) const;

    /** [any] Waits up to timeoutMs until no window with the title is visible; whether none is. */
    bool waitUntilWindowGone (const std::string& titlePattern, int timeoutMs) const;

    /** [any] Polls a part of the plate until it no longer changes (two pictures 250 ms apart are
        alike) or the time is up; returns whether it came to rest. */
    bool waitUntilStill (juce::Rectangle<int> plateArea, int timeoutMs) const;

    //==============================================================================
    /** The rectangle of the knob of a parameter id (a unit control index, 1 to 9). */
    static juce::Rectangle<int> knobArea (int id);

    /** Where that knob's override lamp lights. */
    static juce::Rectangle<int> lampArea (int id);

    static constexpr int width = 2465, height = 450;
    static const juce::Rectangle<int> needleArea;
    static const juce::Rectangle<int> addressArea;

    /** Whether the plate shows "Searching for device…". */
    static bool showsBanner (const juce::Image& plate);

    /** Whether the knobs are drawn at full strength (the controls are enabled) rather than dimmed. */
    static bool showsControlsEnabled (const juce::Image& plate);

    /** Which of the addresses the plate's address label shows; nothing when it shows none of them. */
    static std::optional<juce::String> shownAddress (const juce::Image& plate, const juce::StringArray& addresses);

    /** Whether the knob's override lamp is lit. */
    static bool showsLampLit (const juce::Image& plate, int id);

    //==============================================================================
    /** [any] Drags a knob from its centre upwards by the pixels (downwards when negative). */
    bool dragKnob (int id, int pixelsUp) const;

    /** [any] A click at a point of the plate. */
    bool click (juce::Point<int> platePoint) const;

    /** [any] The preset bar's buttons. */
    bool clickSavePreset() const;
    bool clickNextPreset() const;

    /** [any] Opens the menu and clicks the entry; true once the menu has closed after the click.
        On failure the reason is in the text. */
    bool chooseMenuEntry (MenuEntry entry, juce::String& failure) const;

    /** [any] Opens "Change Device", reads its entries and clicks the one showing the address
        (the addresses are every entry that may be listed); true once the menu has closed. On
        failure the reason is in the text. */
    bool chooseDevice (const juce::String& address, const juce::StringArray& addresses, juce::String& failure) const;

    /** [any] Waits up to timeoutMs for a window with the title, then clicks the point the function
        gives for its area; returns false (with nothing clicked) when no such window appeared. The
        window's picture is kept as "<prefix>-<step>.png". */
    bool clickInWindow (const std::string& titlePattern,
                        const std::function<juce::Point<int> (juce::Rectangle<int>)>& where,
                        const juce::String& step,
                        int timeoutMs) const;

    /** [any] The screen driver, for typing. */
    const ScreenDriver& screen() const noexcept { return driver; }

private:
    juce::Point<int> onScreen (juce::Point<int> platePoint) const { return plate.getPosition() + platePoint; }
    std::optional<juce::Rectangle<int>> openMenu() const;
    bool clickMenuRow (juce::Rectangle<int> menuArea, int row, int rows) const;

    const ScreenDriver& driver;
    juce::Rectangle<int> plate;
    juce::File folder;
    juce::String prefix;
};
} // namespace ORV::test
