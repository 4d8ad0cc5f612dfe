/*
 * Exercises the shared UDP receiver hub only through addListener and removeListener, and judges it
 * from outside. It checks worker threads counted by a per-port name, whether the port is bound,
 * and the packets and ticks a RecordingListener records. The fixture takes the hub through a
 * SharedResourcePointer, picks a free port and opens a loopback sender on 127.0.0.2. Tests wait
 * for a first tick or resend until a datagram arrives before trusting a send, then remove
 * listeners and expect the worker and the bind to go. Parameterised cases compare the static
 * byte-to-text conversion with what a real datagram delivers.
 */
#include "link/UdpStreamHub.h"
#include "tests/link/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

namespace
{
using ORV::UdpStreamHub;
using namespace ORV::test;

// Upper bound in milliseconds for every wait on workers and listeners in these tests.
constexpr int boundWithinMs = 5000;

class UdpStreamHubTest : public ::testing::Test
{
protected:
    // Asserting here fails the test before its body runs if no free port was found or the sender
    // did not open.
    void SetUp() override
    {
        ASSERT_GT (port, 0);
        ASSERT_TRUE (unit.isOpen());
    }

    // Workers are named after their port, so counting threads with this name is how the tests see
    // whether a worker for the fixture's port exists.
    std::string threadName() const { return "UDP Hub :" + std::to_string (port); }

    static bool hasText (const std::vector<RecordingListener::Packet>& packets, const std::string& text)
    {
        for (const auto& packet : packets)
            if (packet.utf8 == text)
                return true;

        return false;
    }

    /** Sends again until the listener has the text: datagrams sent while the port is not bound
        are lost. */
    bool sendUntilReceived (const LoopbackSender& from, RecordingListener& listener, const std::string& text)
    {
        // Fifty attempts with a 100 ms wait each give about 5 s, matching boundWithinMs; each
        // attempt sends again, so the listener may hold duplicates and callers only test for
        // presence.
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            from.send (port, text);

            if (listener.waitForPackets ([&] (const auto& packets)
                                         { return hasText (packets, text); },
                                         100))
                return true;
        }

        return false;
    }

    // SharedResourcePointer hands the same hub instance to all pointers alive at the same time.
    juce::SharedResourcePointer<UdpStreamHub> hub;
    const int port = freeUdpPort();
    LoopbackSender unit { "127.0.0.2" };
};

TEST_F (UdpStreamHubTest, ListenersOfOnePortShareOneWorkerUntilTheLastLeaves)
{
    RecordingListener first, second;
    hub->addListener (port, &first);
    hub->addListener (port, &second);

    EXPECT_TRUE (threadCountBecomes (threadName(), 1));
    ASSERT_TRUE (first.waitForTicks (1, boundWithinMs));
    ASSERT_TRUE (second.waitForTicks (1, boundWithinMs));
    EXPECT_FALSE (portIsFree (port));

    // A tick alone does not prove the bind, since a worker on a blocked port ticks too, so the
    // portIsFree check above confirms it before sending.
    ASSERT_TRUE (unit.send (port, "one"));
    ASSERT_TRUE (first.waitForPackets ([] (const auto& p)
                                       { return ! p.empty(); },
                                       boundWithinMs));
    ASSERT_TRUE (second.waitForPackets ([] (const auto& p)
                                        { return ! p.empty(); },
                                        boundWithinMs));
    EXPECT_EQ (first.packets().front().sender, "127.0.0.2");
    EXPECT_EQ (first.packets().front().utf8, "one");
    EXPECT_EQ (second.packets().front().utf8, "one");

    hub->removeListener (port, &first);
    EXPECT_TRUE (threadCountBecomes (threadName(), 1));

    ASSERT_TRUE (unit.send (port, "two"));
    ASSERT_TRUE (second.waitForPackets ([] (const auto& p)
                                        { return p.size() == 2; },
                                        boundWithinMs));
    // The removed listener keeps its single packet: it gets nothing after removeListener returns.
    EXPECT_EQ (first.packets().size(), 1u);

    const auto ticksAfterRemoval = first.tickCount();
    // Waiting for two more ticks on the remaining listener means at least one whole tick falls
    // after the removal, during which the removed one must not tick.
    ASSERT_TRUE (second.waitForTicks (second.tickCount() + 2, boundWithinMs));
    EXPECT_EQ (first.tickCount(), ticksAfterRemoval);

    hub->removeListener (port, &second);
    EXPECT_TRUE (threadCountBecomes (threadName(), 0));
    EXPECT_TRUE (portIsFree (port));

    // Callbacks come from the port's worker thread, never the message thread.
    EXPECT_FALSE (first.calledOnMessageThread());
    EXPECT_FALSE (second.calledOnMessageThread());
}

