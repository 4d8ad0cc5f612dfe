#include "core/KnobBatchProcessor.h"

#include "link/Ipv4Address.h"

#include <cmath>
#include <utility>
#include <vector>

/** One request in flight: written by its job, read and cancelled by the sender. */
struct KnobBatchProcessor::Ticket
{
    /** A control id and value text, and the count of the control's latest change or drop when
        the request was made (see changeCounts). */
    struct Pair
    {
        juce::String id, value;
        juce::uint32 change = 0;
    };

    using Pairs = std::vector<Pair>;

    Ticket (juce::String a, int p, Pairs pa, juce::uint32 epoch)
        : address (std::move (a))
        , port (p)
        , pairs (std::move (pa))
        , owedEpoch (epoch)
    {
    }

    const juce::String address;
    const int port;
    const Pairs pairs; ///< what the request carries
    const juce::uint32 owedEpoch; ///< the sender's owedEpoch when the request was made
    std::atomic<bool> abandoned { false };
    std::atomic<bool> leftOwed { false }; ///< set before finished: the unit did not answer, so may not have taken the request
    std::atomic<bool> finished { false };
    bool settled = false; ///< the sender has settled what the request leaves owed (message thread)
};

struct KnobBatchProcessor::Counters
{
    std::atomic<juce::int64> requestsStarted { 0 };
    std::atomic<juce::int64> requestsDelivered { 0 };
    std::atomic<juce::int64> requestsFailed { 0 };
    std::atomic<juce::int64> requestsAbandoned { 0 };
    std::atomic<juce::int64> batchesDropped { 0 };
    std::atomic<juce::int64> bytesSent { 0 };
};

class KnobBatchProcessor::RequestJob : public juce::ThreadPoolJob
{
public:
    RequestJob (std::shared_ptr<Ticket> t, std::shared_ptr<Counters> c, juce::String requestTarget, ORV::KnobRequest::Timeouts ts)
        : juce::ThreadPoolJob ("knob request")
        , ticket (std::move (t))
        , counters (std::move (c))
        , target (std::move (requestTarget))
        , timeouts (ts)
    {
    }

    JobStatus runJob() override
    {
        const auto result = ORV::KnobRequest::send (ticket->address, ticket->port, target, timeouts, [this]
                                                    { return shouldExit() || ticket->abandoned.load(); });

        counters->bytesSent += static_cast<juce::int64> (result.bytesSent);
        ticket->leftOwed.store (leavesValuesOwed (result.outcome));

        if (result.outcome == ORV::KnobRequest::Outcome::stopped)
            ++counters->requestsAbandoned;
        else if (ORV::KnobRequest::reachedUnit (result.outcome))
            ++counters->requestsDelivered;
        else
            ++counters->requestsFailed;

        ticket->finished.store (true);
        return jobHasFinished;
    }

private:
    /** Whether the unit may not hold the request's values: no answer came (the connection was
        refused, not accepted, closed or reset, or the answer did not come in time), so the unit
        may never have taken them. Sending an absolute value again is harmless. */
    static bool leavesValuesOwed (ORV::KnobRequest::Outcome outcome)
    {
        using Outcome = ORV::KnobRequest::Outcome;
        return ! ORV::KnobRequest::reachedUnit (outcome) && outcome != Outcome::stopped && outcome != Outcome::badTarget;
    }

    const std::shared_ptr<Ticket> ticket;
    const std::shared_ptr<Counters> counters;
    const juce::String target;
    const ORV::KnobRequest::Timeouts timeouts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RequestJob)
};

/** Hands a wake to the message thread; its message is made once, so posting allocates nothing. */
class KnobBatchProcessor::Waker : public juce::AsyncUpdater
{
public:
    explicit Waker (KnobBatchProcessor& s)
        : sender (s)
    {
    }

    void handleAsyncUpdate() override { sender.handleWake(); }

private:
    KnobBatchProcessor& sender;
};

/** Queues the owed values again once the retry period after a failure has passed. */
class KnobBatchProcessor::RetryTimer : public juce::Timer
{
public:
    explicit RetryTimer (KnobBatchProcessor& s)
        : sender (s)
    {
    }

    void timerCallback() override
    {
        stopTimer();
        sender.requeueOwed();
    }

private:
    KnobBatchProcessor& sender;
};

