// Instances whose unit's stream goes away: a unit switched off (no answer at all, so every probe
// waits its full time) and a unit whose web page still answers while its stream no longer reaches
// the instances. Simulated units on the test namespace's subnets.

#include "tests/link/ConnectionFixture.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/AddressOutage.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"

#include <atomic>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

/** A 10 ms timer on the message thread, standing for the host's windows: the longest time between
    two of its ticks. */
class WindowTicker : private juce::Timer
{
public:
    WindowTicker() { startTimer (10); }
    ~WindowTicker() override { stopTimer(); }

    void restart()
    {
        last = now();
        longest = 0.0;
    }

    double longestGapMs() const { return longest; }

private:
    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    void timerCallback() override
    {
        const auto t = now();
        longest = std::max (longest, t - last);
        last = t;
    }

    double last = now();
    double longest = 0.0;
};

/** Every change a state tree takes after construction (its root's and its children's properties,
    children added and removed), as text. Holds the tree, so it sees what still reaches the tree
    after the processor that owned it has gone. */
class EveryChange : private juce::ValueTree::Listener
{
public:
    explicit EveryChange (juce::ValueTree treeToWatch)
        : tree (std::move (treeToWatch))
    {
        tree.addListener (this);
    }

    ~EveryChange() override { tree.removeListener (this); }

    const std::vector<juce::String>& changes() const { return seen; }

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override
    {
        seen.push_back (changed.getType().toString() + "." + property.toString() + "=" + changed[property].toString());
    }

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override
    {
        seen.push_back (parent.getType().toString() + " + " + child.getType().toString());
    }

    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override
    {
        seen.push_back (parent.getType().toString() + " - " + child.getType().toString());
    }

    juce::ValueTree tree;
    std::vector<juce::String> seen;
};

bool searching (PluginProcessor& p)
{
    return ! static_cast<bool> (p.apvts.state[IDs::CONNECTION]) && static_cast<bool> (p.apvts.state[IDs::DEVICE_FINDER_SEARCHING]);
}

class SilentUnit : public ConnectionFixture
{
protected:
    /** [message] The instances on the unit at 10.77.0.2, connected, with no sweep due during the
        outage. */
    std::vector<PluginProcessor*> connectInstances (int count)
    {
        std::vector<PluginProcessor*> processors;

        for (int i = 0; i < count; ++i)
            processors.push_back (&addInstance());

        for (auto* p : processors)
            openEditor (*p);

        for (auto* p : processors)
        {
            EXPECT_TRUE (waitForConnection (*p, "10.77.0.2"));
            EXPECT_TRUE (pumpUntil ([&]
                                    { return ! p->sweepInFlight.load(); },
                                    connectWithinMs));
            p->lastSweepMs = p->scheduleClock.now() + 3600 * 1000;
        }

        return processors;
    }

    /** [message] Waits until the instance's connection pool is idle and what its jobs posted has run. */
    static bool connectionJobsSettled (PluginProcessor& p)
    {
        if (! pumpUntil ([&]
                         { return p.connectionPool.getNumJobs() == 0 && ! p.reconnectInFlight.load(); },
                         connectWithinMs))
            return false;

        auto flushed = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([flushed]
                                         { flushed->store (true); });
        return pumpUntil ([&]
                          { return flushed->load(); },
                          withinMs);
    }

    /** [message] Closes the instance's editor and destroys it, as a host removes a plug-in. */
    void removeInstance (PluginProcessor& p)
    {
        closeEditor (p);
        instances.erase (std::find_if (instances.begin(), instances.end(), [&] (const Instance& i)
                                       { return i.processor.get() == &p; }));
    }
};

