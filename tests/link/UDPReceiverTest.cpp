/*
 * Tests UDPReceiver, which listens through the shared UdpStreamHub on the port named by
 * DEVICE_PORT and accepts datagrams only from the dotted-quad DEVICE_IP. It cuts each datagram
 * into a knobs text and a comp text and writes them, with UDP_CONNECTED and a reason, to the
 * parameter tree on the message thread. ReceiverFixture pairs a receiver, whose millisecond clock
 * the test controls, with a RecordingListener probe on the same hub port: deliver waits until the
 * probe has the datagram, and drainMessageQueue then runs the writes the receiver posted. A port
 * counts as held while a hub thread named "UDP Hub :<port>" exists and the port cannot be bound.
 * Moving the clock drives the heartbeat timeout, and table cases cover splitting, address checks
 * and wrap of the 32-bit counter.
 */
#include "link/UDPReceiver.h"

#include "core/Identifiers.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using ORV::UDPReceiver;
using ORV::UdpStreamHub;
using namespace ORV::test;
namespace IDs = ORV::IDs;

// An upper bound for waits, not a time any test expects to need.
constexpr int withinMs = 5000;

// The sample datagram and the two texts its split should give: the knobs half is closed with "}",
// and the comp half is reopened with "{".
const std::string sampleDatagram = "{\"knobs\":[[10,0,0,0,false],[128,0,0,0,true]], \"comp\":7}";
const std::string sampleKnobs = "{\"knobs\":[[10,0,0,0,false],[128,0,0,0,true]]}";
const std::string sampleComp = "{\"comp\":7}";

// Each value gives a different datagram, so the tree shows which datagram was written last.
std::string datagramWithValue (int value, int comp = 0)
{
    return "{\"knobs\":[[" + std::to_string (value) + ",0,0,0,false]], \"comp\":" + std::to_string (comp) + "}";
}

// The knobs text the split should produce from datagramWithValue with the same value.
std::string knobsWithValue (int value)
{
    return "{\"knobs\":[[" + std::to_string (value) + ",0,0,0,false]]}";
}

/** Records every property change of a tree, in order. */
class PropertyLog : public juce::ValueTree::Listener
{
public:
    // A listener on a ValueTree also hears property changes of its child nodes. So the log
    // includes those too.
    explicit PropertyLog (juce::ValueTree& treeToWatch)
        : tree (treeToWatch)
    {
        tree.addListener (this);
    }
    ~PropertyLog() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override
    {
        names.add (property.toString());
        // Stores the value as it was when the change happened, in step with names.
        values.add (node[property].toString());
    }

    int count (const juce::Identifier& property) const
    {
        int n = 0;
        for (const auto& name : names)
            n += name == property.toString() ? 1 : 0;
        return n;
    }

    juce::StringArray names;
    juce::StringArray values;

private:
    // Held by reference: the log must be destroyed before the tree object it listens to.
    juce::ValueTree& tree;
};

/** A processor's state with a receiver on a test clock, and a probe listener on the same port.
    The probe is registered after the receiver, so once the probe has a datagram the receiver
    has handled it too. */
class ReceiverFixture
{
public:
    // The receiver reads its time through this lambda, so the test thread can move the clock while
    // the hub's worker reads it. The atomic must outlive the fixture.
    explicit ReceiverFixture (std::atomic<juce::uint32>& clockToUse)
        : receiver (std::make_unique<UDPReceiver> (owner.apvts, [&clockToUse]
                                                   { return clockToUse.load(); }))
    {
    }

    // Members die in reverse order, which would destroy the probe while the hub can still call it.
    // So the probe is unregistered here, after the receiver is gone.
    ~ReceiverFixture()
    {
        receiver.reset();

        if (probePort != 0)
            hub->removeListener (probePort, &probe);
    }

    juce::ValueTree& state() { return owner.apvts.state; }

    /** Points the receiver at a unit and port and waits until the port is bound. */
    bool listen (int port, const juce::String& unitAddress)
    {
        // The address is set before the port, so the receiver never sees the port paired with an
        // old address.
        state().setProperty (IDs::DEVICE_IP, unitAddress, nullptr);
        state().setProperty (IDs::DEVICE_PORT, port, nullptr);
        return attachProbe (port);
    }

    // A probe on the same port shares the hub's worker for that port. Its next tick shows that the
    // worker is running.
    bool attachProbe (int port)
    {
        // Keeps the probe on at most one port.
        if (probePort != 0)
            hub->removeListener (probePort, &probe);

        probePort = port;
        hub->addListener (port, &probe);
        return probe.waitForTicks (probe.tickCount() + 1, withinMs);
    }

