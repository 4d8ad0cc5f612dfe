// A unit whose web pages answer while its stream does not reach the instances on it: the stream
// stops after it flowed, or never starts; and such a unit that then leaves the network.
// Simulated units on the test namespace's subnets.

#include "editor/orv_info_window.h"
#include "tests/link/ConnectionFixture.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"

#include <algorithm>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

class UnitWithoutStream : public ConnectionFixture
{
protected:
    /** [message] Waits until the instance has asked the unit for its stream again (the stream-loss
        probe found the unit answering) and that job has ended. */
    bool askedForTheStreamAgain (PluginProcessor& p, const sim::SimulatedUnit& unit, int infoRequestsBefore)
    {
        return pumpUntil ([&]
                          { return httpRequestsFor (unit, "/info") > infoRequestsBefore && ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                          connectWithinMs);
    }
};

// The stream stops, the page answers: asking the unit for its stream again pulls nothing, so
// the host's changes keep reaching the unit, and its values are those the host set when the
// stream comes back. At every sweep time the unit is asked again, still without a pull.
TEST_F (UnitWithoutStream, HostChangesReachTheUnitWhileItsStreamIsAway)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    auto& p = addInstance();
    freezeScheduler (p);
    openEditor (p);
    ASSERT_TRUE (waitUntilSettledOn (p, "10.77.0.2"));

    RootHistory history (p.apvts.state, { IDs::PLUGIN_INIT });
    auto infoRequests = httpRequestsFor (unit, "/info");
    unit.setFault (sim::Fault::stopStream);
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! streaming (p); },
                            3000 + withinMs));
    ASSERT_TRUE (askedForTheStreamAgain (p, unit, infoRequests));

    setReal (p, 6, 77.0f);
    EXPECT_TRUE (pumpUntil ([&]
                            { return unit.controls()[6] == 77.0; },
                            withinMs))
        << "a host change made while the stream is away never reached the unit";

    // The next sweep time asks again; host changes still go through.
    infoRequests = httpRequestsFor (unit, "/info");
    schedulerNow += 20000;
    ASSERT_TRUE (askedForTheStreamAgain (p, unit, infoRequests));
    setReal (p, 4, 44.0f);
    EXPECT_TRUE (pumpUntil ([&]
                            { return unit.controls()[4] == 44.0; },
                            withinMs));

    unit.setFault (sim::Fault::none);
    ASSERT_TRUE (pumpUntil ([&]
                            { return connectedTo (p, "10.77.0.2"); },
                            3000 + withinMs));
    pumpFor (300);
    EXPECT_EQ (real (p, 6), 77.0f);
    EXPECT_EQ (real (p, 4), 44.0f);
    EXPECT_FALSE (history.everHeld (IDs::PLUGIN_INIT, true)) << "asking for the stream again pulled the unit's values";
}

// Two instances commit while the unit does not stream; the unit then streams to another port than
// the one they listen on. Neither ever streamed, yet each asks the unit again at its next sweep
// time and follows it.
TEST_F (UnitWithoutStream, StreamThatNeverStartedIsAskedForAgain)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001", true, true);
    unit.setFault (sim::Fault::stopStream);
    std::vector<PluginProcessor*> processors { &addInstance(), &addInstance() };

    for (auto* p : processors)
    {
        freezeScheduler (*p);
        openEditor (*p);
    }

    for (auto* p : processors)
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    const auto& state = p->apvts.state;
                                    return state[IDs::DEVICE_IP].toString() == "10.77.0.2" && static_cast<bool> (state[IDs::CONNECTION])
                                           && ! p->reconnectInFlight.load(); },
                                connectWithinMs));

    unit.setStreamPort (sim::freeUdpPort());
    unit.setFault (sim::Fault::none);
    pumpFor (3000 + 500);

    for (auto* p : processors)
        ASSERT_FALSE (streaming (*p)) << "the stream reached an instance that listens on another port";

    schedulerNow += 20000;

    for (auto* p : processors)
        EXPECT_TRUE (pumpUntil ([&]
                                { return connectedTo (*p, "10.77.0.2") && static_cast<int> (p->apvts.state[IDs::DEVICE_PORT]) == unit.streamPort(); },
                                connectWithinMs))
            << "an instance whose stream never started is stuck";

    unit.turnKnob (6, 66.0, false);

    for (auto* p : processors)
        EXPECT_TRUE (pumpUntil ([&]
                                { return real (*p, 6) == 66.0f; },
                                withinMs));
}