// A unit switched off under sixteen instances, as a large host project has them: each probes it
// three times, a full second each, on the connection pool, while the message thread (shared by the
// host's windows) keeps running. Each instance publishes the loss in the same order as ever; one
// that the host removes while its probes run publishes nothing, and the others are not held up by
// it.
TEST_F (SilentUnit, MessageThreadKeepsTickingWhileInstancesProbeIt)
{
    constexpr int count = 16;
    auto& unit = addUnit ("10.77.0.2", "VLM0000001", true, true);
    auto processors = connectInstances (count);
    ASSERT_FALSE (HasFailure());

    // What each instance that stays publishes about its unit, in order.
    auto& removed = *processors.back();
    processors.pop_back();
    std::vector<std::vector<juce::String>> published (processors.size());
    std::vector<std::unique_ptr<RootHistory>> histories;

    for (size_t i = 0; i < processors.size(); ++i)
    {
        auto& history = *histories.emplace_back (std::make_unique<RootHistory> (processors[i]->apvts.state,
                                                                                std::vector<juce::Identifier> { IDs::UDP_CONNECTED, IDs::CONNECTION, IDs::DEVICE_FINDER_SEARCHING }));
        history.onChange = [&log = published[i]] (const juce::Identifier& property, const juce::var& value)
        { log.push_back (property.toString() + "=" + (static_cast<bool> (value) ? "true" : "false")); };
    }

    WindowTicker ticker;
    unit.stop();
    const AddressOutage outage ("10.77.0.2");
    ASSERT_TRUE (outage.isActive()) << outage.failure();

    // Taking the address away runs a program; the window starts after it.
    ticker.restart();

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! streaming (removed); },
                            3000 + withinMs));

    // Its probes have begun. From here on its tree, kept alive by the recorder, takes nothing.
    const EveryChange removedTree (removed.apvts.state);
    removeInstance (removed);

    // Once the others search, their probes have ended: so would the removed one's, which began at
    // about the same time.
    for (auto* p : processors)
        EXPECT_TRUE (pumpUntil ([&]
                                { return searching (*p); },
                                connectWithinMs));

    drainMessageQueue();
    EXPECT_EQ (removedTree.changes(), std::vector<juce::String> {}) << "the removed instance published";

    // A probe on the message thread would stop the ticks for its full second. What the instances
    // do there instead (taking the loss of 16 streams at once, removing an instance, which waits
    // only until its jobs see the request to stop) leaves gaps of a few tens of milliseconds on a
    // quiet machine and up to about 250 ms under the thread checker on two cores shared with four
    // busy processes. The bound keeps room above that and stays far below one probe.
    EXPECT_LT (ticker.longestGapMs(), 400.0) << "the message thread was held while the instances probed";

    for (size_t i = 0; i < processors.size(); ++i)
    {
        const std::vector<juce::String> lost { "UDP_CONNECTED=false", "CONNECTION=false", "DEVICE_FINDER_SEARCHING=true" };
        ASSERT_GE (published[i].size(), lost.size()) << i;
        EXPECT_EQ (std::vector<juce::String> (published[i].begin(), published[i].begin() + 3), lost) << i;
    }
}

enum class Meanwhile
{
    bypassed,
    switchedToAnotherUnit
};

class SilentUnitMeanwhile : public SilentUnit
    , public ::testing::WithParamInterface<Meanwhile>
{
};

// The probes' result comes back after the host bypassed the instance, or after the user chose
// another unit: it speaks of a state that has gone, and nothing of it is published.
TEST_P (SilentUnitMeanwhile, ProbeResultThatComesTooLateIsDropped)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001", true, false);
    addUnit ("10.77.1.2", "VLM0000002", false, false);
    auto& p = *connectInstances (1).front();
    ASSERT_FALSE (HasFailure());

    unit.stop();
    const AddressOutage outage ("10.77.0.2");
    ASSERT_TRUE (outage.isActive()) << outage.failure();

    // The stream is lost; the first probe waits its full second for the silent unit.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! streaming (p); },
                            3000 + withinMs));
    RootHistory history (p.apvts.state, { IDs::CONNECTION, IDs::DEVICE_FINDER_SEARCHING });

    if (GetParam() == Meanwhile::bypassed)
    {
        p.applyBypassChange (true);
        ASSERT_TRUE (connectionJobsSettled (p));
        EXPECT_TRUE (p.apvts.state[IDs::DEVICE_IP].toString().isEmpty());
        EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::DEVICE_FINDER_SEARCHING])) << "the instance stays released";
    }
    else
    {
        p.setIPAddress ("10.77.1.2");
        ASSERT_TRUE (waitForConnection (p, "10.77.1.2"));
        ASSERT_TRUE (connectionJobsSettled (p));
        EXPECT_TRUE (connectedTo (p, "10.77.1.2"));
        EXPECT_FALSE (history.everHeld (IDs::CONNECTION, false)) << "the old unit's loss reached the new one";
    }

    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_SEARCHING, true));
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          SilentUnitMeanwhile,
                          ::testing::Values (Meanwhile::bypassed, Meanwhile::switchedToAnotherUnit),
                          [] (const auto& testInfo)
                          { return testInfo.param == Meanwhile::bypassed ? std::string ("bypassed") : std::string ("switchedToAnotherUnit"); });