    /** Sends until the probe has the datagram; the receiver has then handled it as well. */
    bool deliver (const LoopbackSender& from, const std::string& bytes)
    {
        // Converted the same way the hub converts datagrams, so bytes above 0x7F and zero bytes
        // compare equal with what the probe records.
        const auto expected = utf8Of (UdpStreamHub::textFromDatagram (bytes.data(), bytes.size()));

        // UDP may drop a datagram, so up to five sends are tried, with 1000 ms each. The receiver
        // may therefore get the same datagram more than once.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            const auto before = probe.packets().size();
            const auto arrived = [&] (const std::vector<RecordingListener::Packet>& packets)
            {
                // Only packets recorded since this attempt began, from this sender, count. An
                // earlier identical datagram, or one sent by the other address, cannot satisfy the
                // wait.
                for (auto i = before; i < packets.size(); ++i)
                    if (packets[i].utf8 == expected && packets[i].sender == from.address())
                        return true;

                return false;
            };

            if (from.send (probePort, bytes) && probe.waitForPackets (arrived, 1000))
                return true;
        }

        return false;
    }

    /** Waits until the worker has ticked every listener at least twice more. */
    bool waitForTicks() { return probe.waitForTicks (probe.tickCount() + 2, withinMs); }

    // The tree texts are turned into UTF-8 bytes to compare with std::string expectations.
    std::string knobs() { return utf8Of (state()[IDs::UDP_JSON_DATA_KNOBS].toString()); }
    std::string comp() { return utf8Of (state()[IDs::UDP_JSON_DATA_COMP].toString()); }
    std::string reason() { return state()[IDs::UDP_CONNECTION_REASON].toString().toStdString(); }
    // A missing property reads as false.
    bool connected() { return state()[IDs::UDP_CONNECTED]; }

    // Declared first so that the receiver, built in the initialiser list, gets an existing apvts.
    StateOwner owner;
    std::unique_ptr<UDPReceiver> receiver;
    // All live SharedResourcePointers share one hub, so this is the hub the receiver registers
    // with.
    juce::SharedResourcePointer<UdpStreamHub> hub;
    RecordingListener probe;
    // 0 means the probe is registered on no port.
    int probePort = 0;
};

class UDPReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // freeUdpPort returns -1 when it finds no port.
        ASSERT_GT (port, 0);
        ASSERT_TRUE (unit.isOpen());
        ASSERT_TRUE (stranger.isOpen());
    }

    // Matches the name the hub gives each port's worker thread.
    std::string threadName (int p) const { return "UDP Hub :" + std::to_string (p); }

    /** Whether the port's worker goes away once a probe that was certainly running leaves it,
        i.e. no receiver holds the port. */
    bool nobodyElseHolds (int p)
    {
        // Registering a listener makes the hub run a worker for the port. After the listener's
        // first tick and its removal, the thread ends and the port is freed only if no receiver is
        // registered there.
        RecordingListener cycle;
        f.hub->addListener (p, &cycle);
        const auto ran = cycle.waitForTicks (1, withinMs);
        f.hub->removeListener (p, &cycle);
        return ran && threadCountBecomes (threadName (p), 0) && portIsFree (p);
    }

    std::atomic<juce::uint32> now { 100000 };
    // Declared after now, because the fixture's clock lambda refers to it.
    ReceiverFixture f { now };
    const int port = freeUdpPort();
    // Matches the address the tests store as DEVICE_IP. The stranger's address is a second unit,
    // or a sender to drop.
    LoopbackSender unit { "127.0.0.2" };
    LoopbackSender stranger { "127.0.0.3" };
};

//==============================================================================
TEST_F (UDPReceiverTest, ConstructionMarksRootNotOverriddenAndJoinsNoPort)
{
    // The constructor writes MANUAL_OVERRIDE = false, but UDP_CONNECTED only appears once a stream
    // has started.
    EXPECT_TRUE (f.state().hasProperty (IDs::MANUAL_OVERRIDE));
    EXPECT_FALSE (static_cast<bool> (f.state()[IDs::MANUAL_OVERRIDE]));
    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_CONNECTED));

    f.state().setProperty (IDs::DEVICE_PORT, port, nullptr);
    // A port without a unit address does not make the receiver join.
    EXPECT_TRUE (nobodyElseHolds (port)) << "no address yet";

    f.state().setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    // With both set, the receiver joins, so exactly one worker runs for the port.
    EXPECT_TRUE (threadCountBecomes (threadName (port), 1));
}

