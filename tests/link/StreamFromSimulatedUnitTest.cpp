// The receiver against the simulated unit's own state stream: its datagrams cut into texts that
// parse, its silence noticed, its move to another port followed.

#include "core/Identifiers.h"
#include "link/UDPReceiver.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using ORV::UDPReceiver;
using namespace ORV::test;
namespace IDs = ORV::IDs;

constexpr int withinMs = 5000;

class StreamFromSimulatedUnit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV::sim::UnitConfig config;
        config.address = "127.0.0.2";
        config.httpPort = 0;
        config.streamIntervalMs = 20;
        config.streamPort = port;
        unit = std::make_unique<ORV::sim::SimulatedUnit> (config);
        ASSERT_TRUE (unit->start()) << unit->lastError();
        unit->setStreamTarget ("127.0.0.1");

        // The receiver takes its unit and port from the tree, so these two properties point it at
        // the unit. SetUp fails unless UDP_CONNECTED turns true within the bound.
        state().setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
        state().setProperty (IDs::DEVICE_PORT, port, nullptr);
        ASSERT_TRUE (pumpUntil ([this]
                                { return connected(); },
                                withinMs));
    }

    // The receiver goes before the unit. The owner's tree is a member, so it outlives both.
    void TearDown() override
    {
        receiver.reset();
        unit.reset();
    }

    juce::ValueTree& state() { return owner.apvts.state; }
    bool connected() { return state()[IDs::UDP_CONNECTED]; }

    // juce::JSON::parse gives a void var for an empty or unparsable text, and indexing a void var
    // gives void again.
    juce::var parsed (const juce::Identifier& property)
    {
        return juce::JSON::parse (state()[property].toString());
    }

    /** Item `item` of control `index` in the stored knobs text, or void. */
    juce::var knobItem (int index, int item)
    {
        // The guards turn a missing array or an index past either size into a void result rather
        // than an out-of-range read.
        const auto knobs = parsed (IDs::UDP_JSON_DATA_KNOBS)["knobs"];

        if (! knobs.isArray() || index >= knobs.size() || ! knobs[index].isArray() || item >= knobs[index].size())
            return {};

        return knobs[index][item];
    }

    // The members are built in declaration order, so the port and the clock exist before the
    // receiver that uses them. The clock starts at 50000 and moves only when a test adds to it, so
    // a heartbeat timeout happens only when a test asks for one.
    const int port = freeUdpPort();
    std::atomic<juce::uint32> now { 50000 };
    StateOwner owner;
    std::unique_ptr<UDPReceiver> receiver = std::make_unique<UDPReceiver> (owner.apvts, [this]
                                                                           { return now.load(); });
    std::unique_ptr<ORV::sim::SimulatedUnit> unit;
};

TEST_F (StreamFromSimulatedUnit, TextsParseAndFollowTheUnitsControls)
{
    unit->turnKnob (3, 127.0, true);
    unit->setCompression (12);

    // The knob's value, its item 4 and the compression may arrive in separate datagrams, so the
    // wait lasts until all three show.
    ASSERT_TRUE (pumpUntil ([this]
                            { return static_cast<double> (knobItem (3, 0)) == 127.0
                                     && static_cast<bool> (knobItem (3, 4))
                                     && static_cast<int> (parsed (IDs::UDP_JSON_DATA_COMP)["comp"]) == 12; },
                            withinMs));

    // Each stored text must be an object with exactly one property: 14 knob entries in one, the
    // compression value in the other.
    const auto knobs = parsed (IDs::UDP_JSON_DATA_KNOBS);
    ASSERT_TRUE (knobs.getDynamicObject() != nullptr);
    EXPECT_EQ (knobs.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (knobs["knobs"].size(), 14);

    const auto comp = parsed (IDs::UDP_JSON_DATA_COMP);
    ASSERT_TRUE (comp.getDynamicObject() != nullptr);
    EXPECT_EQ (comp.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (state()[IDs::UDP_CONNECTION_REASON].toString(), "Receiving data");
}

TEST_F (StreamFromSimulatedUnit, SilenceIsNoticedAndTheReturnOfTheStreamToo)
{
    unit->setFault (ORV::sim::Fault::stopStream);

    // A datagram still on its way would restart the silence: wait until five stream periods pass
    // without one.
    auto accepted = receiver->getStatistics().acceptedDatagrams;
    // The loop runs at most 20 rounds of 100 ms, each five 20 ms stream periods. It stops at the
    // first round in which the accepted count does not grow.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        pumpFor (100);
        const auto later = receiver->getStatistics().acceptedDatagrams;

        if (later == accepted)
            break;

        accepted = later;
    }

    // This check fails if all 20 rounds still saw datagrams arriving.
    ASSERT_EQ (receiver->getStatistics().acceptedDatagrams, accepted);
    // Moving the receiver's clock 1 ms past heartbeatTimeoutMs makes the timeout fall due with no
    // real waiting.
    now += UDPReceiver::heartbeatTimeoutMs + 1;
    ASSERT_TRUE (pumpUntil ([this]
                            { return ! connected(); },
                            withinMs));
    EXPECT_EQ (state()[IDs::UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");

    unit->setFault (ORV::sim::Fault::none);
    ASSERT_TRUE (pumpUntil ([this]
                            { return connected(); },
                            withinMs));
    EXPECT_EQ (state()[IDs::UDP_CONNECTION_REASON].toString(), "Receiving data");
}

TEST_F (StreamFromSimulatedUnit, MalformedDatagramsStillKeepTheStreamAlive)
{
    unit->turnKnob (1, 42.0, false);
    ASSERT_TRUE (pumpUntil ([this]
                            { return static_cast<double> (knobItem (1, 0)) == 42.0; },
                            withinMs));

    unit->setFault (ORV::sim::Fault::malformedStream);

    // The clock runs on while malformed datagrams arrive: they still count as the unit's.
    for (int step = 0; step < 5; ++step)
    {
        // Each step moves the clock 2 s, 10 s over five steps. Waiting for more than two new
        // datagrams makes sure some arrived after the jump. The drain lets their posted updates
        // land before connected() is read.
        now += 2000;
        const auto accepted = receiver->getStatistics().acceptedDatagrams;
        ASSERT_TRUE (pumpUntil ([&]
                                { return receiver->getStatistics().acceptedDatagrams > accepted + 2; },
                                withinMs));
        ASSERT_TRUE (drainMessageQueue());
        EXPECT_TRUE (connected());
    }

    // A new knob value coming through after the fault clears shows that parsing works again.
    unit->setFault (ORV::sim::Fault::none);
    unit->turnKnob (1, 43.0, false);
    ASSERT_TRUE (pumpUntil ([this]
                            { return static_cast<double> (knobItem (1, 0)) == 43.0; },
                            withinMs));
}

TEST_F (StreamFromSimulatedUnit, StreamMovedToAnotherPortIsFollowed)
{
    const int nextPort = freeUdpPort();
    ASSERT_NE (nextPort, port);

    // The unit moves first and the tree follows. The thread named for the old port must then go
    // away, which shows the receiver has let go of that socket.
    unit->setStreamPort (nextPort);
    state().setProperty (IDs::DEVICE_PORT, nextPort, nullptr);
    EXPECT_TRUE (threadCountBecomes ("UDP Hub :" + std::to_string (port), 0));

    unit->turnKnob (5, 200.0, false);
    ASSERT_TRUE (pumpUntil ([this]
                            { return static_cast<double> (knobItem (5, 0)) == 200.0; },
                            withinMs));
    EXPECT_TRUE (connected());
}
} // namespace
