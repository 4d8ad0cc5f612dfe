// Several instances on one or two units, and a unit whose stream is lost: the connection logic
// against simulated units on the test namespace's subnets.

#include "editor/orv_info_window.h"
#include "tests/link/ConnectionFixture.h"
#include "tests/link/ScriptedDiscoveryPeer.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"

#include <algorithm>
#include <atomic>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

struct UnitSetup
{
    const char* address;
    const char* serial;
    bool announces;
};

struct HeldUnit
{
    const char* serial;
    const char* address;
};

struct InstancesCase
{
    const char* name;
    std::vector<UnitSetup> units;
    std::vector<HeldUnit> instances; // what each instance holds from a restored session
    std::vector<const char*> boundTo; // the unit each instance ends on ("": none)
};

void PrintTo (const InstancesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SeveralInstances : public ConnectionFixture
    , public ::testing::WithParamInterface<InstancesCase>
{
};

// With several instances no broadcast search runs: each instance takes the unit it holds, found
// directly or among the announcements, and says why when its unit is missing.
TEST_P (SeveralInstances, EachBindsTheUnitItHolds)
{
    const auto& c = GetParam();

    for (const auto& unit : c.units)
        addUnit (unit.address, unit.serial, true, unit.announces);

    std::vector<PluginProcessor*> processors;

    for (const auto& held : c.instances)
        processors.push_back (&addInstance (held.serial, held.address));

    for (auto* p : processors)
        openEditor (*p);

    for (size_t i = 0; i < processors.size(); ++i)
    {
        auto& p = *processors[i];
        const juce::String expected (c.boundTo[i]);
        SCOPED_TRACE ("instance " + std::to_string (i));

        if (expected.isNotEmpty())
        {
            ASSERT_TRUE (waitForConnection (p, expected));
            EXPECT_TRUE (pumpUntil ([&]
                                    { return ! static_cast<bool> (p.apvts.state[IDs::PLUGIN_INIT]); },
                                    withinMs));
            EXPECT_TRUE (p.apvts.state[LocalIDs::ARBITRATION_REASON].toString().isEmpty());
            continue;
        }

        const auto reason = "Saved device " + juce::String (c.instances[i].serial)
                            + " isn't on the network. Keeping your settings until it returns. Change Device switches to another unit (held settings are replaced unless you save a preset first).";
        ASSERT_TRUE (pumpUntil ([&]
                                { return p.apvts.state[LocalIDs::ARBITRATION_REASON].toString() == reason; },
                                ConnectionFixture::connectWithinMs));
        EXPECT_TRUE (p.apvts.state[IDs::DEVICE_IP].toString().isEmpty());
        EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::CONNECTION]));
    }

    for (const auto& unit : units)
        for (const auto& r : unit->requests())
            EXPECT_NE (r.kind, "discovery") << "no broadcast search with several instances";

    // A change on the last instance reaches the instances on its unit only (once the mirror
    // guard of the unit's last values has run out).
    pumpFor (2 * static_cast<int> (PluginProcessor::mirrorGuardMs));
    auto& changed = *processors.back();
    setReal (changed, 2, 99.0f);

    for (size_t i = 0; i + 1 < processors.size(); ++i)
    {
        const bool sameUnit = juce::String (c.boundTo[i]).isNotEmpty() && juce::String (c.boundTo[i]) == c.boundTo.back();

        if (sameUnit)
        {
            EXPECT_TRUE (pumpUntil ([&]
                                    { return real (*processors[i], 2) == 99.0f; },
                                    withinMs))
                << i;
        }
    }

    pumpFor (300);

    for (size_t i = 0; i + 1 < processors.size(); ++i)
    {
        if (juce::String (c.boundTo[i]) != c.boundTo.back() || juce::String (c.boundTo[i]).isEmpty())
        {
            EXPECT_NE (real (*processors[i], 2), 99.0f) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Scenarios,
    SeveralInstances,
    ::testing::Values (
        InstancesCase { "twoInstancesOneUnit", { { "10.77.0.2", "VLM0000001", true } }, { { "", "" }, { "", "" } }, { "10.77.0.2", "10.77.0.2" } },
        InstancesCase { "threeInstancesTwoUnits",
                        { { "10.77.0.2", "VLM0000001", true }, { "10.77.1.2", "VLM0000002", true } },
                        { { "VLM0000001", "" }, { "VLM0000002", "" }, { "VLM0000002", "" } },
                        { "10.77.0.2", "10.77.1.2", "10.77.1.2" } },
        InstancesCase { "heldUnitMissing",
                        { { "10.77.0.2", "VLM0000001", false } },
                        { { "VLM0000001", "10.77.0.2" }, { "VLM0000009", "" } },
                        { "10.77.0.2", "" } }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
/** Counts the connection attempts between the loss of the stream and the start of the search:
    the stream-loss probes, made on the connection pool in between (and nothing else connects
    meanwhile: no sweep is due, and no job runs before the probes' result). */
class ProbeCounter : private juce::ValueTree::Listener
{
public:
    explicit ProbeCounter (juce::ValueTree& rootToWatch)
        : root (rootToWatch)
    {
        root.addListener (this);
    }

    ~ProbeCounter() override { root.removeListener (this); }

    juce::int64 atLoss = -1;
    juce::int64 atSearch = -1;

private:
    // Registered after the processor, so called before it for the same change.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (tree != root)
            return;

        if (property == IDs::UDP_CONNECTED && ! static_cast<bool> (tree[property]) && atLoss < 0)
            atLoss = tcpConnectAttempts();

        if (property == IDs::DEVICE_FINDER_SEARCHING && static_cast<bool> (tree[property]) && atLoss >= 0 && atSearch < 0)
            atSearch = tcpConnectAttempts();
    }

    juce::ValueTree& root;
};

enum class Return
{
    sameUnit,
    newStreamPort,
    newAddress
};

class StreamLoss : public ConnectionFixture
    , public ::testing::WithParamInterface<Return>
{
};

TEST_P (StreamLoss, UnitIsProbedSearchedAndFollowedAgain)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    auto& p = addInstance();
    openEditor (p);
    ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));

    // No sweep during the outage: its search would notice the loss before the heartbeat does.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.sweepInFlight.load(); },
                            ConnectionFixture::connectWithinMs));
    p.lastSweepMs = p.scheduleClock.now() + 3600 * 1000;

    ProbeCounter probes (p.apvts.state);
    const auto lost = juce::Time::getMillisecondCounterHiRes();
    unit.stop();

    ASSERT_TRUE (pumpUntil ([&]
                            { return probes.atSearch >= 0; },
                            3000 + withinMs));
    // The heartbeat counts from the last datagram taken in, which left the unit up to one stream
    // interval before it stopped.
    EXPECT_GT (juce::Time::getMillisecondCounterHiRes() - lost, 3000.0 - unit.config().streamIntervalMs)
        << "the heartbeat waits more than 3000 ms";
    EXPECT_EQ (probes.atSearch - probes.atLoss, 3) << "three probes, then the search";
    EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::CONNECTION]));

    juce::String address ("10.77.0.2");
    sim::SimulatedUnit* back = &unit;

    switch (GetParam())
    {
        case Return::sameUnit:
            ASSERT_TRUE (unit.start());
            break;
        case Return::newStreamPort:
            unit.setStreamPort (sim::freeUdpPort());
            ASSERT_TRUE (unit.start());
            break;
        case Return::newAddress:
            address = "10.77.1.2";
            back = &addUnit ("10.77.1.2", "VLM0000001");
            break;
    }

    ASSERT_TRUE (waitForConnection (p, address));
    EXPECT_EQ (static_cast<int> (p.apvts.state[IDs::DEVICE_PORT]), back->streamPort());

    back->turnKnob (6, 66.0, false);
    EXPECT_TRUE (pumpUntil ([&]
                            { return real (p, 6) == 66.0f; },
                            withinMs));
}