TEST_F (UDPReceiverTest, AcceptedDatagramIsCutIntoBothTextsBeforeTheStreamCountsAsConnected)
{
    // The log starts before listen, so it also records the test's own DEVICE_IP and DEVICE_PORT
    // writes. Those are filtered out below.
    PropertyLog log (f.state());
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, sampleDatagram));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));

    EXPECT_EQ (f.knobs(), sampleKnobs);
    EXPECT_EQ (f.comp(), sampleComp);
    EXPECT_EQ (f.reason(), "Receiving data");

    // Both texts must be written before UDP_CONNECTED and the reason. A listener that reacts to
    // the connection then finds the data already in the tree.
    const juce::StringArray expectedOrder { IDs::UDP_JSON_DATA_KNOBS.toString(), IDs::UDP_JSON_DATA_COMP.toString(), IDs::UDP_CONNECTED.toString(), IDs::UDP_CONNECTION_REASON.toString() };
    juce::StringArray streamWrites;
    for (const auto& name : log.names)
        if (expectedOrder.contains (name))
            streamWrites.add (name);

    EXPECT_EQ (streamWrites, expectedOrder);
}

TEST_F (UDPReceiverTest, RepeatedIdenticalDatagramChangesNothing)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, sampleDatagram));
    // The first datagram's writes are finished before the log starts.
    ASSERT_TRUE (drainMessageQueue());

    PropertyLog log (f.state());
    // The knobs text of an identical datagram equals the stored one, and ValueTree notifies only
    // on a real change. Only the value-5 datagram shows up, as one write.
    ASSERT_TRUE (f.deliver (unit, sampleDatagram));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (5)));
    ASSERT_TRUE (drainMessageQueue());

    EXPECT_EQ (log.count (IDs::UDP_JSON_DATA_KNOBS), 1);
    EXPECT_EQ (f.knobs(), knobsWithValue (5));
    // The stream was already connected, so UDP_CONNECTED is not written again.
    EXPECT_EQ (log.count (IDs::UDP_CONNECTED), 0);
}

TEST_F (UDPReceiverTest, DatagramsFromOtherSendersAreDropped)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (stranger, sampleDatagram));
    ASSERT_TRUE (drainMessageQueue());

    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_JSON_DATA_KNOBS));
    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_CONNECTED));

    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    // Sent after the unit's datagram. If the stranger's value 2 were taken, it would replace value
    // 1.
    ASSERT_TRUE (f.deliver (stranger, datagramWithValue (2)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (f.knobs(), knobsWithValue (1));
    EXPECT_TRUE (f.connected());
}

TEST_F (UDPReceiverTest, DatagramWithoutTheCutKeepsTheStreamAliveButStoresNothing)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    // "knobs":[] has no "]]," to cut at. The datagram still counts as a sign of life, but no text
    // is stored.
    ASSERT_TRUE (f.deliver (unit, "{\"knobs\":[], \"comp\":1}"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));
    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_JSON_DATA_KNOBS));
    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_JSON_DATA_COMP));
}

TEST_F (UDPReceiverTest, AddressChangeAloneKeepsThePortAndDropsTheOldUnitsQueuedTexts)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, sampleDatagram));

    // The old unit's texts are queued for the message thread; the address changes first.
    f.state().setProperty (IDs::DEVICE_IP, "127.0.0.3", nullptr);
    ASSERT_TRUE (drainMessageQueue());

    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_JSON_DATA_KNOBS));
    // Only the address changed, so the same single worker keeps the port.
    EXPECT_TRUE (threadCountBecomes (threadName (port), 1));

    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (f.deliver (stranger, datagramWithValue (2)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (f.knobs(), knobsWithValue (2));
}

TEST_F (UDPReceiverTest, DeviceIpOfAChildNodeLeavesTheRegistrationAlone)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));

    // The child node's type is also named DEVICE_IP. Only the root's property selects the unit.
    juce::ValueTree entry (IDs::DEVICE_IP);
    f.state().getOrCreateChildWithName (IDs::DEVICE_IP_LIST, nullptr).appendChild (entry, nullptr);
    entry.setProperty (IDs::DEVICE_IP, "127.0.0.3", nullptr);

    ASSERT_TRUE (f.deliver (unit, sampleDatagram));
    ASSERT_TRUE (f.deliver (stranger, datagramWithValue (9)));
    ASSERT_TRUE (drainMessageQueue());
    // The stranger's value 9 was dropped, so the registration still accepts only 127.0.0.2.
    EXPECT_EQ (f.knobs(), sampleKnobs);
    EXPECT_TRUE (threadCountBecomes (threadName (port), 1));
}