TEST_F (UdpStreamHubTest, ListenerAddedTwiceIsHeldOnce)
{
    RecordingListener listener;
    hub->addListener (port, &listener);
    hub->addListener (port, &listener);
    ASSERT_TRUE (listener.waitForTicks (1, boundWithinMs));

    ASSERT_TRUE (unit.send (port, "x"));
    ASSERT_TRUE (unit.send (port, "y"));
    ASSERT_TRUE (listener.waitForPackets ([] (const auto& p)
                                          { return hasText (p, "y"); },
                                          boundWithinMs));
    // Exactly two packets, not four, shows the second add did not register the listener again; one
    // removal then stops the worker.
    EXPECT_EQ (listener.packets().size(), 2u);

    hub->removeListener (port, &listener);
    EXPECT_TRUE (threadCountBecomes (threadName(), 0));
    EXPECT_TRUE (portIsFree (port));
}

TEST_F (UdpStreamHubTest, RemovingWhatIsNotRegisteredChangesNothing)
{
    RecordingListener registered, stranger;

    // Removing from a port with no listeners must not start a worker.
    hub->removeListener (port, &registered);
    EXPECT_TRUE (threadCountBecomes (threadName(), 0));

    hub->addListener (port, &registered);
    hub->removeListener (port, &stranger);
    // A different port is a different key, so this leaves the registration on the fixture's port
    // untouched.
    hub->removeListener (port + 1, &registered);

    EXPECT_TRUE (threadCountBecomes (threadName(), 1));
    // No tick was awaited after the add, so the port may not be bound yet; resending covers that.
    EXPECT_TRUE (sendUntilReceived (unit, registered, "still here"));
    EXPECT_EQ (stranger.tickCount(), 0);

    hub->removeListener (port, &registered);
}

TEST_F (UdpStreamHubTest, PortHeldElsewhereTicksUntilItIsBoundThenAboutEveryHundredMilliseconds)
{
    PortBlocker blocker (port);
    ASSERT_TRUE (blocker.isHolding());

    RecordingListener listener;
    hub->addListener (port, &listener);

    // While another socket holds the port without address reuse the worker keeps retrying, and
    // keeps ticking, so that a receiver's heartbeat sees that nothing arrives.
    EXPECT_TRUE (listener.waitForTicks (3, boundWithinMs));
    // The retries happen inside the one worker rather than by starting new threads.
    EXPECT_TRUE (threadCountBecomes (threadName(), 1));

    blocker.release();
    ASSERT_TRUE (sendUntilReceived (unit, listener, "bound at last"));

    // Without datagrams every tick follows a full wait, so five more ticks take at least four
    // waits: the worker neither spins nor stalls.
    const auto startTicks = listener.tickCount();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (listener.waitForTicks (startTicks + 5, boundWithinMs));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    // Five ticks after the start span at least four full intervals; the 20 ms allows for timer
    // granularity, so a 100 ms interval needs at least 380 ms.
    EXPECT_GE (elapsed, 4 * UdpStreamHub::tickIntervalMs - 20);

    hub->removeListener (port, &listener);
}

