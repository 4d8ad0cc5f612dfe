#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ORV
{
class PluginProcessor;

/** The plug-in's editor window: the 2465 x 450 front plate scaled as a whole, with a fixed aspect
    ratio. The front plate itself arrives with the editor work; until then it shows the plate. */
class WrappedVelmoEditor : public juce::AudioProcessorEditor
{
public:
    /** [message] */
    explicit WrappedVelmoEditor (PluginProcessor& processor);
    ~WrappedVelmoEditor() override;

    static constexpr int nativeWidth = 2465;
    static constexpr int nativeHeight = 450;

    void paint (juce::Graphics&) override;

private:
    PluginProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedVelmoEditor)
};
} // namespace ORV