// Two instances hold VLM0000002 and are bound to it; its stream stops while its page answers.
// A job whose one serial query to it fails, while VLM0000001 announces itself, does not tell the
// user that the held unit "isn't on the network right now", nor lets it go.
TEST_F (UnitWithoutStream, HeldUnitWhosePagesAnswerIsNotCalledAbsent)
{
    auto& held = addUnit ("10.77.1.2", "VLM0000002", true, false);
    addUnit ("10.77.0.2", "VLM0000001", true, true);
    std::vector<PluginProcessor*> processors { &addInstance ("VLM0000002", "10.77.1.2"), &addInstance ("VLM0000002", "10.77.1.2") };

    for (auto* p : processors)
    {
        freezeScheduler (*p);
        openEditor (*p);
    }

    for (auto* p : processors)
        ASSERT_TRUE (waitForConnection (*p, "10.77.1.2"));

    auto& p = *processors.front();
    const auto infoRequests = httpRequestsFor (held, "/info");
    held.setFault (sim::Fault::stopStream);

    for (auto* instance : processors)
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! streaming (*instance); },
                                3000 + withinMs));

    // Each instance reads the unit's stream port once as it asks again.
    ASSERT_TRUE (pumpUntil ([&]
                            { return httpRequestsFor (held, "/info") >= infoRequests + 2
                                     && std::all_of (processors.begin(), processors.end(), [] (PluginProcessor* instance)
                                                     { return ! instance->reconnectInFlight.load() && instance->connectionPool.getNumJobs() == 0; }); },
                            connectWithinMs));
    drainMessageQueue();

    RootHistory history (p.apvts.state, { IDs::CONNECTION, IDs::DEVICE_FINDER_SEARCHING });
    held.failNextRequests ("/dinfo", 1);
    ASSERT_TRUE (runOneJob (p));
    drainMessageQueue();

    EXPECT_EQ (openPrompt(), nullptr) << "the user was told the held unit is away";
    EXPECT_FALSE (history.everHeld (IDs::CONNECTION, false));
    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_SEARCHING, true));
    EXPECT_EQ (p.apvts.state[IDs::DEVICE_IP].toString(), "10.77.1.2");

    const std::lock_guard<std::mutex> lock (p.heldLock);
    EXPECT_EQ (p.heldSerial, "VLM0000002");
}

//==============================================================================
/** What the held unit does after its stream stopped while its pages answered. */
enum class AfterTheStream
{
    pagesAnswer, // it stays; each sweep time's job fails to read its serial once ("/dinfo" 404)
    leaves // it leaves the network: nothing answers at its address
};

struct StreamThenPagesCase
{
    const char* name;
    AfterTheStream then;
    int instances; // all of them follow the held unit, each with its editor open
    bool otherUnit; // another unit answers and announces itself
};

void PrintTo (const StreamThenPagesCase& c, std::ostream* out) { *out << c.name; }

class StreamThenPages : public UnitWithoutStream
    , public ::testing::WithParamInterface<StreamThenPagesCase>
{
};