INSTANTIATE_TEST_SUITE_P (Returns,
                          StreamLoss,
                          ::testing::Values (Return::sameUnit, Return::newStreamPort, Return::newAddress),
                          [] (const auto& testInfo)
                          {
                              switch (testInfo.param)
                              {
                                  case Return::sameUnit:
                                      return std::string ("sameUnit");
                                  case Return::newStreamPort:
                                      return std::string ("newStreamPort");
                                  case Return::newAddress:
                                      break;
                              }
                              return std::string ("newAddress");
                          });

// No unit ever answers, only another device on the discovery port: the instance stays searching,
// kicks a job every 5000 ms on the scheduler's clock (driven by hand here) and never counts as
// connected.
TEST_F (StreamLoss, InstanceWithoutUnitKeepsSearchingEveryFiveSeconds)
{
    ScriptedDiscoveryPeer foreign ("10.77.0.2", { { ScriptedDiscoveryPeer::unitReply ("OTHER00001", "OTHERDEV") } });
    ASSERT_TRUE (foreign.isReady());

    auto& p = addInstance();
    std::atomic<juce::int64> now { 1000000 };
    p.scheduleClock.setSource ([&now]
                               { return now.load(); });

    RootHistory history (p.apvts.state, { IDs::CONNECTION });
    openEditor (p);

    const auto searchesSeen = [&]
    { return foreign.probesSeen(); };
    const auto jobEnded = [&]
    { return p.ready.load() && ! p.reconnectInFlight.load() && searchesSeen() > 0; };

    // The first tick kicks at once.
    ASSERT_TRUE (pumpUntil (jobEnded, ConnectionFixture::connectWithinMs));

    for (int round = 0; round < 2; ++round)
    {
        const auto before = searchesSeen();
        now += 4999;
        pumpFor (1200);
        EXPECT_EQ (searchesSeen(), before) << "no kick before 5000 ms";

        now += 1;
        ASSERT_TRUE (pumpUntil ([&]
                                { return searchesSeen() > before; },
                                withinMs));
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! p.reconnectInFlight.load(); },
                                ConnectionFixture::connectWithinMs));
    }

    EXPECT_FALSE (history.everHeld (IDs::CONNECTION, true));
    EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::CONNECTION]));
    EXPECT_TRUE (static_cast<bool> (p.apvts.state[IDs::DEVICE_FINDER_SEARCHING]));
}
} // namespace

