#include "editor/WrappedVelmoEditor.h"

#include "core/PluginProcessor.h"

namespace ORV
{
WrappedVelmoEditor::WrappedVelmoEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (nativeWidth) / nativeHeight);
    setResizeLimits (nativeWidth / 4, nativeHeight / 4, nativeWidth, nativeHeight);
    setSize (nativeWidth / 2, nativeHeight / 2);
}

WrappedVelmoEditor::~WrappedVelmoEditor() = default;

void WrappedVelmoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1d21));
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (juce::Font (static_cast<float> (getHeight()) * 0.12f));
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}
} // namespace ORV
