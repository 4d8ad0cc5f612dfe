// A processor following the simulated unit's state stream on loopback: the stream drives the
// thirteen parameters, host changes reach the unit once the pull phase has ended, and a lost
// stream is probed three times before the unit is released.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using ORV::PluginProcessor;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::test::pumpUntil;
namespace IDs = ORV::IDs;

constexpr int withinMs = 5000;

bool isKnobRequest (const RequestRecord& r)
{
    return r.kind == "http" && r.target.rfind ("/knob?", 0) == 0;
}

/** The unit on 127.0.0.2 (HTTP on port 80 of this test's own namespace) streaming every 20 ms,
    and a processor bound to it as a commit leaves it: address, stream port, connected. */
class UnitStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV::sim::UnitConfig config;
        config.streamIntervalMs = 20;
        config.streamPort = ORV::sim::freeUdpPort();
        unit = std::make_unique<SimulatedUnit> (config);
        ASSERT_TRUE (unit->start()) << unit->lastError();
        unit->setStreamTarget ("127.0.0.1");

        // The processor's periodic sweep (due at once while connected) would add its own traffic
        // to what these tests count: it waits its full period.
        p.lastSweepMs = juce::Time::currentTimeMillis();

        state().setProperty (IDs::DEVICE_IP, juce::String (config.address), nullptr);
        state().setProperty (IDs::DEVICE_PORT, unit->streamPort(), nullptr);
        state().setProperty (IDs::CONNECTION, true, nullptr);
        state().setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);
    }

    juce::ValueTree& state() { return p.apvts.state; }
    bool streamConnected() { return state()[IDs::UDP_CONNECTED]; }
    float real (const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

    std::vector<std::string> knobRequests() const
    {
        std::vector<std::string> targets;

        for (const auto& r : unit->requests())
            if (isKnobRequest (r))
                targets.push_back (r.target);

        return targets;
    }

    bool marker (int index)
    {
        return state().getChildWithProperty ("id", juce::String (index)).getChildWithName (IDs::MANUAL_OVERRIDE)[IDs::MANUAL_OVERRIDE];
    }

    PluginProcessor p;
    std::unique_ptr<SimulatedUnit> unit;
};

TEST_F (UnitStream, UnitsStreamDrivesTheThirteenParameters)
{
    // Knobs 1 .. 9 at 10 * index + 5, knob 9 under hardware override, every switch on.
    for (int index = 1; index <= 9; ++index)
        unit->turnKnob (index, 10.0 * index + 5.0, index == 9);

    for (int index : { 0, 10, 11, 12 })
        unit->turnKnob (index, 1.0, false);

    unit->turnKnob (13, 3.0, false);
    unit->setCompression (12);

    ASSERT_TRUE (pumpUntil ([&]
                            {
                                for (int index = 1; index <= 9; ++index)
                                    if (real (juce::String (index).toRawUTF8()) != 10.0f * index + 5.0f)
                                        return false;

                                return real ("0") == 1.0f && real ("10") == 1.0f && real ("11") == 1.0f && real ("12") == 1.0f
                                       && static_cast<int> (state()[IDs::COMP]) == 12; },
                            withinMs));

    EXPECT_FALSE (static_cast<bool> (state()[IDs::PLUGIN_INIT])) << "the first text ended the pull phase";
    EXPECT_TRUE (marker (9));
    EXPECT_FALSE (marker (3));
    EXPECT_EQ (static_cast<double> (state()[IDs::BRIGHTNESS_SCREEN_AND_LED]), 0.5);
    EXPECT_TRUE (pumpUntil ([&]
                            { return streamConnected(); },
                            withinMs));

    // Values applied during the pull phase went nowhere.
    ORV::test::pumpFor (100);
    EXPECT_TRUE (knobRequests().empty());

    // Once the pull phase has ended, a knob from the unit stays home while a switch goes back
    // once: both change in one datagram, and the one request carries the switch alone.
    unit->turnKnob (3, 200.0, false);
    unit->turnKnob (10, 0.0, false);

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! knobRequests().empty(); },
                            withinMs));
    EXPECT_EQ (knobRequests(), std::vector<std::string> { "/knob?10/0" });
    EXPECT_EQ (real ("3"), 200.0f);

    // A host change reaches the unit.
    auto* lowBoost = p.apvts.getParameter ("1");
    lowBoost->setValueNotifyingHost (lowBoost->convertTo0to1 (127.5f));
    EXPECT_TRUE (pumpUntil ([&]
                            { return unit->controls()[1] == 127.5; },
                            withinMs));
    EXPECT_EQ (knobRequests().back(), "/knob?1/127.5");
}