TEST_F (UdpStreamHubTest, SocketErrorLeadsToReopenWithListenersKept)
{
    RecordingListener listener;
    hub->addListener (port, &listener);
    ASSERT_TRUE (listener.waitForTicks (1, boundWithinMs));
    ASSERT_TRUE (sendUntilReceived (unit, listener, "before"));

    // The hub runs in this process, so its bound socket can be found among this process's
    // descriptors.
    const int fd = findUdpSocketBoundTo (port);
    ASSERT_GE (fd, 0);

    // Shutting the socket down from outside makes the worker's wait report an error.
    const auto errorAt = juce::Time::getMillisecondCounterHiRes();
    ::shutdown (fd, SHUT_RDWR);

    ASSERT_TRUE (sendUntilReceived (unit, listener, "after"));
    // The worker waits at least reopenDelayMs, less 20 ms slack, before binding again.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - errorAt, UdpStreamHub::reopenDelayMs - 20);
    // The reopen happens within the same worker: still exactly one thread.
    EXPECT_TRUE (threadCountBecomes (threadName(), 1));

    const auto ticks = listener.tickCount();
    EXPECT_TRUE (listener.waitForTicks (ticks + 2, boundWithinMs));

    hub->removeListener (port, &listener);
    EXPECT_TRUE (portIsFree (port));
}

TEST_F (UdpStreamHubTest, LargestDatagramIsDeliveredWhole)
{
    RecordingListener listener;
    hub->addListener (port, &listener);
    ASSERT_TRUE (listener.waitForTicks (1, boundWithinMs));

    // The largest payload an IPv4 UDP datagram can carry.
    std::string big (65507, 'a');
    // A different last byte makes any truncation show in the comparison.
    big.back() = 'z';
    ASSERT_TRUE (unit.send (port, big));
    ASSERT_TRUE (listener.waitForPackets ([] (const auto& p)
                                          { return ! p.empty(); },
                                          boundWithinMs));
    EXPECT_EQ (listener.packets().front().utf8, big);

    hub->removeListener (port, &listener);
}

TEST_F (UdpStreamHubTest, DestroyingTheHubStopsEveryWorker)
{
    const int otherPort = freeUdpPort();
    // A hub owned by this test, separate from the shared one, so destroying it leaves the
    // fixture's hub alone.
    auto ownHub = std::make_unique<UdpStreamHub>();
    RecordingListener first, second;

    ownHub->addListener (port, &first);
    ownHub->addListener (otherPort, &second);
    ASSERT_TRUE (first.waitForTicks (1, boundWithinMs));
    ASSERT_TRUE (second.waitForTicks (1, boundWithinMs));

    ownHub.reset();

    const auto ticksFirst = first.tickCount();
    const auto ticksSecond = second.tickCount();
    EXPECT_TRUE (threadCountBecomes (threadName(), 0));
    EXPECT_TRUE (threadCountBecomes ("UDP Hub :" + std::to_string (otherPort), 0));
    EXPECT_TRUE (portIsFree (port));
    EXPECT_TRUE (portIsFree (otherPort));
    // Counts read right after reset still match after the threads are gone, so no listener ticked
    // once the hub was destroyed.
    EXPECT_EQ (first.tickCount(), ticksFirst);
    EXPECT_EQ (second.tickCount(), ticksSecond);
}

TEST_F (UdpStreamHubTest, UnbindablePortGetsAWorkerThatStillTicks)
{
    RecordingListener listener;
    // 70000 is above the largest port number 65535, so the bind never succeeds, yet a worker is
    // still named and ticks.
    hub->addListener (70000, &listener);

    EXPECT_TRUE (threadCountBecomes ("UDP Hub :70000", 1));
    EXPECT_TRUE (listener.waitForTicks (2, boundWithinMs));

    hub->removeListener (70000, &listener);
    EXPECT_TRUE (threadCountBecomes ("UDP Hub :70000", 0));
}