TEST_F (UDPReceiverTest, ClearingThePortLeavesItAndReportsStoppedOnlyWhenConnected)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));

    {
        PropertyLog log (f.state());
        // Port 0 leaves the port. The receiver never connected, so it writes no status.
        f.state().setProperty (IDs::DEVICE_PORT, 0, nullptr);
        ASSERT_TRUE (drainMessageQueue());
        EXPECT_EQ (log.count (IDs::UDP_CONNECTED), 0) << "never connected, so nothing to report";
        EXPECT_EQ (log.count (IDs::UDP_CONNECTION_REASON), 0);
    }

    // Each of these leaves the port; a connected stream then reports why.
    const std::vector<std::pair<juce::Identifier, juce::var>> clearings {
        { IDs::DEVICE_IP, "" },
        { IDs::DEVICE_IP, "255.255.255.255" },
        { IDs::DEVICE_PORT, -1 },
    };

    for (const auto& [key, value] : clearings)
    {
        SCOPED_TRACE (key.toString() + " = '" + value.toString() + "'");
        // The previous round may have cleared the address, so it is restored before listening
        // again.
        f.state().setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
        ASSERT_TRUE (f.listen (port, "127.0.0.2"));
        // The value grows each round, so each round's datagram differs from the one before and
        // changes the tree.
        ASSERT_TRUE (f.deliver (unit, datagramWithValue (static_cast<int> (f.probe.packets().size()))));
        ASSERT_TRUE (pumpUntil ([&]
                                { return f.connected(); },
                                withinMs));

        // The probe leaves first, so only the receiver's registration could keep the worker alive.
        // A worker count of 0 then shows that the receiver left.
        f.hub->removeListener (port, &f.probe);
        f.probePort = 0;
        f.state().setProperty (key, value, nullptr);

        EXPECT_TRUE (threadCountBecomes (threadName (port), 0));
        EXPECT_TRUE (portIsFree (port));
        ASSERT_TRUE (pumpUntil ([&]
                                { return ! f.connected(); },
                                withinMs));
        // An empty address, the broadcast address and a negative port all count as stopping the
        // receiver.
        EXPECT_EQ (f.reason(), "Receiver stopped");
    }
}

TEST_F (UDPReceiverTest, MovingToAnotherPortWritesNoStatusAndFollowsTheStream)
{
    const int nextPort = freeUdpPort();
    // The first port is not bound yet when the second is picked, so both picks could give the same
    // port.
    ASSERT_NE (nextPort, port);

    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));

    // Logs only from the move onwards: a move must not rewrite UDP_CONNECTED.
    PropertyLog log (f.state());
    f.hub->removeListener (port, &f.probe);
    f.probePort = 0;
    f.state().setProperty (IDs::DEVICE_PORT, nextPort, nullptr);

    EXPECT_TRUE (threadCountBecomes (threadName (port), 0));
    // The receiver moves: the old port's worker ends, and one starts for the new port.
    EXPECT_TRUE (threadCountBecomes (threadName (nextPort), 1));
    EXPECT_TRUE (portIsFree (port));

    ASSERT_TRUE (f.attachProbe (nextPort));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (2)));
    ASSERT_TRUE (drainMessageQueue());

    EXPECT_EQ (f.knobs(), knobsWithValue (2));
    EXPECT_EQ (log.count (IDs::UDP_CONNECTED), 0);
    EXPECT_TRUE (f.connected());
}

// Another socket holds the new port without address reuse, so nothing can arrive there: once the
// heartbeat has run out the stream counts as lost, as on a port that is bound but silent.
TEST_F (UDPReceiverTest, StreamMovedToAPortThatCannotBeBoundIsLostAfterTheHeartbeat)
{
    const int heldPort = freeUdpPort();
    // The blocker holds the port without address reuse, so the hub's bind fails.
    PortBlocker blocker (heldPort);
    ASSERT_TRUE (blocker.isHolding());

    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));

    f.state().setProperty (IDs::DEVICE_PORT, heldPort, nullptr);
    // The hub still runs a worker for the port although the bind failed.
    EXPECT_TRUE (threadCountBecomes (threadName (heldPort), 1));

    // Equal to the timeout still counts as alive (see Heartbeat), so one more millisecond is
    // needed.
    now += UDPReceiver::heartbeatTimeoutMs + 1;
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! f.connected(); },
                            withinMs));
    EXPECT_EQ (f.reason(), "Heartbeat timeout");
}