//==============================================================================
namespace
{
double steadyMilliseconds()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

KnobBatchProcessor::KnobBatchProcessor()
    : KnobBatchProcessor (ORV::KnobRequest::Timeouts {})
{
}

KnobBatchProcessor::KnobBatchProcessor (ORV::KnobRequest::Timeouts ts, Clock c)
    : counters (std::make_shared<Counters>())
    , timeouts (ts)
    , clock (c != nullptr ? std::move (c) : Clock (steadyMilliseconds))
    , waker (std::make_unique<Waker> (*this))
    , retryTimer (std::make_unique<RetryTimer> (*this))
{
}

KnobBatchProcessor::~KnobBatchProcessor()
{
    waker->cancelPendingUpdate();
    retryTimer->stopTimer();
    stopTimer();

    // Jobs see the request to stop within a few milliseconds; the pool's own destructor waits
    // for any that are slower than this.
    requestPool.removeAllJobs (true, 100);

    const juce::ScopedLock lock (batchLock);
    pendingChanges.clear();
    owedChanges.clear();
    changeCounts.clear();
}

juce::String KnobBatchProcessor::valueText (float value)
{
    return juce::String (static_cast<double> (value));
}

void KnobBatchProcessor::parameterChanged (const juce::String& id, float value, const juce::String& address, int port)
{
    {
        const juce::ScopedLock lock (batchLock);

        // Changes still waiting for another unit (held back while its request was in flight, or
        // owed since its request failed) were meant for that unit alone: they go to nobody rather
        // than ride along to this one.
        if (address != targetAddress || port != targetPort)
        {
            pendingChanges.clear();
            dropOwedLocked();
        }

        pendingChanges.set (id, valueText (value));
        noteChangeLocked (id);
        targetAddress = address;
        targetPort = port;
    }

    wake();
}

void KnobBatchProcessor::dropOwed()
{
    const juce::ScopedLock lock (batchLock);
    dropOwedLocked();
}

void KnobBatchProcessor::dropUnsent()
{
    const juce::ScopedLock lock (batchLock);
    pendingChanges.clear();
    dropOwedLocked();
}

void KnobBatchProcessor::dropOwedLocked()
{
    // Owed values join a batch only when it is made, so nothing of them is left queued; and a
    // request still in flight must not make its values owed again when it fails.
    owedChanges.clear();
    retryDue = false;
    ++owedEpoch;
}

void KnobBatchProcessor::dropOwed (const juce::String& id)
{
    const juce::ScopedLock lock (batchLock);
    noteChangeLocked (id);
}

void KnobBatchProcessor::noteChangeLocked (const juce::String& id)
{
    // What was owed of the control is older than this, and so is what a request in flight
    // carries of it: should that request fail, it leaves nothing owed of the control.
    owedChanges.remove (id);
    changeCounts.set (id, ++changeCount);
}

bool KnobBatchProcessor::isOwed (const juce::String& id, const juce::String& address) const
{
    const juce::ScopedLock lock (batchLock);
    return address == targetAddress && owedChanges.contains (id);
}

void KnobBatchProcessor::requeueOwed()
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock lock (batchLock);

        if (owedChanges.size() == 0)
            return;

        // The owed values join the next batch as it is made: until then a drop forgets them.
        retryDue = true;
    }

    wake();
}

void KnobBatchProcessor::wake() noexcept
{
    // Both this and the stopping tick change the flag with a read-modify-write: either this one
    // comes second, sees the tick stopped and posts, or the stopping tick's exchange reads the
    // value this one wrote and so sees the change noted before this call.
    if (! awake.exchange (true))
        waker->triggerAsyncUpdate();
}

bool KnobBatchProcessor::isTicking() const
{
    return isTimerRunning();
}

void KnobBatchProcessor::handleWake()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isTimerRunning())
        return; // the tick runs and takes the changes itself

    if (tickStart != nullptr)
        tickStart();

    {
        const juce::ScopedLock lock (batchLock);

        if (const bool inFlightNow = settleInFlightLocked(); hasBatchLocked() || inFlightNow)
        {
            const auto sinceLastRequest = clock() - lastRequestMs;

            if (hasBatchLocked() && (! anyRequestYet || sinceLastRequest >= tickMs))
            {
                // Idle long enough: the change need not wait for a tick.
                sendPendingLocked();
                startTimer (tickMs);
            }
            else
            {
                startTimer (juce::jlimit (1, tickMs, static_cast<int> (std::ceil (tickMs - sinceLastRequest))));
            }

            return;
        }
    }

    stopTickingIfIdle();
}

bool KnobBatchProcessor::stopTickingIfIdle()
{
    stopTimer();
    awake.exchange (false);

    // A change noted just before the exchange above found the flag still set, so its noter posted
    // nothing: take it now.
    if (tickStart != nullptr)
        tickStart();

    const juce::ScopedLock lock (batchLock);

    if (! settleInFlightLocked() && ! hasBatchLocked())
        return true;

    awake.store (true);
    startTimer (tickMs);
    return false;
}

bool KnobBatchProcessor::hasBatchLocked() const
{
    return pendingChanges.size() > 0 || (retryDue && owedChanges.size() > 0);
}

bool KnobBatchProcessor::inFlightLocked() const
{
    return inFlight != nullptr && ! inFlight->finished.load();
}

