#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace ORV
{
/** Broadcast discovery of units on the local networks. Foundation stand-in: it only makes the
    tree change its construction makes. */
class Broadcast
{
public:
    /** [message] Appends the empty list of found units to the tree. */
    Broadcast (juce::ValueTree& state, const juce::String& deviceName);
    ~Broadcast();

    /** [any] Ends a running search as soon as possible. */
    void requestStop() noexcept { stopRequested.store (true); }

private:
    juce::ValueTree state;
    juce::String deviceName;
    std::atomic<bool> stopRequested { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Broadcast)
};
} // namespace ORV
