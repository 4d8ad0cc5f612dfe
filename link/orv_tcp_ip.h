#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace ORV
{
/** HTTP client to the unit. Foundation stand-in: it follows the unit address as the full client
    does and otherwise talks to nobody. */
class TcpIp : private juce::ValueTree::Listener
{
public:
    /** [message] Reads the HTTP port and starts following the unit address. */
    TcpIp (juce::ValueTree& state, const juce::String& deviceName);
    ~TcpIp() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    juce::ValueTree state;
    juce::String deviceName;
    int httpPort = 80;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcpIp)
};
} // namespace ORV
