#include "core/KnobBatchProcessor.h"

#include "link/Ipv4Address.h"

#include <cmath>

/** One request in flight: written by its job, read and cancelled by the sender. */
struct KnobBatchProcessor::Ticket
{
    Ticket (juce::String a, int p)
        : address (std::move (a))
        , port (p)
    {
    }

    const juce::String address;
    const int port;
    std::atomic<bool> abandoned { false };
    std::atomic<bool> finished { false };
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
{
}

KnobBatchProcessor::~KnobBatchProcessor()
{
    waker->cancelPendingUpdate();
    stopTimer();

    // Jobs see the request to stop within a few milliseconds; the pool's own destructor waits
    // for any that are slower than this.
    requestPool.removeAllJobs (true, 100);

    const juce::ScopedLock lock (batchLock);
    pendingChanges.clear();
}

juce::String KnobBatchProcessor::valueText (float value)
{
    return juce::String (static_cast<double> (value));
}

void KnobBatchProcessor::parameterChanged (const juce::String& id, float value, const juce::String& address, int port)
{
    {
        const juce::ScopedLock lock (batchLock);

        // Changes still waiting for another unit (held back while its request was in flight) were
        // meant for that unit alone: they go to nobody rather than ride along to this one.
        if (address != targetAddress || port != targetPort)
            pendingChanges.clear();

        pendingChanges.set (id, valueText (value));
        targetAddress = address;
        targetPort = port;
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

        if (pendingChanges.size() > 0 || inFlightLocked())
        {
            const auto sinceLastRequest = clock() - lastRequestMs;

            if (pendingChanges.size() > 0 && (! anyRequestYet || sinceLastRequest >= tickMs))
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

    if (pendingChanges.size() == 0 && ! inFlightLocked())
        return true;

    awake.store (true);
    startTimer (tickMs);
    return false;
}

bool KnobBatchProcessor::inFlightLocked() const
{
    return inFlight != nullptr && ! inFlight->finished.load();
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

        if (pendingChanges.size() > 0)
        {
            sendPendingLocked();
            return;
        }

        if (inFlightLocked())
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

    if (inFlight != nullptr && ! inFlight->finished.load())
    {
        if (inFlight->address == targetAddress && inFlight->port == targetPort)
            return; // keep collapsing until the unit has taken the request in flight

        inFlight->abandoned.store (true);
    }

    juce::String target ("/knob?");
    bool first = true;

    for (juce::HashMap<juce::String, juce::String>::Iterator entry (pendingChanges); entry.next();)
    {
        if (! first)
            target << "/";

        target << entry.getKey() << "/" << entry.getValue();
        first = false;
    }

    inFlight = std::make_shared<Ticket> (targetAddress, targetPort);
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
    return pendingChanges.size();
}

bool KnobBatchProcessor::isRequestInFlight() const
{
    const juce::ScopedLock lock (batchLock);
    return inFlightLocked();
}