namespace
{
using namespace ORV;
using namespace ORV::test;

//==============================================================================
// Two units; the held one (VLM0000001) is away and the user is asked about the other. While the
// question is open a search starts, the user answers "Connect anyway", and the first unit is back
// just then. The search finds it, but it looked for a unit the instance no longer holds: nothing
// more is asked, and the instance stays on the unit it was told to take, whether that unit's
// stream already flows when the search ends or not yet.
struct AnswerCase
{
    const char* name;
    bool acceptedUnitStreams;
};

void PrintTo (const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerDuringASearch : public ConnectionFixture
    , public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P (AnswerDuringASearch, WhatTheSearchFindsIsDroppedAndNothingMoreIsAsked)
{
    const bool streams = GetParam().acceptedUnitStreams;
    auto& first = addUnit ("10.77.0.2", "VLM0000001");
    first.stop();
    auto& second = addUnit ("10.77.1.2", "VLM0000002");

    if (! streams)
        second.setFault (sim::Fault::stopStream);

    auto& p = addInstance ("VLM0000001", "10.77.0.2");
    const auto onAcceptedUnit = [&]
    {
        const auto& state = p.apvts.state;
        return streams ? connectedTo (p, "10.77.1.2")
                       : state[IDs::DEVICE_IP].toString() == "10.77.1.2" && static_cast<bool> (state[IDs::CONNECTION])
                             && ! static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]);
    };

    freezeScheduler (p);
    openEditor (p);
    ASSERT_TRUE (pumpUntil ([&]
                            { return openPrompt() != nullptr && ! p.reconnectInFlight.load(); },
                            connectWithinMs));

    {
        HeldJob search (p);
        ASSERT_TRUE (search.started());
        ASSERT_TRUE (first.start()) << first.lastError();
        first.clearRequests();
        ASSERT_TRUE (clickButtonShowing (*openPrompt(), "Connect anyway"));
        ASSERT_TRUE (pumpUntil (onAcceptedUnit, connectWithinMs));
    }