// The instances follow VLM0000001; its stream stops while its pages answer, so each asks it for
// the stream again at every sweep time. Two sweep periods later the unit still counts as there
// when its pages answer, and, when it has left meanwhile, has been let go as a unit that left
// with its stream is: the user is asked about the other unit, or, without one, is told why the
// instance is searching.
TEST_P (StreamThenPages, HeldUnitCountsAsThereWhileItsPagesAnswer)
{
    const auto& c = GetParam();
    auto& held = addUnit ("10.77.0.2", "VLM0000001", true, false);

    if (c.otherUnit)
        addUnit ("10.77.1.2", "VLM0000002", true, true);

    std::vector<PluginProcessor*> processors;

    for (int i = 0; i < c.instances; ++i)
        processors.push_back (&addInstance ("VLM0000001", "10.77.0.2"));

    for (auto* p : processors)
    {
        freezeScheduler (*p);
        openEditor (*p);
    }

    for (auto* p : processors)
        ASSERT_TRUE (waitUntilSettledOn (*p, "10.77.0.2"));

    const auto allIdle = [&]
    {
        return std::all_of (processors.begin(), processors.end(), [] (PluginProcessor* p)
                            { return ! p->reconnectInFlight.load() && p->connectionPool.getNumJobs() == 0; });
    };

    const auto infoRequests = httpRequestsFor (held, "/info");
    held.setFault (sim::Fault::stopStream);

    for (auto* p : processors)
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! streaming (*p); },
                                3000 + withinMs));

    ASSERT_TRUE (pumpUntil ([&]
                            { return httpRequestsFor (held, "/info") >= infoRequests + c.instances && allIdle(); },
                            connectWithinMs));
    drainMessageQueue();

    std::vector<std::unique_ptr<RootHistory>> histories;

    for (auto* p : processors)
        histories.push_back (std::make_unique<RootHistory> (p->apvts.state, std::vector<juce::Identifier> { IDs::CONNECTION, IDs::DEVICE_FINDER_SEARCHING }));

    if (c.then == AfterTheStream::leaves)
        held.stop();

    // Two sweep periods; at each sweep time every instance runs a job.
    for (int sweep = 0; sweep < 2; ++sweep)
    {
        if (c.then == AfterTheStream::pagesAnswer)
            held.failNextRequests ("/dinfo", c.instances);

        schedulerNow += 20000;
        ASSERT_TRUE (pumpUntil ([&]
                                { return allIdle() && std::all_of (processors.begin(), processors.end(), [&] (PluginProcessor* p)
                                                                   { return p->lastKickMs.load() == schedulerNow.load(); }); },
                                connectWithinMs))
            << "sweep " << sweep;
    }

    drainMessageQueue();
    const auto reason = juce::String ("Saved device VLM0000001 isn't on the network. Keeping your settings until it returns. Change Device switches to another unit (held settings are replaced unless you save a preset first).");

    for (size_t i = 0; i < processors.size(); ++i)
    {
        SCOPED_TRACE ("instance " + std::to_string (i));
        auto& p = *processors[i];
        const auto& state = p.apvts.state;
        const auto& history = *histories[i];

        EXPECT_EQ (state[IDs::DEVICE_IP].toString(), "10.77.0.2");
        EXPECT_EQ (state[IDs::SERIAL].toString(), "VLM0000001");

        {
            const std::lock_guard<std::mutex> lock (p.heldLock);
            EXPECT_EQ (p.heldSerial, "VLM0000001");
        }

        if (c.then == AfterTheStream::pagesAnswer)
        {
            EXPECT_EQ (p.promptWindows.getNumOpen(), 0) << "the user was told the held unit is away";
            EXPECT_FALSE (history.everHeld (IDs::CONNECTION, false));
            EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_SEARCHING, true));
            EXPECT_TRUE (static_cast<bool> (state[IDs::CONNECTION]));
            continue;
        }

        EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION])) << "the unit that left still counts as connected";
        EXPECT_TRUE (history.everHeld (IDs::DEVICE_FINDER_SEARCHING, true));

        if (c.otherUnit)
        {
            EXPECT_EQ (p.promptWindows.getNumOpen(), 1) << "no question about the other unit";
        }
        else
        {
            EXPECT_EQ (p.promptWindows.getNumOpen(), 0);
            EXPECT_TRUE (static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]));
            EXPECT_EQ (state[LocalIDs::ARBITRATION_REASON].toString(), reason);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          StreamThenPages,
                          ::testing::Values (StreamThenPagesCase { "pagesAnswerOneInstance", AfterTheStream::pagesAnswer, 1, true },
                                             StreamThenPagesCase { "pagesAnswerTwoInstances", AfterTheStream::pagesAnswer, 2, true },
                                             StreamThenPagesCase { "leavesOneInstance", AfterTheStream::leaves, 1, true },
                                             StreamThenPagesCase { "leavesTwoInstances", AfterTheStream::leaves, 2, true },
                                             StreamThenPagesCase { "leavesTwoInstancesNoOtherUnit", AfterTheStream::leaves, 2, false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
