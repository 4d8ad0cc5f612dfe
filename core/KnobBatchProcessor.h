#pragma once

#include "core/KnobRequest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** The knob sender: the only road by which a control change reaches the unit.

    Callers queue a control id, its value, the unit address and the HTTP port. Every 5 ms the
    sender first runs its tick start (where the owner queues the changes it noted off the message
    thread since the last tick), then turns what was queued into one HTTP GET "/knob?" followed
    by the id and value pairs ("/knob?3/127.5/4/0.5/10/1"), in the order of the pending map's hash
    slots, to the address and port of the latest queued change. The answer is not used and a failed request is not repeated:
    the unit's state stream is the only feedback.

    At most one request to the current unit is in flight. While it is, new changes wait in the
    pending map and collapse per id into their latest value, so an unreachable unit costs no
    growing memory and the requests reach the unit in the order they were made: the unit always
    ends on the latest values. A change of address abandons the request in flight to the old one,
    so the new unit is served at the next tick. A batch whose address is not a usable IPv4 unit
    address, or whose port is outside 1 .. 65535, is dropped unsent.

    Threading:
    - parameterChanged runs on any thread, but takes batchLock and allocates: a caller on the
      audio thread notes its change elsewhere and queues it from the tick start instead;
    - timerCallback, the tick start and setTickStart run on the message thread;
    - request jobs run on requestPool and share only their ticket and the counters with the
      sender, both held by shared pointers, so a job never touches the sender itself.
    batchLock guards pendingChanges, targetAddress, targetPort and inFlight; no network work is done
    under it. The counters are atomic.
*/
class KnobBatchProcessor : public juce::Timer
{
public:
    /** Counts of what the sender did, for tests and measurements. */
    struct Stats
    {
        juce::int64 requestsStarted = 0; ///< request jobs handed to the pool
        juce::int64 requestsDelivered = 0; ///< requests the unit took (see KnobRequest::reachedUnit)
        juce::int64 requestsFailed = 0; ///< requests that did not reach the unit
        juce::int64 requestsAbandoned = 0; ///< requests stopped because the address changed or the sender went
        juce::int64 batchesDropped = 0; ///< batches not sent because of a bad address or port
        juce::int64 bytesSent = 0; ///< request bytes written to sockets
    };

    /** [message] Starts the 5 ms timer; requests use a 100 ms connect time-out. */
    KnobBatchProcessor();

    /** [message] The same with other time-outs (tests). */
    explicit KnobBatchProcessor (ORV::KnobRequest::Timeouts timeouts);

    /** [message] Stops the timer and the request jobs; changes still pending are dropped. */
    ~KnobBatchProcessor() override;

    /** [any] Queues a change: the value text of the id is replaced, and the batch goes to the
        given address and port. Never blocks on the network. */
    void parameterChanged (const juce::String& id, float value, const juce::String& address, int port);

    /** [message] Sets what every tick runs first, before it looks at what was queued; nullptr
        runs nothing. */
    void setTickStart (std::function<void()> onTickStart);

    /** [message] Runs the tick start, then sends what was queued since the last request as one
        request, unless a request to the same unit is still in flight. Called by the timer every
        5 ms. */
    void timerCallback() override;

    /** [any] What the sender did so far. */
    Stats getStats() const;

    /** [any] The number of changes waiting for the next request. */
    int getNumPending() const;

    /** [any] Whether a request is in flight. */
    bool isRequestInFlight() const;

    /** [any] Holds batchLock for as long as the returned lock lives (tests: shows that a caller
        which only notes its change never waits for the sender). */
    juce::ScopedLock holdBatchLock() const { return juce::ScopedLock (batchLock); }

    /** [any] The text of a value in a request: the framework's default number text of the value
        widened to double (at most six significant digits, "128", "127.5", "1e-07"). */
    static juce::String valueText (float value);

private:
    struct Ticket;
    struct Counters;
    class RequestJob;

    juce::CriticalSection batchLock;
    juce::HashMap<juce::String, juce::String> pendingChanges;
    juce::ThreadPool requestPool { 4 };
    juce::String targetAddress;
    int targetPort = 80;

    std::function<void()> tickStart;
    std::shared_ptr<Ticket> inFlight;
    const std::shared_ptr<Counters> counters;
    const ORV::KnobRequest::Timeouts timeouts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