TEST_F (UDPReceiverTest, StreamThatStopsComesBackOnANewPort)
{
    const int nextPort = freeUdpPort();
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));

    now += UDPReceiver::heartbeatTimeoutMs + 1;
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! f.connected(); },
                            withinMs));
    EXPECT_EQ (f.reason(), "Heartbeat timeout");

    // The unit announces a new stream port; the old one stays silent.
    f.state().setProperty (IDs::DEVICE_PORT, nextPort, nullptr);
    ASSERT_TRUE (f.attachProbe (nextPort));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (2)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));
    // A datagram after a timeout marks the stream as connected again, with a new reason.
    EXPECT_EQ (f.reason(), "Receiving data");
    EXPECT_EQ (f.knobs(), knobsWithValue (2));
}

TEST_F (UDPReceiverTest, TwoReceiversOnOnePortKeepTheirOwnUnitAndHeartbeat)
{
    // Each receiver has its own clock, so the test can time out one without the other.
    std::atomic<juce::uint32> otherNow { 5000 };
    ReceiverFixture other (otherNow);

    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (other.listen (port, "127.0.0.3"));
    // Two receivers on one port share one worker.
    EXPECT_TRUE (threadCountBecomes (threadName (port), 1));

    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (other.deliver (stranger, datagramWithValue (2)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected() && other.connected(); },
                            withinMs));

    EXPECT_EQ (f.knobs(), knobsWithValue (1));
    EXPECT_EQ (other.knobs(), knobsWithValue (2));

    // Only the second clock moves, so only the second stream may time out.
    otherNow += UDPReceiver::heartbeatTimeoutMs + 1;
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! other.connected(); },
                            withinMs));
    // Ensures the first receiver has been ticked since the second timed out, and that anything it
    // posted has run, before its status is checked.
    ASSERT_TRUE (f.waitForTicks());
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_TRUE (f.connected());

    // Destroying one receiver leaves the worker in place for the other.
    other.receiver.reset();
    EXPECT_TRUE (threadCountBecomes (threadName (port), 1));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (3)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (f.knobs(), knobsWithValue (3));
}

TEST_F (UDPReceiverTest, ReplacedTreeGetsTheLaterTexts)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (drainMessageQueue());

    auto oldTree = f.state();
    // replaceState points apvts.state at a copy. oldTree still refers to the earlier tree.
    f.owner.apvts.replaceState (oldTree.createCopy());
    ASSERT_NE (f.state(), oldTree);

    ASSERT_TRUE (f.deliver (unit, datagramWithValue (2)));
    ASSERT_TRUE (drainMessageQueue());

    // Later texts go to the new tree. The old tree keeps value 1, and the port stays joined.
    EXPECT_EQ (f.knobs(), knobsWithValue (2));
    EXPECT_EQ (utf8Of (oldTree[IDs::UDP_JSON_DATA_KNOBS].toString()), knobsWithValue (1));
    EXPECT_TRUE (threadCountBecomes (threadName (port), 1));
}

TEST_F (UDPReceiverTest, DestroyedReceiverLeavesItsPortAndItsQueuedClosuresDoNothing)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, sampleDatagram));

    // Texts and status are queued, not yet run.
    f.hub->removeListener (port, &f.probe);
    f.probePort = 0;
    f.receiver.reset();

    EXPECT_TRUE (threadCountBecomes (threadName (port), 0));
    EXPECT_TRUE (portIsFree (port));

    // Running the queued closures after the receiver is gone must not write anything to the tree,
    // which is still alive.
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_JSON_DATA_KNOBS));
    EXPECT_FALSE (f.state().hasProperty (IDs::UDP_CONNECTED));
}

TEST_F (UDPReceiverTest, FloodFromTheUnitQueuesOneHandOverWithTheNewestTexts)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (0)));
    ASSERT_TRUE (drainMessageQueue());

    PropertyLog log (f.state());
    // Statistics are compared as differences, because earlier datagrams are already counted.
    const auto before = f.receiver->getStatistics();
    const auto probedBefore = f.probe.packets().size();

    // The message thread does not run while the flood arrives.
    for (int i = 1; i <= 3000; ++i)
        unit.send (port, datagramWithValue (i));

    // Sent last, so its value must be the one that ends up in the tree.
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (99999)));
    const auto after = f.receiver->getStatistics();
    ASSERT_TRUE (drainMessageQueue());

    // Every datagram the worker read was accepted, yet only one hand-over waited in the queue.
    EXPECT_EQ (after.acceptedDatagrams - before.acceptedDatagrams, f.probe.packets().size() - probedBefore);
    EXPECT_GT (after.acceptedDatagrams - before.acceptedDatagrams, 1u);
    EXPECT_EQ (after.postedHandOvers - before.postedHandOvers, 1u);
    EXPECT_EQ (log.count (IDs::UDP_JSON_DATA_KNOBS), 1);
    EXPECT_EQ (f.knobs(), knobsWithValue (99999));
    // The newest datagram's comp was 0, the default of datagramWithValue.
    EXPECT_EQ (f.comp(), "{\"comp\":0}");
}

