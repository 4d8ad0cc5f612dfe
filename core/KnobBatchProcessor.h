#pragma once

#include "core/KnobRequest.h"
#include "core/LazyThreadPool.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** The knob sender: the only road by which a control change reaches the unit.

    Callers queue a control id, its value, the unit address and the HTTP port. Every 5 ms tick the
    sender first runs its tick start (where the owner queues the changes it noted off the message
    thread since the last tick), then turns what was queued into one HTTP GET "/knob?" followed
    by the id and value pairs ("/knob?3/127.5/4/0.5/10/1"), in the order of the pending map's hash
    slots, to the address and port of the latest queued change. The answer is not used: the unit's
    state stream is the only feedback of what it holds.

    A request the unit did not answer (refused, not accepted in time, closed or reset before an
    answer, not answered in time, or failed otherwise) may not have reached it: the latest value of
    each control in it stays owed to that unit (address and port), and the owed values join the
    next batch owedRetryMs after each failure, so a unit that is away costs at most one request per
    retry period, and a unit whose pages answer again soon holds the values its controls were
    given. A newer change of a control replaces what is owed of it, and so does a drop of the
    control (dropOwed of one id: the unit changed it itself, or another instance sent it); a
    request that was in flight meanwhile leaves nothing of that control owed when it fails. What is
    owed goes to no other address or port: a change queued for another one drops it, and so does
    dropOwed (the owner's selection, commit or release of a unit) or dropUnsent. The sender knows
    units by address only: the owner keeps what is owed to a unit from reaching another unit at
    its address by dropping it once it no longer knows which unit is there.

    The tick runs only while there is work: changes pending, owed values due for their retry, or
    a request in flight. A tick that
    finds neither stops the timer, so an idle sender never wakes the message thread. The first
    change after that (queued here, or noted by the owner, who then calls wake()) wakes the sender
    on the next turn of the message loop: it sends at once when the last request started at least
    one tick ago, otherwise when the tick is due, and the tick runs again. So every change still
    leaves within one tick, changes made together still leave together, and requests still start
    at most once per tick.

    At most one request to the current unit is in flight. While it is, new changes wait in the
    pending map and collapse per id into their latest value, so an unreachable unit costs no
    growing memory and the requests reach the unit in the order they were made: the latest value
    of each control is the last to go (a request that was not answered in time may still be taken
    by the unit after it, should the unit wake up late). A change of address abandons the request
    in flight to the old one, so the new unit is served at the next tick, and drops what was still
    pending for the old one: a batch carries only changes queued for its own unit. A batch whose
    address is not a usable IPv4 unit address, or whose port is outside 1 .. 65535, is dropped
    unsent.

    Threading:
    - parameterChanged runs on any thread, but takes batchLock and allocates: a caller on the
      audio thread notes its change elsewhere and queues it from the tick start instead;
    - timerCallback, the tick start and setTickStart run on the message thread;
    - request jobs run on requestPool and share only their ticket and the counters with the
      sender, both held by shared pointers, so a job never touches the sender itself.
    - wake() runs on any thread, the audio thread included: it takes no lock and allocates
      nothing, and posts to the message thread only when the tick is stopped.
    - the retry timer runs on the message thread; dropOwed, dropUnsent and isOwed run on any
      thread.
    batchLock guards pendingChanges, owedChanges, retryDue, changeCounts, changeCount, owedEpoch,
    targetAddress, targetPort and inFlight; no network work is done under it. The counters are
    atomic.
*/
class KnobBatchProcessor : public juce::Timer
{
public:
    /** Counts of what the sender did, for tests and measurements. */
    struct Stats
    {
        juce::int64 requestsStarted = 0; ///< request jobs handed to the pool
        juce::int64 requestsDelivered = 0; ///< requests the unit answered (see KnobRequest::reachedUnit)
        juce::int64 requestsFailed = 0; ///< requests the unit did not answer
        juce::int64 requestsAbandoned = 0; ///< requests stopped because the address changed or the sender went
        juce::int64 batchesDropped = 0; ///< batches not sent because of a bad address or port
        juce::int64 bytesSent = 0; ///< request bytes written to sockets
        double shortestStartGapMs = -1.0; ///< shortest time between two request starts (-1: fewer than two)
    };

    /** Milliseconds of a monotonic clock, with fractions. */
    using Clock = std::function<double()>;

    /** The tick: at most one request per tick, and every change leaves within one. */
    static constexpr int tickMs = 5;

    /** How long after a failed request the values it left owed are queued again. */
    static constexpr int owedRetryMs = 1000;

    /** [message] An idle sender (no tick running); requests use a 100 ms connect time-out. */
    KnobBatchProcessor();

    /** [message] The same with other time-outs, and optionally another clock for the time since
        the last request (tests). */
    explicit KnobBatchProcessor (ORV::KnobRequest::Timeouts timeouts, Clock clock = {});

    /** [message] Stops the timer and the request jobs; changes still pending are dropped. */
    ~KnobBatchProcessor() override;

    /** [any] Queues a change: the value text of the id is replaced, and the batch goes to the
        given address and port. Changes still pending or owed for another address or port are
        dropped first; what was owed of the id is replaced by this change. Wakes the sender.
        Never blocks on the network. */
    void parameterChanged (const juce::String& id, float value, const juce::String& address, int port);

    /** [any] Forgets every value owed to the unit, whether it waits for its retry or is due to
        join the next batch: none of them goes again, and a request in flight leaves nothing owed. */
    void dropOwed();

    /** [any] Forgets the value of the id owed to the unit, if any; should a request in flight
        carry the id and fail, it leaves nothing of it owed either. */
    void dropOwed (const juce::String& id);

    /** [any] dropOwed, and forgets the changes pending for the next request too: nothing not sent
        yet goes any more. */
    void dropUnsent();

    /** [any] Whether a value of the id is owed to the unit at the address (the unit has not taken
        it yet: it waits for its retry, or the retry is in flight). */
    bool isOwed (const juce::String& id, const juce::String& address) const;

    /** [any] Tells the sender that the tick start has changes to queue: starts the tick when it
        is stopped. Lock-free and allocation-free; cheap when the tick runs. */
    void wake() noexcept;

    /** [message] Whether the tick runs. */
    bool isTicking() const;

    /** [message] Sets what every tick runs first, before it looks at what was queued; nullptr
        runs nothing. Also callable from a thread that holds the message manager's lock. */
    void setTickStart (std::function<void()> onTickStart);

    /** [message] Runs the tick start, then sends what was queued since the last request as one
        request, unless a request to the same unit is still in flight. Called by the timer every
        5 ms while there is work; stops the timer when there is none. */
    void timerCallback() override;

    /** [any] What the sender did so far. */
    Stats getStats() const;

    /** [any] The number of changes waiting for the next request, owed values due for their
        retry included. */
    int getNumPending() const;

    /** [any] The number of controls whose values are owed to the unit. */
    int getNumOwed() const;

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
    class Waker;
    class RetryTimer;

    /** [message] The first turn of the message loop after wake(). */
    void handleWake();

    /** [message] Under batchLock: sends the pending batch (see timerCallback). */
    void sendPendingLocked();

    /** [message] Under batchLock: whether a request is in flight. */
    bool inFlightLocked() const;

    /** [any] Under batchLock: forgets what is owed, also what a request in flight would leave. */
    void dropOwedLocked();

    /** [any] Under batchLock: a change or drop of the id: counts it, and forgets what was owed of it. */
    void noteChangeLocked (const juce::String& id);

    /** [message] Under batchLock: whether a batch is to be sent (changes pending, or owed values
        due for their retry). */
    bool hasBatchLocked() const;

    /** [message] Under batchLock: once the request in flight has ended, settles what it leaves
        owed (see the class comment); returns whether it is still in flight. */
    bool settleInFlightLocked();

    /** [message] The retry time: the owed values join the next batch; wakes the sender. */
    void requeueOwed();

    /** [message] Stops the tick unless work came in meanwhile; returns whether it stopped. */
    bool stopTickingIfIdle();

    juce::CriticalSection batchLock;
    juce::HashMap<juce::String, juce::String> pendingChanges;

    /** Control id text -> value text owed to the unit at targetAddress and targetPort. */
    juce::HashMap<juce::String, juce::String> owedChanges;

    /** The owed values join the next batch: their retry time has come. */
    bool retryDue = false;

    /** Control id text -> changeCount at the control's latest change or drop: a request whose
        value of the control is older leaves nothing of it owed. */
    juce::HashMap<juce::String, juce::uint32> changeCounts;
    juce::uint32 changeCount = 0;

    /** Counts the drops of what is owed: a request made before the latest leaves nothing owed. */
    juce::uint32 owedEpoch = 0;
    ORV::LazyThreadPool requestPool { 4 };
    juce::String targetAddress;
    int targetPort = 80;

    std::function<void()> tickStart;
    std::shared_ptr<Ticket> inFlight;
    const std::shared_ptr<Counters> counters;
    const ORV::KnobRequest::Timeouts timeouts;
    const Clock clock;
    double lastRequestMs = 0.0;
    std::atomic<double> shortestStartGapMs { -1.0 };
    bool anyRequestYet = false;

    // True while the tick runs or a wake is posted: wake() posts only on its change to true.
    std::atomic<bool> awake { false };
    std::unique_ptr<Waker> waker;
    std::unique_ptr<RetryTimer> retryTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobBatchProcessor)
};
