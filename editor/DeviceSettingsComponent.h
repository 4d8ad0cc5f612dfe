#pragma once

#include "editor/LabeledSlider.h"

/** The device settings page: the display and LED brightness. Built by the front plate but never
    shown; building it sets the brightness property to 10 on the next turn of the message loop. */
class DeviceSettingsComponent : public juce::Component
{
public:
    /** [message] */
    explicit DeviceSettingsComponent (juce::AudioProcessorValueTreeState& apvts);
    ~DeviceSettingsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::AudioProcessorValueTreeState& apvts;
    std::unique_ptr<LabeledSlider> brightness;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSettingsComponent)
};
