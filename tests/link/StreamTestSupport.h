#pragma once

// Helpers for the stream hub and receiver tests: plain loopback UDP senders, a recording hub
// listener, a minimal processor that owns a parameter state, and a few probes of the process's
// sockets and threads.

#include "link/UdpStreamHub.h"
#include "tests/support/BareProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ORV::test
{
/** [any] A UDP port that nothing holds right now and that no automatic bind (to port 0) can take
    later (see ORV::sim::freeUdpPort); -1 when none is found. */
int freeUdpPort();

/** [any] The system's range of ports for automatic binds (ORV::sim::automaticPortRange). */
std::pair<int, int> automaticPortRange();

/** [any] Whether a socket without address reuse can bind the port, i.e. no other socket holds it. */
bool portIsFree (int port);

/** [any] Number of threads of this process with the given name. */
int countThreadsNamed (const std::string& name);

/** [any] Waits until exactly that many threads have the name (a thread names itself once it
    runs, and leaves the process's list a moment after it ends). */
bool threadCountBecomes (const std::string& name, int expected, int timeoutMs = 5000);

/** [any] The descriptor of this process's UDP socket bound to the port, or -1. */
int findUdpSocketBoundTo (int port);

/** A UDP socket bound to one loopback address (127.0.0.x), sending to 127.0.0.1. */
class LoopbackSender
{
public:
    explicit LoopbackSender (const std::string& fromAddress);
    ~LoopbackSender();

    bool isOpen() const { return fd >= 0; }
    const std::string& address() const { return from; }
    bool send (int port, const std::string& bytes) const;

private:
    std::string from;
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (LoopbackSender)
};

/** Holds a port without address reuse, so that the hub cannot bind it. */
class PortBlocker
{
public:
    explicit PortBlocker (int port);
    ~PortBlocker();

    bool isHolding() const { return fd >= 0; }
    void release();

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (PortBlocker)
};

/** A hub listener that records what it gets; waits without running the message loop. */
class RecordingListener : public UdpStreamHub::Listener
{
public:
    struct Packet
    {
        std::string sender;
        std::string utf8;
    };

    void hubPacketReceived (const juce::String& senderIP, const juce::String& text) override;
    void hubTick() override;

    std::vector<Packet> packets() const;
    int tickCount() const;
    bool calledOnMessageThread() const;

    /** [any] Waits until the predicate over the recorded packets holds, or the time is up. */
    bool waitForPackets (const std::function<bool (const std::vector<Packet>&)>& predicate, int timeoutMs) const;
    /** [any] Waits until at least the given number of ticks has been recorded. */
    bool waitForTicks (int count, int timeoutMs) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Packet> received;
    int ticks = 0;
    bool sawMessageThread = false;
};

/** A processor that only owns the parameter state (root "VELMORC", the 13 parameters). */
class StateOwner : public ORV::test::BareProcessor
{
public:
    StateOwner();

    juce::AudioProcessorValueTreeState apvts;
};

/** [message] Runs the message loop until every closure posted before this call has run. */
bool drainMessageQueue (int timeoutMs = 5000);

/** Raw bytes of a UTF-8 std::string, for comparing juce::String contents. */
std::string utf8Of (const juce::String& text);
} // namespace ORV::test