TEST_F (UDPReceiverTest, StrangersFloodingThePortDoNotReachTheTree)
{
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));

    // The loop is not paced, so some of these datagrams may be lost. The test needs only that some
    // reach the port.
    for (int i = 0; i < 2000; ++i)
        stranger.send (port, datagramWithValue (i));

    ASSERT_TRUE (f.deliver (unit, datagramWithValue (7777)));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (f.knobs(), knobsWithValue (7777));

    size_t fromUnit = 0;
    for (const auto& packet : f.probe.packets())
        fromUnit += packet.sender == "127.0.0.2" ? 1u : 0u;

    // The probe saw stranger datagrams, yet the receiver accepted exactly as many as the unit
    // sent.
    EXPECT_GT (f.probe.packets().size(), fromUnit);
    EXPECT_EQ (f.receiver->getStatistics().acceptedDatagrams, fromUnit);
}

//==============================================================================
struct HeartbeatCase
{
    const char* name;
    // The clock value at which the stream starts.
    juce::uint32 start;
};

void PrintTo (const HeartbeatCase& c, std::ostream* os)
{
    *os << c.name;
}

class Heartbeat : public UDPReceiverTest
    , public ::testing::WithParamInterface<HeartbeatCase>
{
};

TEST_P (Heartbeat, TimesOutOnlyAfterMoreThan3000Ms)
{
    // Set before listening, so the first datagram's arrival is stamped at the start value.
    now = GetParam().start;
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (1)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));

    // Datagrams every 2900 ms keep the stream.
    for (int i = 2; i < 5; ++i)
    {
        // Each 2900 ms step stays under the 3000 ms timeout. Waiting for ticks makes the receiver
        // check against the moved clock before the next datagram resets it.
        now += 2900;
        ASSERT_TRUE (f.waitForTicks());
        ASSERT_TRUE (f.deliver (unit, datagramWithValue (i)));
    }

    // Exactly 3000 ms of silence is still alive.
    now += UDPReceiver::heartbeatTimeoutMs;
    ASSERT_TRUE (f.waitForTicks());
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_TRUE (f.connected());
    EXPECT_EQ (f.reason(), "Receiving data");

    // Silence is now 3001 ms, strictly more than the timeout.
    now += 1;
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! f.connected(); },
                            withinMs));
    EXPECT_EQ (f.reason(), "Heartbeat timeout");

    // A datagram after the timeout restores the stream.
    ASSERT_TRUE (f.deliver (unit, datagramWithValue (5)));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));
    EXPECT_EQ (f.reason(), "Receiving data");
}

// Starting 4000 ms before the 32-bit counter wraps, the counter wraps between two datagrams;
// starting 9000 ms before, it wraps within the final silence.
INSTANTIATE_TEST_SUITE_P (UDPReceiver,
                          Heartbeat,
                          ::testing::Values (HeartbeatCase { "midRange", 100000u },
                                             HeartbeatCase { "keptAcrossTheCounterWrap", 0xFFFFFFFFu - 4000u },
                                             HeartbeatCase { "silenceAcrossTheCounterWrap", 0xFFFFFFFFu - 9000u },
                                             HeartbeatCase { "atZero", 0u }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

// This test has no injected clock, so the receiver runs on real time and the test lasts about
// three seconds.
TEST (UDPReceiverRealClock, HeartbeatFailsAfterThreeSecondsOfSilence)
{
    const int port = freeUdpPort();
    StateOwner owner;
    UDPReceiver receiver (owner.apvts);
    auto& state = owner.apvts.state;
    LoopbackSender unit ("127.0.0.2");

    juce::SharedResourcePointer<UdpStreamHub> hub;
    RecordingListener probe;
    state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    state.setProperty (IDs::DEVICE_PORT, port, nullptr);
    hub->addListener (port, &probe);
    ASSERT_TRUE (probe.waitForTicks (1, withinMs));

    ASSERT_TRUE (unit.send (port, sampleDatagram));
    ASSERT_TRUE (probe.waitForPackets ([] (const auto& p)
                                       { return ! p.empty(); },
                                       withinMs));
    // Taken only after the probe saw the datagram. The receiver saw it earlier, so the measured
    // silence is never longer than the real one.
    const auto sentAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&]
                            { return static_cast<bool> (state[IDs::UDP_CONNECTED]); },
                            withinMs));

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! static_cast<bool> (state[IDs::UDP_CONNECTED]); },
                            10000));
    // 2950 rather than 3000 allows about 50 ms of timer slack.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - sentAt, 2950.0);
    EXPECT_EQ (state[IDs::UDP_CONNECTION_REASON].toString(), "Heartbeat timeout");

    // Unregistered before the probe goes out of scope.
    hub->removeListener (port, &probe);
}

