#pragma once

#include "editor/LabeledSlider.h"

/** The plug-in settings page: knob resolution, frame-rate limit and plug-in size, each bound to a
    root property, and a toggle that nothing reads. Built by the front plate but never shown. */
class PlugInSettingsComponent : public juce::Component
{
public:
    /** The root property of the knob-resolution slider, both bound and tested for at start. */
    static const juce::Identifier knobResolutionId;

    /** [message] Shows the values the root already holds (a value outside 0 .. 10 is written back
        clamped on the next turn of the message loop). */
    explicit PlugInSettingsComponent (juce::AudioProcessorValueTreeState& apvts);
    ~PlugInSettingsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::AudioProcessorValueTreeState& apvts;
    std::unique_ptr<juce::ToggleButton> ignoreEmptyPresets;
    std::unique_ptr<LabeledSlider> pluginSize;
    std::unique_ptr<LabeledSlider> limitFps;
    std::unique_ptr<LabeledSlider> knobResolution;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugInSettingsComponent)
};