TEST_F (UdpStreamHubTest, HostileFloodNeitherStopsNorCorruptsTheWorker)
{
    RecordingListener listener;
    hub->addListener (port, &listener);
    ASSERT_TRUE (listener.waitForTicks (1, boundWithinMs));

    std::vector<std::unique_ptr<LoopbackSender>> peers;
    for (int i = 3; i < 7; ++i)
        peers.push_back (std::make_unique<LoopbackSender> ("127.0.0." + std::to_string (i)));

    // The fixed seed makes the flood's sizes and bytes the same on every run.
    std::mt19937 random (1234);
    std::uniform_int_distribution<int> size (0, 3000), byte (0, 255);

    for (int i = 0; i < 4000; ++i)
    {
        // Sizes from 0 to 3000 include zero-length datagrams, which deliver nothing.
        std::string junk (static_cast<size_t> (size (random)), '\0');
        for (auto& c : junk)
            c = static_cast<char> (byte (random));

        peers[static_cast<size_t> (i) % peers.size()]->send (port, junk);
    }

    // Some flood datagrams can be lost, so the marker is resent until it arrives; its arrival
    // shows the worker still runs.
    ASSERT_TRUE (sendUntilReceived (unit, listener, "still alive"));

    for (const auto& packet : listener.packets())
    {
        // Every text is valid UTF-8 of at most one character per datagram byte.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (packet.utf8.data(), static_cast<int> (packet.utf8.size())));
        // Each datagram byte yields at most one character, and no junk datagram exceeds 3000
        // bytes.
        EXPECT_LE (juce::String::fromUTF8 (packet.utf8.data(), static_cast<int> (packet.utf8.size())).length(), 3000);
        // Text stops at the first zero byte, as the cutAtFirstZero case shows, so no NUL can
        // remain.
        EXPECT_EQ (packet.utf8.find ('\0'), std::string::npos);
    }

    hub->removeListener (port, &listener);
}

TEST_F (UdpStreamHubTest, ListenersComeAndGoWhileDatagramsArrive)
{
    RecordingListener anchor;
    hub->addListener (port, &anchor);
    ASSERT_TRUE (anchor.waitForTicks (1, boundWithinMs));

    std::atomic<bool> flooding { true };
    // The flood keeps the worker delivering while this thread adds and removes listeners on the
    // same port.
    std::thread flood ([&]
                       {
                           LoopbackSender peer ("127.0.0.5");
                           while (flooding)
                               peer.send (port, "{\"knobs\":[[1,0,0,0,false]], \"comp\":3}"); });

    for (int round = 0; round < 50; ++round)
    {
        RecordingListener transient;
        hub->addListener (port, &transient);
        // The result is ignored: the transient listener may be removed before its first tick.
        transient.waitForTicks (1, 200);
        hub->removeListener (port, &transient);

        const auto packetsAfterRemoval = transient.packets().size();
        const auto ticksAfterRemoval = transient.tickCount();
        // Once the anchor ticks again the worker has run past the removal, and the transient
        // listener must have received nothing more.
        ASSERT_TRUE (anchor.waitForTicks (anchor.tickCount() + 1, boundWithinMs));
        EXPECT_EQ (transient.packets().size(), packetsAfterRemoval);
        EXPECT_EQ (transient.tickCount(), ticksAfterRemoval);
    }

    flooding = false;
    flood.join();

    // Only the anchor remains, so exactly one worker should be left.
    EXPECT_TRUE (threadCountBecomes (threadName(), 1));
    hub->removeListener (port, &anchor);
    EXPECT_TRUE (threadCountBecomes (threadName(), 0));
}

//==============================================================================
struct DatagramCase
{
    // Used both as the test-name suffix and by PrintTo.
    const char* name;
    // Raw datagram contents, which may hold zero bytes, hence the explicit lengths below.
    std::string bytes;
    bool delivered; // a zero-length datagram delivers nothing
    std::string utf8; // the text the listeners get
};

// gtest prints a failing case by its name through this instead of dumping its bytes.
void PrintTo (const DatagramCase& c, std::ostream* os)
{
    *os << c.name;
}

