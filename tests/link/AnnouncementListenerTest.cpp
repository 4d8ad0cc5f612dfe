// Listening on port 50004: who counts as a sender, and what bounds the listening whatever the
// network sends.

#include "link/AnnouncementListener.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/tools/UdpEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <thread>

namespace
{
using ORV::AnnouncementListener;
using ORV::test::Stopwatch;
using ORV::test::udpSocketsBoundTo;
using ORV::test::unit::UdpEndpoint;

constexpr int port = AnnouncementListener::announcementPort;

const std::function<bool()> never = []
{ return false; };

/** Starts a listening of the given time on another thread and returns once its socket is bound. */
std::future<juce::StringArray> startListening (int milliseconds, std::function<bool()> shouldStop = never)
{
    const auto boundBefore = udpSocketsBoundTo (port);
    auto result = std::async (std::launch::async, [=]
                              { return AnnouncementListener::listen (milliseconds, shouldStop); });

    const Stopwatch watch;

    while (udpSocketsBoundTo (port) <= boundBefore && watch.elapsedMs() < 5000)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    return result;
}

void announceFrom (const std::string& address, const std::string& text = "VELMORC")
{
    UdpEndpoint sender (address, 0);
    ASSERT_TRUE (sender.isOpen()) << sender.error();
    ASSERT_TRUE (sender.sendTo ("127.0.0.1", port, text));
}

TEST (AnnouncementListener, KeepsEachSenderOnceInTheOrderFirstHeard)
{
    auto listening = startListening (2000);

    announceFrom ("127.0.0.5");
    announceFrom ("127.0.0.4", ""); // an empty datagram is no announcement
    announceFrom ("127.0.0.3");
    announceFrom ("127.0.0.5");
    announceFrom ("127.0.0.6", std::string (4000, 'x')); // read in part, still counts
    announceFrom ("127.0.0.3");

    EXPECT_EQ (listening.get(), juce::StringArray ({ "127.0.0.5", "127.0.0.3", "127.0.0.6" }));
}

TEST (AnnouncementListener, KeepsAtMostMaxSendersTheFirstHeard)
{
    auto listening = startListening (2000);
    juce::StringArray expected;

    for (int i = 1; i <= AnnouncementListener::maxSenders + 8; ++i)
    {
        const auto address = "127.0.1." + std::to_string (i);
        announceFrom (address);
        announceFrom (address);

        if (i <= AnnouncementListener::maxSenders)
            expected.add (address);
    }

    EXPECT_EQ (listening.get(), expected);
}

TEST (AnnouncementListener, PortThatCannotBeBoundGivesNothingAtOnce)
{
    UdpEndpoint holder ("0.0.0.0", port); // bound without reuse
    ASSERT_TRUE (holder.isOpen()) << holder.error();

    const Stopwatch watch;
    EXPECT_TRUE (AnnouncementListener::listen (30000, never).isEmpty());
    EXPECT_LT (watch.elapsedMs(), 5000) << "no waiting for the listening time";
}

// The stop check ends any listening within a wait slice; the longest time an int can give does
// not wrap into a deadline that has already passed; a negative time listens not at all.
TEST (AnnouncementListener, StopCheckEndsListeningAndNoTimeWrapsItsDeadline)
{
    for (const int milliseconds : { INT_MAX, 600000 })
    {
        SCOPED_TRACE (milliseconds);
        std::atomic<bool> stop { false };
        auto listening = startListening (milliseconds, [&]
                                         { return stop.load(); });

        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_EQ (listening.wait_for (std::chrono::seconds (0)), std::future_status::timeout) << "still listening";

        stop = true;
        ASSERT_EQ (listening.wait_for (std::chrono::seconds (5)), std::future_status::ready);
        EXPECT_TRUE (listening.get().isEmpty());
    }

    const Stopwatch watch;
    EXPECT_TRUE (AnnouncementListener::listen (-1000, never).isEmpty());
    EXPECT_LT (watch.elapsedMs(), 1000);
}

TEST (AnnouncementListener, FloodOfDatagramsDoesNotHoldTheListeningPastItsTime)
{
    std::atomic<bool> flooding { true };
    std::thread flood ([&]
                       {
                           UdpEndpoint sender ("127.0.0.7", 0);
                           while (flooding.load())
                               sender.sendTo ("127.0.0.1", port, "VELMORC"); });

    const Stopwatch watch;
    auto listening = startListening (500);
    const auto ready = listening.wait_for (std::chrono::seconds (10));
    flooding = false;
    flood.join();

    ASSERT_EQ (ready, std::future_status::ready);
    EXPECT_EQ (listening.get(), juce::StringArray ({ "127.0.0.7" }));
}
} // namespace
