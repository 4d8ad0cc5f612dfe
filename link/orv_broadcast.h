#pragma once

#include "core/LazyThreadPool.h"
#include "link/StateMirror.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace ORV
{
/** Broadcast discovery of units on the local IPv4 networks.

    A search sends the discovery probe ("Ciao Mac ist hier", from local port 4028 to port 4029) to
    the broadcast address of every running non-loopback interface, one job per interface on its
    own one-thread pool, and collects the replies that name the device type as a whole word. The
    units found are kept as two parallel lists (address, serial) for the device finder and the
    reconnect logic, and published to the state tree: BROADCAST while the search runs,
    DEVICE_COUNT and the DEVICE_IP_LIST node. Nothing else about a unit found is published: the
    reconnect job decides on a unit itself, and its commit writes it.

    Bounds: a job lasts at most maxJobMs however many replies arrive, and at most maxUnits units
    are kept per search. Every wait of a job is a poll() in short slices that also ends when the
    broadcaster shuts down or its pool asks the job to stop.

    Threading: construction, destruction and the tree callbacks on the message thread;
    broadcastToAllInterfaces on a worker (it blocks while the jobs run); the jobs and their
    callback on the pool's thread. listLock guards deviceCount, ipList and serialList.
    stopFlag and closing are atomic. Tree changes from workers are posted to the message thread
    (property closures hold the tree; the list snapshot holds a weak reference to this object). */
class Broadcast : private juce::ValueTree::Listener
{
public:
    /** The text of the discovery probe (17 bytes, sent without a terminating zero). */
    static constexpr const char* probeText = "Ciao Mac ist hier";
    static constexpr int localPort = 4028;
    static constexpr int unitPort = 4029;

    /** Wait for the first reply of a job, for each further one, and the longest a job may last. */
    static constexpr int firstReplyMs = 1000;
    static constexpr int nextReplyMs = 500;
    static constexpr int maxJobMs = 2000;

    /** Most distinct units one search keeps; later ones are ignored. */
    static constexpr int maxUnits = 64;

    /** Job results. */
    enum JobResult
    {
        jobFoundReplies = 1,
        jobReadFailed = -5,
        jobNoReply = -6,
        jobNoSocket = 10
    };

    /** The units found by the latest search, in the order of their first replies. */
    struct Results
    {
        juce::StringArray addresses;
        juce::StringArray serials;
    };

    /** [message] Registers as tree listener and appends an empty DEVICE_IP_LIST node to the root.
        The device name is the word that replies must hold. */
    Broadcast (juce::ValueTree& state, const juce::String& deviceName);

    /** [message] Stops every job (waiting for them to end) and stops listening to the tree. The
        DEVICE_IP_LIST node stays in the tree; queued snapshots do nothing. */
    ~Broadcast() override;

    /** [worker] Runs one search and returns when it has ended, when stopSearch or requestStop was
        called, or when the calling pool job is asked to stop: 1 when jobs were started, -1 when
        there was no interface to send on (or listing them failed, or the broadcaster shuts down). */
    int broadcastToAllInterfaces();

    /** [any] Lets a caller waiting in broadcastToAllInterfaces return within one wait slice
        (PosixSocket::sliceMs); running jobs finish normally. */
    void stopSearch() noexcept { stopFlag.store (true); }

    /** [any] Shuts down: waiting callers and running jobs return at their next wait slice, and
        later searches return -1 without sending. Called before the owner drains its pool. */
    void requestStop() noexcept;

    /** [any] A copy of what the latest search found (entries 0 .. deviceCount - 1). */
    Results getResults() const;

    /** [any] Number of distinct units found by the latest search. */
    int getDeviceCount() const;

    /** [any] Sets a root property on the message thread (at once when called there). */
    void publishPropertyAsync (const juce::Identifier& id, const juce::var& value);

    /** [any] Posts the found units to the message thread, where they replace the children of the
        live tree's DEVICE_IP_LIST node (created when the root has none) unless the broadcaster is
        gone by then. */
    void publishListSnapshotAsync();

private:
    class BroadcastJob;
    struct SearchProgress;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree&) override {}

    /** Keeps a reply that names a unit; returns whether it did. */
    bool storeReply (const juce::String& text, std::uint32_t sender);
    void jobFinished (SearchProgress& progress, bool ok);
    void replaceListChildren (const juce::StringArray& addresses, const juce::StringArray& serials);

    juce::ValueTree& stateTree;
    const juce::String deviceName;
    StateMirror mirror;

    int deviceCount = 0;
    std::atomic<bool> stopFlag { false };
    std::atomic<bool> closing { false };
    juce::StringArray ipList;
    juce::StringArray serialList;
    juce::CriticalSection listLock;

    LazyThreadPool pool { 1 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Broadcast)
    const juce::WeakReference<Broadcast> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Broadcast)
};
} // namespace ORV