bool KnobBatchProcessor::settleInFlightLocked()
{
    if (inFlightLocked())
        return true;

    if (inFlight == nullptr || inFlight->settled)
        return false;

    inFlight->settled = true;

    // Only what was meant for the unit that is still the target, and was not dropped meanwhile.
    if (inFlight->abandoned.load() || inFlight->owedEpoch != owedEpoch || inFlight->address != targetAddress || inFlight->port != targetPort)
        return false;

    // A control changed again, or dropped, since the request was made has a newer value pending
    // or none owed: what the request carried of it no longer counts.
    const auto isLatest = [this] (const Ticket::Pair& pair)
    { return changeCounts[pair.id] == pair.change; };

    if (inFlight->leftOwed.load())
    {
        for (const auto& pair : inFlight->pairs)
            if (isLatest (pair))
                owedChanges.set (pair.id, pair.value);

        // Everything owed waits a whole retry period from this failure, also what was due.
        retryDue = false;

        if (owedChanges.size() > 0)
            retryTimer->startTimer (owedRetryMs);

        return false;
    }

    // The unit took these values: what was owed of them is paid.
    for (const auto& pair : inFlight->pairs)
        if (isLatest (pair))
            owedChanges.remove (pair.id);

    return false;
}

void KnobBatchProcessor::setTickStart (std::function<void()> onTickStart)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    tickStart = std::move (onTickStart);
}

void KnobBatchProcessor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A tick started early after a wake runs at the full interval from here on.
    if (isTimerRunning() && getTimerInterval() != tickMs)
        startTimer (tickMs);

    // Changes noted off the message thread join the batch of this very tick.
    if (tickStart != nullptr)
        tickStart();

    {
        const juce::ScopedLock lock (batchLock);
        const bool inFlightNow = settleInFlightLocked();

        if (hasBatchLocked())
        {
            sendPendingLocked();
            return;
        }

        if (inFlightNow)
            return;
    }

    stopTickingIfIdle();
}

void KnobBatchProcessor::sendPendingLocked()
{
    if (! ORV::Ipv4Address::parseUnitAddress (targetAddress).has_value() || targetPort < 1 || targetPort > 65535)
    {
        pendingChanges.clear();
        ++counters->batchesDropped;
        return;
    }

    if (settleInFlightLocked())
    {
        if (inFlight->address == targetAddress && inFlight->port == targetPort)
            return; // keep collapsing until the unit has taken the request in flight

        inFlight->abandoned.store (true);
    }

    // The owed values due for their retry join the batch. A control pending is owed nothing: its
    // change replaced what was owed of it.
    if (retryDue)
    {
        for (juce::HashMap<juce::String, juce::String>::Iterator entry (owedChanges); entry.next();)
            pendingChanges.set (entry.getKey(), entry.getValue());

        retryDue = false;
    }

    juce::String target ("/knob?");
    Ticket::Pairs pairs;

    for (juce::HashMap<juce::String, juce::String>::Iterator entry (pendingChanges); entry.next();)
    {
        if (! pairs.empty())
            target << "/";

        target << entry.getKey() << "/" << entry.getValue();
        pairs.push_back ({ entry.getKey(), entry.getValue(), changeCounts[entry.getKey()] });
    }

    inFlight = std::make_shared<Ticket> (targetAddress, targetPort, std::move (pairs), owedEpoch);
    ++counters->requestsStarted;
    const auto now = clock();

    if (anyRequestYet && (shortestStartGapMs.load() < 0.0 || now - lastRequestMs < shortestStartGapMs.load()))
        shortestStartGapMs.store (now - lastRequestMs);

    lastRequestMs = now;
    anyRequestYet = true;
    requestPool.addJob (new RequestJob (inFlight, counters, target, timeouts), true);

    pendingChanges.clear();
}

KnobBatchProcessor::Stats KnobBatchProcessor::getStats() const
{
    Stats stats;
    stats.requestsStarted = counters->requestsStarted.load();
    stats.requestsDelivered = counters->requestsDelivered.load();
    stats.requestsFailed = counters->requestsFailed.load();
    stats.requestsAbandoned = counters->requestsAbandoned.load();
    stats.batchesDropped = counters->batchesDropped.load();
    stats.bytesSent = counters->bytesSent.load();
    stats.shortestStartGapMs = shortestStartGapMs.load();
    return stats;
}

int KnobBatchProcessor::getNumPending() const
{
    const juce::ScopedLock lock (batchLock);

    // Owed values due for their retry wait for the next request too; a control pending is never
    // owed as well.
    return pendingChanges.size() + (retryDue ? owedChanges.size() : 0);
}

int KnobBatchProcessor::getNumOwed() const
{
    const juce::ScopedLock lock (batchLock);
    return owedChanges.size();
}

bool KnobBatchProcessor::isRequestInFlight() const
{
    const juce::ScopedLock lock (batchLock);
    return inFlightLocked();
}