//==============================================================================
enum class StreamReturns
{
    onAnotherPortAtOnce, // the unit moves its stream while streaming
    onAnotherPortLater // the unit stops streaming, then streams again on another port
};

class StreamAway : public ConnectionFixture
    , public ::testing::WithParamInterface<StreamReturns>
{
};

// The unit's web page still answers but its stream no longer reaches the two instances on it (no
// broadcast search reads its port for them, as it would for a single instance): each asks the
// unit for its stream again, as after a loss, at once and then at every sweep time, and streams
// within one sweep period (15 s plus up to 5 s, on the scheduler's clock driven here) once the
// unit streams again.
TEST_P (StreamAway, InstancesAskForTheStreamAgain)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001", true, true);
    std::vector<PluginProcessor*> processors { &addInstance(), &addInstance() };

    for (auto* p : processors)
        openEditor (*p);

    for (auto* p : processors)
    {
        ASSERT_TRUE (waitForConnection (*p, "10.77.0.2"));
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! p->sweepInFlight.load() && ! p->reconnectInFlight.load(); },
                                connectWithinMs));
    }

    // From here on the scheduler's clock moves only when told: no sweep falls due by itself.
    std::atomic<juce::int64> now { processors[0]->scheduleClock.now() };

    for (auto* p : processors)
        p->scheduleClock.setSource ([&now]
                                    { return now.load(); });

    const auto infoRequests = [&]
    {
        int n = 0;

        for (const auto& r : unit.requests())
            n += r.kind == "http" && r.target == "/info" ? 1 : 0;

        return n;
    };

    if (GetParam() == StreamReturns::onAnotherPortLater)
    {
        // The stream stops: both instances notice, find the unit answering and ask for the
        // stream again, which does not come yet.
        unit.clearRequests();
        unit.setFault (sim::Fault::stopStream);

        for (auto* p : processors)
            ASSERT_TRUE (pumpUntil ([&]
                                    { return ! streaming (*p); },
                                    3000 + withinMs));

        ASSERT_TRUE (pumpUntil ([&]
                                { return infoRequests() >= 2 && ! processors[0]->reconnectInFlight.load() && ! processors[1]->reconnectInFlight.load(); },
                                connectWithinMs))
            << "the instances did not ask for the stream again";
    }

    // The unit streams (again), to another port than the instances listen on.
    unit.setStreamPort (sim::freeUdpPort());
    unit.setFault (sim::Fault::none);

    if (GetParam() == StreamReturns::onAnotherPortLater)
        now += 20000;

    for (auto* p : processors)
        EXPECT_TRUE (pumpUntil ([&]
                                { return connectedTo (*p, "10.77.0.2") && static_cast<int> (p->apvts.state[IDs::DEVICE_PORT]) == unit.streamPort(); },
                                3000 + connectWithinMs));

    unit.turnKnob (6, 66.0, false);

    for (auto* p : processors)
        EXPECT_TRUE (pumpUntil ([&]
                                { return real (*p, 6) == 66.0f; },
                                withinMs));
}

INSTANTIATE_TEST_SUITE_P (Returns,
                          StreamAway,
                          ::testing::Values (StreamReturns::onAnotherPortAtOnce, StreamReturns::onAnotherPortLater),
                          [] (const auto& testInfo)
                          { return testInfo.param == StreamReturns::onAnotherPortAtOnce ? std::string ("onAnotherPortAtOnce") : std::string ("onAnotherPortLater"); });
} // namespace
