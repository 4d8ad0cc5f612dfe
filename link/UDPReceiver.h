#pragma once

#include "link/UdpStreamHub.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace ORV
{
/** Receives the selected unit's state stream.

    While the state tree holds a stream port (`DEVICE_PORT` above 0) and a valid unit address
    (`DEVICE_IP`, a dotted-quad IPv4 address), the receiver listens on that port through the
    shared UdpStreamHub, keeps only datagrams sent from the unit's address, cuts each one at its
    first "]]," into a "knobs" text and a "comp" text and stores them in `UDP_JSON_DATA_KNOBS`
    and `UDP_JSON_DATA_COMP`. `UDP_CONNECTED` and `UDP_CONNECTION_REASON` tell whether a
    datagram arrived within the last 3000 ms.

    Threading: the state tree is only touched on the message thread (construction, destruction,
    tree callbacks and the closures the worker posts). The hub's worker thread calls
    hubPacketReceived and hubTick. It never reads the tree: it compares senders with a copy of
    the unit address kept under `addressLock`. `pendingLock` guards the one slot of texts
    waiting for the message thread: however fast datagrams come, at most one hand-over per
    receiver is queued, and it carries the newest texts. `registrationLock` serialises port
    evaluations. `stopping`, `connected` and `lastPacketMs` are atomics used by both threads.
*/
class UDPReceiver : public juce::ValueTree::Listener
    , private UdpStreamHub::Listener
{
public:
    /** A millisecond counter that may wrap at 2^32; called on the message and worker threads. */
    using Clock = std::function<juce::uint32()>;

    /** [message] Binds to the state tree of the parameter state and marks the root as not
        overridden by the unit's hardware. Joins no port until `DEVICE_PORT` or `DEVICE_IP`
        changes. */
    explicit UDPReceiver (juce::AudioProcessorValueTreeState& apvts);

    /** [message] The same with another millisecond counter than the framework's. */
    UDPReceiver (juce::AudioProcessorValueTreeState& apvts, Clock clock);

    /** [message] Leaves the port; closures still queued for this receiver do nothing. No status
        is written. */
    ~UDPReceiver() override;

    /** [message] Re-evaluates the port when `DEVICE_PORT` or `DEVICE_IP` changed on any node. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** [message] Re-binds the texts to the replacing tree; the port registration stays. */
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Time without an accepted datagram after which the stream counts as lost. */
    static constexpr juce::uint32 heartbeatTimeoutMs = 3000;

    /** The knobs and comp texts cut from one datagram's text. */
    struct SplitTexts
    {
        juce::String knobs, comp;
    };

    /** [any] Cuts a datagram's text at its first "]],": the knobs text is everything up to the
        two brackets followed by "}", the comp text "{" followed by what comes after the comma
        and the one character after it. Returns false when the text has no "]],". */
    static bool splitDatagram (const juce::String& text, SplitTexts& result);

    /** Counts kept for diagnostics and benchmarks. */
    struct Statistics
    {
        juce::uint64 acceptedDatagrams = 0; // datagrams from the unit's address
        juce::uint64 postedHandOvers = 0; // hand-overs of cut texts queued for the message thread
    };

    /** [any] The counts since construction. */
    Statistics getStatistics() const noexcept;

private:
    void hubPacketReceived (const juce::String& senderIP, const juce::String& text) override;
    void hubTick() override;

    /** [worker] Cuts the text and hands it to the message thread. */
    void processIncomingData (const juce::String& senderIP, const juce::String& text);

    /** [any] Changes the connection flag and, when it really changed, posts its new value. */
    void setConnectionStatus (bool isConnected, const juce::String& reason);

    /** [message] Stores the newest cut texts in the tree. */
    void deliverPendingTexts();

    /** [any] Reads DEVICE_PORT and DEVICE_IP of the root and joins, moves or leaves the port. */
    void evaluatePort();

    void bindValues();

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::SharedResourcePointer<UdpStreamHub> hub;
    const Clock clock;

    std::mutex registrationLock;
    int currentPort = 0;

    juce::Value devicePort, deviceIP;

    std::atomic<bool> stopping { false };
    std::atomic<bool> connected { false };
    std::atomic<juce::uint32> lastPacketMs { 0 };
    std::atomic<juce::uint64> acceptedDatagrams { 0 }, postedHandOvers { 0 };

    std::mutex addressLock;
    juce::String unitAddress;

    std::mutex pendingLock;
    juce::String pendingKnobs, pendingComp, pendingSender;
    bool handOverQueued = false;

    juce::Value knobsJson, compJson;

    juce::WeakReference<UDPReceiver> selfReference;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UDPReceiver)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UDPReceiver)
};
} // namespace ORV
