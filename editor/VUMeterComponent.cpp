/*
 * Draws a stored bezel picture stretched to fill the component and lets mouse clicks through;
 * setMeterImage swaps the picture and repaints.
 */
#include "editor/VUMeterComponent.h"

VUMeterComponent::VUMeterComponent()
{
    setInterceptsMouseClicks (false, false);
}

VUMeterComponent::~VUMeterComponent() = default;

void VUMeterComponent::setMeterImage (const juce::Image& picture)
{
    meterImage = picture;
    repaint();
}

void VUMeterComponent::paint (juce::Graphics& g)
{
    if (meterImage.isValid())
        g.drawImage (meterImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