    // The search asks the first unit, finds it, and ends; so does whatever follows from it.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                const auto requests = first.requests();
                                const bool asked = std::any_of (requests.begin(), requests.end(), [] (const sim::RequestRecord& r)
                                                                { return r.target == "/dinfo"; });
                                return asked && ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                            connectWithinMs));
    drainMessageQueue();

    EXPECT_EQ (openPrompt(), nullptr) << "asked again about the unit just accepted";
    EXPECT_TRUE (onAcceptedUnit());

    const std::lock_guard<std::mutex> lock (p.heldLock);
    EXPECT_EQ (p.heldSerial, "VLM0000002");
}

INSTANTIATE_TEST_SUITE_P (Streams,
                          AnswerDuringASearch,
                          ::testing::Values (AnswerCase { "acceptedUnitStreams", true }, AnswerCase { "acceptedUnitNotStreamingYet", false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
// A job kicked while the instance is connected (as "Change Device" or a new address kicks one)
// whose held unit leaves serial queries unanswered; the held unit does not announce itself. With
// two instances the job only asks the held unit, then listens to announcements. After one failed
// query the instance keeps its unit: it is never marked disconnected or searching, and it asks
// nothing, even when another unit announces itself. A single instance whose unit fails every
// query drops the unit's address in its search: it is then searching, not connected.
struct ConnectedCase
{
    const char* name;
    int instances;
    bool otherUnitAnnounces;
    int failedQueries;
    bool keepsUnit;
};

void PrintTo (const ConnectedCase& c, std::ostream* os)
{
    *os << c.name;
}

class KickWhileConnected : public ConnectionFixture
    , public ::testing::WithParamInterface<ConnectedCase>
{
};

TEST_P (KickWhileConnected, KeepsItsUnitUnlessTheSearchDroppedIt)
{
    const auto& c = GetParam();
    auto& held = addUnit ("10.77.1.2", "VLM0000002", true, false);

    if (c.otherUnitAnnounces)
        addUnit ("10.77.0.2", "VLM0000001", true, true);

    std::vector<PluginProcessor*> processors;

    for (int i = 0; i < c.instances; ++i)
        processors.push_back (&addInstance ("VLM0000002", "10.77.1.2"));

    for (auto* instance : processors)
    {
        freezeScheduler (*instance);
        openEditor (*instance);
    }

    for (auto* instance : processors)
    {
        ASSERT_TRUE (waitForConnection (*instance, "10.77.1.2"));
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! instance->reconnectInFlight.load(); },
                                connectWithinMs));
    }

    auto& p = *processors.front();
    RootHistory history (p.apvts.state, { IDs::CONNECTION, IDs::DEVICE_FINDER_SEARCHING });
    held.failNextRequests ("/dinfo", c.failedQueries);
    ASSERT_TRUE (runOneJob (p));
    drainMessageQueue();
    held.failNextRequests ("/dinfo", 0);

    if (! c.keepsUnit)
    {
        EXPECT_TRUE (p.apvts.state[IDs::DEVICE_IP].toString().isEmpty());
        EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::CONNECTION]));
        EXPECT_TRUE (static_cast<bool> (p.apvts.state[IDs::DEVICE_FINDER_SEARCHING]));
        return;
    }

    EXPECT_FALSE (history.everHeld (IDs::CONNECTION, false));
    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_SEARCHING, true));
    EXPECT_EQ (openPrompt(), nullptr);
    EXPECT_TRUE (connectedTo (p, "10.77.1.2"));
    EXPECT_TRUE (p.apvts.state[LocalIDs::ARBITRATION_REASON].toString().isEmpty());

    const std::lock_guard<std::mutex> lock (p.heldLock);
    EXPECT_EQ (p.heldSerial, "VLM0000002");
}