// The read runs on the connection pool: the message thread goes on at once and the port comes
// back through it. A result is dropped when the port was written meanwhile (by a commit).
TEST_F (UnitStream, EndOfABroadcastSearchReadsTheStreamPortOffTheMessageThread)
{
    const auto streamPort = unit->streamPort();
    const auto searchEnds = [&]
    {
        state().setProperty (IDs::DEVICE_PORT, 0, nullptr);
        state().setProperty (IDs::BROADCAST, true, nullptr);
        state().setProperty (IDs::BROADCAST, false, nullptr);
        EXPECT_EQ (static_cast<int> (state()[IDs::DEVICE_PORT]), 0) << "the message thread waited for the read";
    };
    const auto poolIdle = [&]
    {
        return pumpUntil ([&]
                          { return p.connectionPool.getNumJobs() == 0; },
                          withinMs);
    };

    searchEnds();
    EXPECT_TRUE (pumpUntil ([&]
                            { return static_cast<int> (state()[IDs::DEVICE_PORT]) == streamPort; },
                            withinMs));

    // A unit that refuses its web page: the failed read is published as -1.
    unit->setFault (ORV::sim::Fault::refuseHttp);
    searchEnds();
    EXPECT_TRUE (pumpUntil ([&]
                            { return static_cast<int> (state()[IDs::DEVICE_PORT]) == -1; },
                            withinMs));

    // A commit writes the port while the read is under way: its port stays.
    unit->setFault (ORV::sim::Fault::none);
    unit->clearRequests();
    searchEnds();
    state().setProperty (IDs::DEVICE_PORT, 4711, nullptr);
    ASSERT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                       { return r.target == "/info"; },
                                       withinMs));
    ASSERT_TRUE (poolIdle());
    ORV::test::pumpFor (50);
    EXPECT_EQ (static_cast<int> (state()[IDs::DEVICE_PORT]), 4711);
}

// On every change of the stream flag the unit's HTTP port is probed: once when the unit answers,
// three times when it does not, and then the unit is searched again.
TEST_F (UnitStream, LostStreamIsProbedThreeTimesThenSearchedAgain)
{
    const auto attemptsBefore = ORV::test::tcpConnectAttempts();
    ASSERT_GE (attemptsBefore, 0);

    ASSERT_TRUE (pumpUntil ([&]
                            { return streamConnected(); },
                            withinMs));
    EXPECT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                       { return r.kind == "connect"; },
                                       withinMs))
        << "the unit saw the probe";
    EXPECT_EQ (ORV::test::tcpConnectAttempts() - attemptsBefore, 1) << "the stream came: one probe, answered";
    EXPECT_TRUE (static_cast<bool> (state()[IDs::CONNECTION]));

    // The unit goes away: no stream, no HTTP port. Nothing else opens a connection meanwhile;
    // the scheduler stays still, so that the kick it is allowed from now on does not come yet.
    ASSERT_EQ (p.knobBatchProcessor.isRequestInFlight(), false);
    p.stopTimer();
    p.lastKickMs.store (1);
    const auto attemptsAtLoss = ORV::test::tcpConnectAttempts();
    unit->stop();

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! streamConnected(); },
                            3000 + withinMs));
    EXPECT_EQ (state()[IDs::UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");

    // The probes run on the connection pool; their result comes back to the message thread.
    ASSERT_TRUE (pumpUntil ([&]
                            { return static_cast<bool> (state()[IDs::DEVICE_FINDER_SEARCHING]); },
                            withinMs));
    EXPECT_EQ (ORV::test::tcpConnectAttempts() - attemptsAtLoss, 3);
    EXPECT_FALSE (static_cast<bool> (state()[IDs::CONNECTION]));
    EXPECT_EQ (p.lastKickMs.load(), 0);
    EXPECT_EQ (state()[IDs::DEVICE_IP].toString(), "127.0.0.2") << "the address stays";
}

// A bypass release, or an address cleared, leaves the stream on purpose: the processor neither
// probes nor starts searching.
TEST_F (UnitStream, StreamLeftOnPurposeIsNotSearchedFor)
{
    for (const bool byBypass : { true, false })
    {
        SCOPED_TRACE (byBypass ? "bypass" : "address cleared");
        ASSERT_TRUE (pumpUntil ([&]
                                { return streamConnected(); },
                                withinMs));

        if (byBypass)
        {
            p.applyBypassChange (true);
        }
        else
        {
            state().setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
            state().setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);
        }

        ASSERT_TRUE (pumpUntil ([&]
                                { return ! streamConnected(); },
                                withinMs));
        EXPECT_EQ (state()[IDs::UDP_CONNECTION_REASON].toString(), "Receiver stopped");
        EXPECT_FALSE (static_cast<bool> (state()[IDs::DEVICE_FINDER_SEARCHING]));

        // Back to the unit for the next round.
        p.applyBypassChange (false);
        state().setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
        state().setProperty (IDs::DEVICE_PORT, unit->streamPort(), nullptr);
    }
}
} // namespace
