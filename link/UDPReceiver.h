#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ORV
{
/** Receiver of the unit's state stream. Foundation stand-in: it only makes the tree change its
    construction makes and joins no port. */
class UDPReceiver
{
public:
    /** [message] Marks the root as not overridden by the unit's hardware. */
    explicit UDPReceiver (juce::AudioProcessorValueTreeState& apvts);
    ~UDPReceiver();

private:
    juce::AudioProcessorValueTreeState& apvts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPReceiver)
};
} // namespace ORV
