#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A framed horizontal slider (range 0 .. 10) bound two ways to one property of the state tree's
    root: it shows every new value of the property, and writes what it shows back as a number
    when that differs from the property (so a value outside the range comes back clamped). It
    stays bound across a preset load, which replaces the tree. */
class LabeledSlider : public juce::GroupComponent
    , public juce::ValueTree::Listener
{
public:
    /** [message] The frame's label is the property's name. */
    LabeledSlider (juce::Identifier id, juce::AudioProcessorValueTreeState& apvts);
    ~LabeledSlider() override;

    /** [message] The slider fills the frame, 10 pixels inside. */
    void resized() override;

    /** [message] Shows the root's new value of the bound property, whatever node changed. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::Slider slider;

private:
    juce::AudioProcessorValueTreeState& apvts;
    juce::Identifier id;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledSlider)
};