INSTANTIATE_TEST_SUITE_P (Units,
                          KickWhileConnected,
                          ::testing::Values (ConnectedCase { "noOtherUnit", 2, false, 1, true },
                                             ConnectedCase { "otherUnitAnnounces", 2, true, 1, true },
                                             ConnectedCase { "singleInstanceUnitPageBroken", 1, false, 100, false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
// The host bypasses the instance while a reconnect job runs, and the bypass is applied before
// what the job found and published reaches the message thread: the instance stays released,
// whether the job found a unit or none, and nothing the job published on its way is written.
struct BypassCase
{
    const char* name;
    bool unitOnTheNetwork;
};

void PrintTo (const BypassCase& c, std::ostream* os)
{
    *os << c.name;
}

class BypassDuringAJob : public ConnectionFixture
    , public ::testing::WithParamInterface<BypassCase>
{
};

TEST_P (BypassDuringAJob, InstanceStaysReleased)
{
    if (GetParam().unitOnTheNetwork)
        addUnit ("10.77.0.2", "VLM0000001");

    auto& p = addInstance();
    freezeScheduler (p);
    p.lastKickMs = schedulerNow.load(); // only the test kicks
    openEditor (p);
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.ready.load(); },
                            withinMs));

    // What the job publishes on its way (its search's flags, and the device list it heard) waits
    // in the message queue with its outcome.
    RootHistory history (p.apvts.state, { IDs::SEARCHING_DEVICE_NUMBER, IDs::DEVICE_FINDER_RESULT, IDs::DEVICE_FINDER });
    p.kickReconnect();
    ASSERT_TRUE (p.reconnectInFlight.load());
    ASSERT_TRUE (waitForIdlePoolOffTheMessageLoop (p));
    p.applyBypassChange (true);

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.reconnectInFlight.load(); },
                            withinMs));
    drainMessageQueue();

    const auto& state = p.apvts.state;
    EXPECT_TRUE (state[IDs::DEVICE_IP].toString().isEmpty());
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_FALSE (static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]));
    EXPECT_TRUE (state[LocalIDs::ARBITRATION_REASON].toString().isEmpty());

    // A job that runs while the host bypasses writes nothing at all.
    EXPECT_FALSE (history.everHeld (IDs::SEARCHING_DEVICE_NUMBER, 1));
    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_RESULT, 1));
    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_RESULT, -1));
    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER, false));
}

INSTANTIATE_TEST_SUITE_P (Outcomes,
                          BypassDuringAJob,
                          ::testing::Values (BypassCase { "unitFound", true }, BypassCase { "noUnit", false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
// A restored session owes its values to its unit. When the push cannot go out as the unit is
// committed (its "/info" fails once), or no commit follows at all (a restore into an instance
// already on the unit, whose identity check fails once), the push stays owed: the scheduler's
// next kick or sweep that reads the unit's stream port sends it. The echo guard then holds the
// unit's reports for its window after that send, and no longer.
struct OwedPushCase
{
    const char* name;
    bool connectedBeforeRestore;
    const char* failingPage; // fails once, right after the instance has the restored state
};

void PrintTo (const OwedPushCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwedPush : public ConnectionFixture
    , public ::testing::WithParamInterface<OwedPushCase>
{
protected:
    /** The instance's guard clock: the echo guard's window passes when the test says so. */
    std::atomic<juce::int64> guardNow { 1000 };
};

bool allControlsPushed (const sim::SimulatedUnit& unit)
{
    for (const auto& r : unit.requests())
        if (r.kind == "http" && r.target.rfind ("/knob?", 0) == 0
            && juce::StringArray::fromTokens (juce::String (r.target.substr (6)), "/", {}).size() == 26)
            return true;

    return false;
}

TEST_P (OwedPush, IsSentByTheNextKickOrSweepAndTheUnitIsFollowedAfterItsWindow)
{
    const auto& c = GetParam();
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    const std::map<int, float> session { { 2, 40.0f }, { 4, 50.0f }, { 6, 60.0f } };

    auto& p = addInstance();
    p.guardClock.setSource ([this]
                            { return guardNow.load(); });
    freezeScheduler (p);

    if (c.connectedBeforeRestore)
    {
        openEditor (p);
        ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! static_cast<bool> (p.apvts.state[IDs::PLUGIN_INIT]) && ! p.reconnectInFlight.load(); },
                                withinMs));
    }

    unit.failNextRequests (c.failingPage, 1);
    const auto block = hostStateBlock ("VLM0000001", "10.77.0.2", session);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    if (! c.connectedBeforeRestore)
    {
        openEditor (p);
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    const auto requests = unit.requests();
                                    const bool asked = std::any_of (requests.begin(), requests.end(), [&] (const sim::RequestRecord& r)
                                                                    { return r.target == c.failingPage; });
                                    return asked && ! p.reconnectInFlight.load(); },
                                connectWithinMs));
    }

    schedulerNow += 20000;
    ASSERT_TRUE (pumpUntil ([&]
                            { return allControlsPushed (unit); },
                            connectWithinMs))
        << "the push owed to the unit was never sent";
    ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));

    for (const auto& [index, value] : session)
        EXPECT_EQ (unit.controls()[static_cast<size_t> (index)], value) << index;

    guardNow += PluginProcessor::echoGuardMs;
    unit.turnKnob (6, 66.0, false);
    EXPECT_TRUE (pumpUntil ([&]
                            { return real (p, 6) == 66.0f; },
                            withinMs))
        << "the unit's report is still held back";
}

