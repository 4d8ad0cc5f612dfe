#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace ORV
{
class TcpIp;
class Broadcast;

/** Identity checks of units. Foundation stand-in: it only makes the tree change its construction
    makes. */
class DeviceFinder
{
public:
    /** [message] Appends the empty device-name list to the tree. */
    DeviceFinder (TcpIp& tcpIp, Broadcast& broadcast, juce::ValueTree& state);
    ~DeviceFinder();

private:
    TcpIp& tcpIp;
    Broadcast& broadcast;
    juce::ValueTree state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFinder)
};
} // namespace ORV
