#include "tools/artgen/Screw.h"

#include <cmath>

namespace ORV::art
{
void Screw::paint (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle, bool cross)
{
    const auto disc = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);

    // Shadow of the head on the surface below, then the head's dark rim.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), centre.translated (radius * 0.2f, radius * 0.35f), juce::Colours::transparentBlack, centre.translated (radius * 0.2f, radius * 0.35f + radius * 1.5f), true));
    g.fillEllipse (disc.expanded (radius * 0.45f).translated (radius * 0.2f, radius * 0.3f));
    g.setColour (juce::Colour (0xff1b1c1e));
    g.fillEllipse (disc);

    // Domed head: a light spot up and left, darker towards the lower right.
    juce::ColourGradient dome (juce::Colour (0xffe4e6e8), centre.translated (-radius * 0.35f, -radius * 0.4f), juce::Colour (0xff5a5d62), centre.translated (radius * 0.6f, radius * 0.7f), true);
    dome.addColour (0.45, juce::Colour (0xffa9adb2));
    g.setGradientFill (dome);
    g.fillEllipse (disc.reduced (radius * 0.08f));

    // Slot(s): a dark groove with a light lower edge.
    const auto slot = [&] (float angle)
    {
        const auto dx = std::sin (angle) * radius * 0.78f, dy = -std::cos (angle) * radius * 0.78f;
        const juce::Line<float> groove (centre.x - dx, centre.y - dy, centre.x + dx, centre.y + dy);
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        g.drawLine (groove.getStartX(), groove.getStartY() + radius * 0.09f, groove.getEndX(), groove.getEndY() + radius * 0.09f, radius * 0.24f);
        g.setColour (juce::Colour (0xff202124));
        g.drawLine (groove, radius * 0.2f);
    };

    slot (slotAngle);
    if (cross)
        slot (slotAngle + juce::MathConstants<float>::halfPi);

    // A thin rim highlight on the lit side.
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    juce::Path rim;
    rim.addCentredArc (centre.x, centre.y, radius * 0.9f, radius * 0.9f, 0.0f, -2.3f, -0.4f, true);
    g.strokePath (rim, juce::PathStrokeType (radius * 0.08f));
}
} // namespace ORV::art
