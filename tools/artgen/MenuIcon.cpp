/*
 * Paints the menu key into 52 x 52 pixels, drawn in its 52 x 37 screen space through a vertical
 * stretch. When pressed, the shadow moves closer, the body gradient darkens at the top, the rim
 * dims, and the lines drop 1 pixel and change colour.
 */
#include "tools/artgen/MenuIcon.h"

namespace ORV::art
{
juce::Image MenuIcon::render (bool pressed)
{
    constexpr int pixels = 52;
    constexpr float screenWidth = 52.0f, screenHeight = 37.0f;

    juce::Image image (juce::Image::ARGB, pixels, pixels, true);
    juce::Graphics g (image);
    // x scales by 1 and y by 52 / 37, about 1.41, so the editor's squeeze back to 37 rows keeps
    // the key's proportions.
    g.addTransform (juce::AffineTransform::scale ((float) pixels / screenWidth, (float) pixels / screenHeight));

    // A 46 x 31 key with a 3-pixel margin for its shadow.
    const auto key = juce::Rectangle<float> (screenWidth, screenHeight).reduced (3.0f, 3.0f);
    constexpr float corner = 6.0f;

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (key.translated (0.0f, pressed ? 0.5f : 1.5f).expanded (1.0f), corner + 1.0f);

    const auto top = pressed ? juce::Colour (0xff1d1e21) : juce::Colour (0xff55585e);
    const auto bottom = pressed ? juce::Colour (0xff34363a) : juce::Colour (0xff26282c);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, key.getY(), bottom, 0.0f, key.getBottom(), false));
    g.fillRoundedRectangle (key, corner);

    g.setColour (juce::Colours::white.withAlpha (pressed ? 0.08f : 0.3f));
    g.drawRoundedRectangle (key.reduced (0.5f), corner, 1.0f);

    const auto lines = pressed ? juce::Colour (0xffffb347) : juce::Colour (0xffe8e4da);
    const auto centre = key.getCentre().translated (0.0f, pressed ? 1.0f : 0.0f);
    for (int i = -1; i <= 1; ++i)
    {
        const auto y = centre.y + (float) i * 7.0f;
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawLine (centre.x - 11.0f, y + 1.0f, centre.x + 11.0f, y + 1.0f, 2.6f);
        g.setColour (lines);
        g.drawLine (centre.x - 11.0f, y, centre.x + 11.0f, y, 2.6f);
    }

    return image;
}
} // namespace ORV::art
