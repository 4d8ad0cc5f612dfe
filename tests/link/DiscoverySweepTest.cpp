// The periodic sweep: a broadcast search while one instance runs, listening to announcements
// while several do; one sweep per instance at a time, none once the instance goes.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using ORV::PluginProcessor;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::test::pumpUntil;
namespace IDs = ORV::IDs;

/** A unit on the first test subnet that answers the discovery probe and announces itself every
    100 ms to the subnet's broadcast address: either way of sweeping finds it. */
std::unique_ptr<SimulatedUnit> startUnit()
{
    ORV::sim::UnitConfig config;
    config.address = "10.77.0.2";
    config.answerDiscovery = true;
    config.announceIntervalMs = 100;
    auto unit = std::make_unique<SimulatedUnit> (config);

    if (! unit->start())
        ADD_FAILURE() << unit->lastError();

    return unit;
}

int requestsOfKind (const SimulatedUnit& unit, const std::string& kind, const std::string& target = {})
{
    int n = 0;

    for (const auto& r : unit.requests())
        n += r.kind == kind && (target.empty() || r.target == target) ? 1 : 0;

    return n;
}

PluginProcessor::DeviceList listed (PluginProcessor& p)
{
    PluginProcessor::DeviceList entries;

    for (const auto& entry : p.apvts.state.getChildWithName (IDs::DEVICE_IP_LIST))
        entries.emplace_back (entry[IDs::DEVICE_IP].toString(), entry[IDs::SERIAL].toString());

    return entries;
}

const PluginProcessor::DeviceList theUnit { { "10.77.0.2", "VLM0000001" } };

// The search only refreshes the list: the unit it finds is neither marked connected nor taken as
// the instance's unit. A sweep runs while the instance is connected; should the instance let its
// unit go meanwhile (a host bypass, a lost stream) and the sweep then mark it connected, its timer
// would stop kicking reconnects for good.
TEST (DiscoverySweep, OneInstanceSearchesByBroadcast)
{
    const auto unit = startUnit();
    PluginProcessor p;
    const auto& state = p.apvts.state;
    ASSERT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));

    // The search publishes only its progress (BROADCAST, DEVICE_COUNT) and the list of the units
    // that answered, nothing about a unit itself: no address, serial or connection.
    p.runDiscoverySweep();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.sweepInFlight.load() && listed (p) == theUnit; },
                            10000));
    EXPECT_GE (requestsOfKind (*unit, "discovery"), 1);
    EXPECT_EQ (requestsOfKind (*unit, "http", "/dinfo"), 0) << "listening would have asked for the serial";
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), "") << "a sweep never commits a unit";
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_EQ (state[IDs::SERIAL].toString(), "");
}

TEST (DiscoverySweep, SeveralInstancesListenAndPublishEvenAnEmptyList)
{
    auto unit = startUnit();
    PluginProcessor a, b;

    // Both listen at once: the shared port hands the unit's broadcasts to both.
    a.runDiscoverySweep();
    b.runDiscoverySweep();
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! a.sweepInFlight.load() && ! b.sweepInFlight.load(); },
                            10000));
    ORV::test::pumpFor (50); // the posted lists
    EXPECT_EQ (listed (a), theUnit);
    EXPECT_EQ (listed (b), theUnit);
    EXPECT_EQ (requestsOfKind (*unit, "discovery"), 0) << "no broadcast search with several instances";
    EXPECT_EQ (a.apvts.state[IDs::DEVICE_IP].toString(), "");

    // Nobody announces any more: the list empties.
    unit.reset();
    a.runDiscoverySweep();
    EXPECT_TRUE (pumpUntil ([&]
                            { return ! a.sweepInFlight.load() && listed (a).empty(); },
                            10000));
    EXPECT_EQ (listed (b), theUnit);
}

// A sweep asked for while one is queued or running adds no job; after it ended, the next one does.
TEST (DiscoverySweep, SecondSweepWhileOneIsInFlightDoesNothing)
{
    for (const int instances : { 1, 2 })
    {
        SCOPED_TRACE (instances);
        PluginProcessor a;
        auto b = instances > 1 ? std::make_unique<PluginProcessor>() : nullptr;

        a.runDiscoverySweep();
        a.runDiscoverySweep();
        EXPECT_EQ (a.connectionPool.getNumJobs(), 1);
        EXPECT_TRUE (a.sweepInFlight.load());

        ASSERT_TRUE (pumpUntil ([&]
                                { return ! a.sweepInFlight.load(); },
                                10000));
        a.runDiscoverySweep();
        EXPECT_TRUE (a.sweepInFlight.load());
        EXPECT_EQ (a.connectionPool.getNumJobs(), 1);
    }
}

// The listening sweep's job either starts only after the processor began to go (every pool
// thread busy until then) or waits for a reconnect job's mutex meanwhile: it listens not, asks no
// unit and publishes nothing, and it still ends the sweep.
TEST (DiscoverySweep, JobThatRunsAfterShutdownBeganDoesNothing)
{
    const auto unit = startUnit();

    for (const bool poolBusy : { true, false })
    {
        SCOPED_TRACE (poolBusy ? "pool busy" : "reconnect mutex held");
        PluginProcessor a, b;
        const PluginProcessor::DeviceList old { { "10.77.0.9", "VLM0000009" } };
        PluginProcessor::publishDeviceList (a.selfReference, old);
        unit->clearRequests();

        std::atomic<bool> release { false };
        std::unique_lock<std::mutex> mutexHeld (a.reconnectMutex, std::defer_lock);

        if (poolBusy)
            for (int i = 0; i < 3; ++i)
                a.connectionPool.addJob ([&release]
                                         {
                                             while (! release.load())
                                                 std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
        else
            mutexHeld.lock();

        a.runDiscoverySweep();
        ORV::test::pumpFor (100);
        a.shuttingDown = true;
        release = true;

        if (mutexHeld.owns_lock())
            mutexHeld.unlock();

        EXPECT_TRUE (pumpUntil ([&]
                                { return ! a.sweepInFlight.load(); },
                                5000));
        ORV::test::pumpFor (300);
        EXPECT_EQ (listed (a), old);
        EXPECT_EQ (requestsOfKind (*unit, "http", "/dinfo"), 0);
    }
}
} // namespace