//==============================================================================
struct SplitCase
{
    const char* name;
    std::string datagram;
    // Whether splitDatagram should find a "]]," cut. If not, the two text fields are unused.
    bool cut;
    std::string knobs, comp;
};

void PrintTo (const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class DatagramSplit : public UDPReceiverTest
    , public ::testing::WithParamInterface<SplitCase>
{
};

TEST_P (DatagramSplit, CutsAtTheFirstClosingBracketsAndComma)
{
    const auto& c = GetParam();
    // The same conversion the hub applies before listeners get the text.
    const auto text = UdpStreamHub::textFromDatagram (c.datagram.data(), c.datagram.size());

    UDPReceiver::SplitTexts texts;
    // splitDatagram reports whether it found the cut, and fills texts only then.
    ASSERT_EQ (UDPReceiver::splitDatagram (text, texts), c.cut);

    if (c.cut)
    {
        EXPECT_EQ (utf8Of (texts.knobs), c.knobs);
        EXPECT_EQ (utf8Of (texts.comp), c.comp);
    }

    // The same datagram over the network ends in the tree.
    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, c.datagram));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));
    ASSERT_TRUE (drainMessageQueue());

    EXPECT_EQ (f.state().hasProperty (IDs::UDP_JSON_DATA_KNOBS), c.cut);
    EXPECT_EQ (f.knobs(), c.cut ? c.knobs : std::string());
    EXPECT_EQ (f.comp(), c.cut ? c.comp : std::string());
}

// Keeps embedded zero bytes, dropping only the literal's final terminator. A std::string built
// from a const char* would stop at the first zero.
template <size_t size>
std::string raw (const char (&bytes)[size])
{
    return std::string (bytes, size - 1);
}

std::string sixtyCharacters()
{
    // 60 characters whose first "]]," stands at position 46.
    std::string knobsPart = "{\"knobs\":[[";
    // The prefix has 11 characters, so 35 digits are added to reach 46.
    knobsPart += std::string (46 - knobsPart.size(), '1');
    auto datagram = knobsPart + "]], \"comp\":12}";
    return datagram;
}

