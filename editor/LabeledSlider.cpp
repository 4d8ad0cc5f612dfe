/*
 * Binds one slider to a root property: the slider's edits write the property, and tree changes set
 * the slider asynchronously.
 */
#include "editor/LabeledSlider.h"

LabeledSlider::LabeledSlider (juce::Identifier propertyId, juce::AudioProcessorValueTreeState& state)
    : slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow)
    , apvts (state)
    , id (std::move (propertyId))
{
    setText (id.toString());
    setTextLabelPosition (juce::Justification::centredTop);
    addAndMakeVisible (slider);
    slider.setNumDecimalPlacesToDisplay (0);
    // This fires only when the value really changes, so the tree's echo of this write does not
    // loop back.
    slider.onValueChange = [this]
    { apvts.state.setProperty (id, slider.getValue(), nullptr); };
    apvts.state.addListener (this);
}

LabeledSlider::~LabeledSlider()
{
    // Removed here so the tree never calls a destroyed listener.
    apvts.state.removeListener (this);
}

void LabeledSlider::resized()
{
    slider.setBounds (10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20));
}

void LabeledSlider::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The value is read from the root, not from the node that changed.
    if (property == id)
        slider.setValue (static_cast<double> (apvts.state[id]), juce::sendNotificationAsync);
}