// Deriving from the fixture gives each case its own port, hub reference and sender.
class DatagramText : public UdpStreamHubTest
    , public ::testing::WithParamInterface<DatagramCase>
{
};

TEST_P (DatagramText, ConvertsBytesOneCharacterEach)
{
    const auto& c = GetParam();

    // The static conversion is checked without the network; a zero-length datagram is expected to
    // convert to empty text.
    const auto direct = UdpStreamHub::textFromDatagram (c.bytes.data(), c.bytes.size());
    EXPECT_EQ (utf8Of (direct), c.delivered ? c.utf8 : std::string());

    RecordingListener listener;
    hub->addListener (port, &listener);
    ASSERT_TRUE (listener.waitForTicks (1, boundWithinMs));

    ASSERT_TRUE (unit.send (port, c.bytes));
    // The trailing marker shows the case's datagram was handled: one packet in all means the case
    // itself delivered nothing.
    ASSERT_TRUE (unit.send (port, "end"));
    ASSERT_TRUE (listener.waitForPackets ([] (const auto& p)
                                          { return hasText (p, "end"); },
                                          boundWithinMs));

    const auto packets = listener.packets();
    ASSERT_EQ (packets.size(), c.delivered ? 2u : 1u);

    if (c.delivered)
    {
        EXPECT_EQ (packets.front().utf8, c.utf8);
        EXPECT_EQ (packets.front().sender, "127.0.0.2");
    }

    hub->removeListener (port, &listener);
}

INSTANTIATE_TEST_SUITE_P (
    UdpStreamHub,
    DatagramText,
    ::testing::Values (
        DatagramCase { "ascii", "{\"comp\":7}", true, "{\"comp\":7}" },
        DatagramCase { "cutAtFirstZero", std::string ("AB\0CD", 5), true, "AB" },
        DatagramCase { "latin1Byte", "\xE9", true, "\xC3\xA9" },
        DatagramCase { "highestAndLowestHighBytes", "a\x80\xFFz", true, "a\xC2\x80\xC3\xBFz" },
        DatagramCase { "invalidUtf8Sequence", "\xC3(\xA0\xA1", true, "\xC3\x83(\xC2\xA0\xC2\xA1" },
        DatagramCase { "leadingZeroGivesEmptyText", std::string ("\0abc", 4), true, "" },
        DatagramCase { "zeroLengthDeliversNothing", "", false, "" }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

//==============================================================================
// The tests' ports. A port found free and then left unbound until the code under test binds it
// could meanwhile be taken by a test sender's automatic bind (to port 0), and the hub could then
// never bind it. With the automatic range narrowed to one port in this test's own namespace, a
// port taken from that range is exactly the one the next automatic bind gets.
TEST (TestPorts, FreePortIsNeverTheNextAutomaticBind)
{
    // The current range is saved so it can be written back afterwards.
    const auto range = automaticPortRange();
    const auto write = [] (int low, int high)
    {
        // Writing this per-namespace file needs permission; where it fails or is not taken up, the
        // test skips.
        std::ofstream file ("/proc/sys/net/ipv4/ip_local_port_range");
        file << low << " " << high;
        file.close();
        // Reading back confirms the kernel accepted the new range.
        return ! file.fail() && automaticPortRange() == std::make_pair (low, high);
    };

    // With the range set to 40000 alone, the next automatic bind can only get port 40000.
    if (! write (40000, 40000))
        GTEST_SKIP() << "this namespace's automatic port range cannot be changed";

    const int port = freeUdpPort();
    LoopbackSender sender ("127.0.0.2");
    const bool freeAfterTheSender = portIsFree (port);
    // The range is restored before the assertions so a failing ASSERT cannot leave it narrowed.
    write (range.first, range.second);

    ASSERT_TRUE (sender.isOpen());
    // freeUdpPort must not hand out 40000, since the sender's automatic bind takes it, and the
    // port it did return must stay free after the sender opens.
    EXPECT_NE (port, 40000);
    EXPECT_TRUE (freeAfterTheSender);
}
} // namespace
