#pragma once

#include <juce_core/juce_core.h>

namespace ORV
{
class PluginProcessor;

/** What the reconnect job starts from: the state as it was when the job was asked for, the unit
    whose settings the instance holds, and how many instances the process has. Made by
    PluginProcessor::kickReconnect on the message thread and copied into the job. The job still
    reads the live DEVICE_IP and SERIAL through the device finder's copies of them: the single
    instance's look at the unit at DEVICE_IP, and the serial its broadcast search prefers. */
struct ReconnectRequest
{
    juce::String deviceIP; // DEVICE_IP at the kick
    juce::String serial; // SERIAL at the kick
    juce::String slaveConnectedIP; // SLAVE_CONNECTED_IP at the kick
    juce::String heldSerial; // the held serial, copied under the processor's heldLock
    juce::String heldAddress; // the held address, copied with it
    int instanceCount = 0; // entries of the instance registry
    juce::WeakReference<PluginProcessor> processor; // the kicking processor
    bool connected = false; // CONNECTION at the kick
};

/** What a reconnect job hands to the message thread when it ends: the request it worked from,
    and the unit it chose with the unit's stream port (an empty address when it found none). */
struct ReconnectOutcome
{
    ReconnectRequest request;
    juce::String address;
    juce::String serial;
    int port = -1;
};
} // namespace ORV