INSTANTIATE_TEST_SUITE_P (Failures,
                          OwedPush,
                          ::testing::Values (OwedPushCase { "streamPortFailsAtTheCommit", false, "/info" },
                                             OwedPushCase { "identityCheckFailsAtARestoreIntoTheConnectedUnit", true, "/dinfo" }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
// A restore into one of two instances on their streaming unit, whose identity check fails once:
// the values are owed to the unit, but its "/info" keeps failing, so the push cannot go (the
// sweeps listen to announcements, so nothing else reads the port). The echo guard holds the
// controls not yet pushed for a bounded time only; after that the unit's reports are followed,
// and the push still goes once the unit gives its stream port.
class OwedPushThatCannotGo : public ConnectionFixture
{
protected:
    std::atomic<juce::int64> guardNow { 1000 };
};

TEST_F (OwedPushThatCannotGo, UnitIsFollowedAfterABoundedHoldAndThePushGoesLater)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001", true, true);
    std::vector<PluginProcessor*> processors { &addInstance(), &addInstance() };
    auto& p = *processors.front();
    p.guardClock.setSource ([this]
                            { return guardNow.load(); });

    for (auto* instance : processors)
    {
        freezeScheduler (*instance);
        openEditor (*instance);
    }

    for (auto* instance : processors)
        ASSERT_TRUE (waitUntilSettledOn (*instance, "10.77.0.2"));

    unit.failNextRequests ("/dinfo", 1);
    unit.failNextRequests ("/info", 1000);
    const auto block = hostStateBlock ("VLM0000001", "10.77.0.2", { { 6, 60.0f } });
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    // Sweeps try to send the push and cannot.
    for (int sweep = 0; sweep < 2; ++sweep)
    {
        schedulerNow += 20000;
        ASSERT_TRUE (pumpUntil ([&]
                                { return p.sweepInFlight.load(); },
                                withinMs));
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! p.sweepInFlight.load(); },
                                connectWithinMs));
    }

    ASSERT_FALSE (allControlsPushed (unit));
    ASSERT_TRUE (p.pushHeldOnCommit.load());
    ASSERT_TRUE (connectedTo (p, "10.77.0.2"));

    // Held while the push is owed, up to the bound (the unit reports a control when it moves).
    guardNow += PluginProcessor::owedPushHoldMs - 1;
    unit.turnKnob (6, 66.0, false);
    pumpFor (300);
    EXPECT_EQ (real (p, 6), 60.0f) << "the unit's report replaced a value still owed to it";

    guardNow += 1;
    unit.turnKnob (6, 67.0, false);
    EXPECT_TRUE (pumpUntil ([&]
                            { return real (p, 6) == 67.0f; },
                            withinMs))
        << "a control never pushed is held for ever";

    // The unit gives its stream port again: the owed push goes at the next sweep.
    unit.failNextRequests ("/info", 0);
    schedulerNow += 20000;
    EXPECT_TRUE (pumpUntil ([&]
                            { return allControlsPushed (unit); },
                            connectWithinMs));
}
} // namespace