// The knobs text is everything up to and including "]]", followed by "}". The comp text is "{"
// followed by what comes after the comma and the one character after it, whatever that character
// is. With the cut at 46, knobs is characters 0 to 47 plus "}", and comp is "{" plus characters
// from 50 on. A zero byte ends the text, and each byte above 0x7F is one character, so it takes
// two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P (
    UDPReceiver,
    DatagramSplit,
    ::testing::Values (
        SplitCase { "unitLayout", "{\"knobs\":[[1,2,3,4,5]], \"comp\":7}", true, "{\"knobs\":[[1,2,3,4,5]]}", "{\"comp\":7}" },
        SplitCase { "exampleOfSixtyCharacters", sixtyCharacters(), true, sixtyCharacters().substr (0, 48) + "}", "{" + sixtyCharacters().substr (50) },
        SplitCase { "firstOfTwoCuts", "{\"knobs\":[[1]], \"x\":[[2]], \"comp\":3}", true, "{\"knobs\":[[1]]}", "{\"x\":[[2]], \"comp\":3}" },
        SplitCase { "endsRightAfterTheBlank", "{\"knobs\":[[1]], ", true, "{\"knobs\":[[1]]}", "{" },
        SplitCase { "endsRightAfterTheComma", "{\"knobs\":[[1]],", true, "{\"knobs\":[[1]]}", "{" },
        SplitCase { "noBlankLosesACharacter", "{\"knobs\":[[1]],\"comp\":7}", true, "{\"knobs\":[[1]]}", "{comp\":7}" },
        SplitCase { "latin1BytesKeptAsCharacters", "{\"k\xE9\":[[\xFF]], \"c\xF6mp\":1}", true, "{\"k\xC3\xA9\":[[\xC3\xBF]]}", "{\"c\xC3\xB6mp\":1}" },
        SplitCase { "highByteInPlaceOfTheBlankIsOneCharacter", "{\"knobs\":[[1]],\xE9\"comp\":2}", true, "{\"knobs\":[[1]]}", "{\"comp\":2}" },
        SplitCase { "zeroByteEndsTheText", raw ("{\"knobs\":[[1]], \"comp\":2}\0]], junk"), true, "{\"knobs\":[[1]]}", "{\"comp\":2}" },
        SplitCase { "cutHiddenBehindZeroByte", raw ("{\"knobs\"\0:[[1]], \"comp\":2}"), false, "", "" },
        SplitCase { "noCut", "{\"knobs\":[1,2], \"comp\":2}", false, "", "" },
        SplitCase { "garbage", "\x01\x02\x7F\x80 not json at all", false, "", "" }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

// 65507 bytes is the largest UDP payload over IPv4.
TEST_F (UDPReceiverTest, LargestDatagramIsCutAtItsEnd)
{
    std::string datagram = "{\"knobs\":[[";
    // The fill leaves room for 13 of the 14 characters of the tail: 11 + 65483 + 14 = 65508.
    // Resizing to 65507 then drops the final "}".
    datagram += std::string (65507 - datagram.size() - 13, '7');
    datagram += "]], \"comp\":99}";
    datagram.resize (65507);
    const auto cutAt = datagram.find ("]],");
    ASSERT_NE (cutAt, std::string::npos);

    ASSERT_TRUE (f.listen (port, "127.0.0.2"));
    ASSERT_TRUE (f.deliver (unit, datagram));
    ASSERT_TRUE (pumpUntil ([&]
                            { return f.connected(); },
                            withinMs));
    ASSERT_TRUE (drainMessageQueue());

    // Same rule as the table: through "]]" plus "}", and "{" plus everything past the comma and
    // the blank. The comp text therefore has no closing brace here.
    EXPECT_EQ (f.knobs(), datagram.substr (0, cutAt + 2) + "}");
    EXPECT_EQ (f.comp(), "{" + datagram.substr (cutAt + 4));
}

//==============================================================================
struct AddressCase
{
    const char* text;
    bool joins;
};

void PrintTo (const AddressCase& c, std::ostream* os)
{
    *os << "'" << c.text << "'";
}

class UnitAddress : public UDPReceiverTest
    , public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P (UnitAddress, OnlyDottedQuadAddressesJoinThePort)
{
    const auto& c = GetParam();
    // The port is set first, so the address decides on its own whether the receiver joins.
    f.state().setProperty (IDs::DEVICE_PORT, port, nullptr);
    f.state().setProperty (IDs::DEVICE_IP, juce::String::fromUTF8 (c.text), nullptr);

    if (c.joins)
        EXPECT_TRUE (threadCountBecomes (threadName (port), 1));
    else
        EXPECT_TRUE (nobodyElseHolds (port));
}

// Only four decimal parts from 0 to 255 without leading zeros join. The wildcard and broadcast
// addresses are excluded, but a last octet of 255 elsewhere is accepted.
INSTANTIATE_TEST_SUITE_P (UDPReceiver,
                          UnitAddress,
                          ::testing::Values (AddressCase { "127.0.0.2", true },
                                             AddressCase { "10.77.0.2", true },
                                             AddressCase { "192.168.1.255", true },
                                             AddressCase { "0.0.0.0", false },
                                             AddressCase { "255.255.255.255", false },
                                             AddressCase { "127.0.0.02", false },
                                             AddressCase { "127.0.0.256", false },
                                             AddressCase { "127.0.0", false },
                                             AddressCase { "127.0.0.2.5", false },
                                             AddressCase { "127.1", false },
                                             AddressCase { "0x7f.0.0.1", false },
                                             AddressCase { " 127.0.0.2", false },
                                             AddressCase { "127.0.0.2 ", false },
                                             AddressCase { "localhost", false },
                                             AddressCase { "::1", false },
                                             AddressCase { "127.0.0.\xC3\xA9", false },
                                             AddressCase { "", false }),
                          [] (const auto& testCase)
                          {
                              // Named by index, because the address texts contain characters gtest
                              // does not allow in test names.
                              return "case" + std::to_string (testCase.index);
                          });
} // namespace
