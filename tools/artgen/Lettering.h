#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** Text as outlines in the project's own typeface (the embedded BeatriceRegular_ttf), so every
    picture's lettering is the same on every machine. */
class Lettering
{
public:
    /** [any] Uses the embedded typeface. */
    Lettering();

    /** [any] The outline of one line of text, its baseline at y = 0 starting at x = 0; tracking adds
        that many pixels between letters. */
    juce::Path line (const juce::String& text, float height, float tracking = 0.0f) const;

    /** [any] The outline of one line of text centred on a point: horizontally on its ink, vertically
        on its capital height. */
    juce::Path centred (const juce::String& text, float height, juce::Point<float> centre, float tracking = 0.0f) const;

    /** [any] The height of a capital letter at the given text height. */
    float capHeight (float height) const;

    /** [any] The text's advance width at the given height, including tracking. */
    float width (const juce::String& text, float height, float tracking = 0.0f) const;

    /** [any] The typeface itself. */
    juce::Typeface::Ptr typeface() const { return face; }

    /** [any] Fills a text outline made heavier by a stroke along its edge (the typeface has one
        weight); a weight of 0 fills it plainly. */
    static void fill (juce::Graphics& g, const juce::Path& outline, float weight = 0.0f);

private:
    juce::Typeface::Ptr face;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lettering)
};
} // namespace ORV::art
