/*
 * Turns text into outlines in the embedded typeface. line lays out glyphs and spreads them by
 * tracking, capHeight measures an outlined "H", centred places a line by both, width predicts the
 * tracked advance, and fill paints an outline, optionally thickened by a stroke.
 */
#include "tools/artgen/Lettering.h"

#include <BinaryData.h>

namespace ORV::art
{
Lettering::Lettering()
    : face (juce::Typeface::createSystemTypefaceFor (BinaryData::BeatriceRegular_ttf, (size_t) BinaryData::BeatriceRegular_ttfSize))
{
    jassert (face != nullptr);
}

juce::Path Lettering::line (const juce::String& text, float height, float tracking) const
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (face).withHeight (height), text, 0.0f, 0.0f);

    // Each pass shifts every glyph from i to the end, so glyph k moves k * tracking in total: for
    // "ABC" with tracking 2, B moves 2 and C moves 4.
    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
        glyphs.moveRangeOfGlyphs (i, -1, tracking, 0.0f);

    juce::Path path;
    glyphs.createPath (path);
    return path;
}

float Lettering::capHeight (float height) const
{
    return line ("H", height).getBounds().getHeight();
}

float Lettering::width (const juce::String& text, float height, float tracking) const
{
    const auto length = text.length();
    return juce::Font (face).withHeight (height).getStringWidthFloat (text) + tracking * (float) juce::jmax (0, length - 1);
}

juce::Path Lettering::centred (const juce::String& text, float height, juce::Point<float> centre, float tracking) const
{
    auto path = line (text, height, tracking);
    const auto ink = path.getBounds();
    // The ink rises from the baseline at y = 0 to about minus the cap height. Moving the baseline
    // down by half the cap height puts the middle of a capital on centre.y.
    path.applyTransform (juce::AffineTransform::translation (centre.x - ink.getCentreX(), centre.y + capHeight (height) * 0.5f));
    return path;
}

void Lettering::fill (juce::Graphics& g, const juce::Path& outline, float weight)
{
    g.fillPath (outline);

    if (weight > 0.0f)
        g.strokePath (outline, juce::PathStrokeType (weight, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace ORV::art
