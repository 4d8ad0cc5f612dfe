/*
 * Draws a small hidden lamp whose colour is looked up in the colour table under ledColourId, so a
 * caller can recolour it.
 */
#include "editor/OverrideLED.h"

namespace ORV
{
OverrideLED::OverrideLED()
{
    setSize (10, 10);
    setColour (ledColourId, juce::Colours::red);
    setVisible (false);
}

OverrideLED::~OverrideLED() = default;

void OverrideLED::paint (juce::Graphics& g)
{
    if (! isVisible())
        return;

    // The half-pixel inset keeps the 0.5-pixel outline inside the bounds.
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (ledColourId));
    g.fillRoundedRectangle (r, 2.0f);
    // Black with partial alpha, for a faint edge.
    g.setColour (juce::Colour (0x4c000000));
    g.drawRoundedRectangle (r, 2.0f, 0.5f);
}
} // namespace ORV
