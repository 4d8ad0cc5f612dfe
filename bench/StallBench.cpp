// stall: how long the message thread is held while the instances on one unit lose it. Sixteen
// instances (as in a large session) are connected to one simulated unit, which is then switched
// off: it stops, and its address answers nothing, so connection attempts time out rather than
// being refused. A 10 ms timer on the message thread stands for the host's windows; the longest
// gap between two of its ticks, from the loss until every instance searches and 10 s beyond, is
// the figure. The unit then comes back, and the same is measured until every instance streams
// again. The unit sits on 10.77.0.2 (HTTP on port 80): run inside the test network namespace.

#include "bench/BenchRegistry.h"
#include "bench/BenchSupport.h"

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/support/AddressOutage.h"
#include "tools/simunit/SimulatedUnit.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using ORV::bench::connectedTo;
using ORV::bench::nowMs;
namespace IDs = ORV::IDs;

constexpr double aimMs = 100.0;

bool searching (ORV::PluginProcessor& p)
{
    const auto& state = p.apvts.state;
    return ! static_cast<bool> (state[IDs::CONNECTION]) && static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]);
}

/** The calling thread's time on a CPU and time spent waiting for one, in milliseconds. */
struct SchedulerTimes
{
    double running = 0.0, waiting = 0.0;

    static SchedulerTimes now()
    {
        std::ifstream file ("/proc/thread-self/schedstat");
        double runningNs = 0.0, waitingNs = 0.0;
        file >> runningNs >> waitingNs;
        return { runningNs / 1.0e6, waitingNs / 1.0e6 };
    }
};

/** The stand-in for the host's windows: a 10 ms timer on the message thread that notes the
    longest time between two of its ticks (with how much of it the thread ran, and waited for a
    CPU on a busy machine), and the time spent in gaps of more than 100 ms. */
struct Ticker : public juce::Timer
{
    Ticker() { startTimer (10); }
    ~Ticker() override { stopTimer(); }

    void restart()
    {
        last = nowMs();
        lastTimes = SchedulerTimes::now();
        longest = 0.0;
        held = 0.0;
        longestTimes = {};
    }

    void timerCallback() override
    {
        const auto now = nowMs();
        const auto times = SchedulerTimes::now();
        const auto gap = now - last;

        if (gap > longest)
        {
            longest = gap;
            longestTimes = { times.running - lastTimes.running, times.waiting - lastTimes.waiting };
        }

        if (gap > aimMs)
            held += gap;

        last = now;
        lastTimes = times;
    }

    double last = nowMs();
    SchedulerTimes lastTimes = SchedulerTimes::now();
    double longest = 0.0;
    SchedulerTimes longestTimes;
    double held = 0.0;
};

template <typename Condition>
bool all (std::vector<std::unique_ptr<ORV::PluginProcessor>>& instances, Condition condition)
{
    return std::all_of (instances.begin(), instances.end(), [&] (auto& p)
                        { return condition (*p); });
}

int run (const std::vector<std::string>& args)
{
    int count = 16;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i] == "--instances")
            count = std::max (1, std::stoi (args[i + 1]));

    const juce::String address ("10.77.0.2");

    auto config = ORV::bench::discoverableUnit (address);
    config.announceIntervalMs = 250; // several instances find units by their announcements
    ORV::sim::SimulatedUnit unit (config);

    if (! unit.start())
    {
        std::printf ("stall: the simulated unit cannot start: %s (run inside the test network namespace)\n", unit.lastError().c_str());
        return 1;
    }

    std::vector<std::unique_ptr<ORV::PluginProcessor>> instances;

    for (int i = 0; i < count; ++i)
    {
        // As after the user opened each instance's editor once (which needs no screen here):
        // connection attempts are allowed from then on.
        auto& p = *instances.emplace_back (std::make_unique<ORV::PluginProcessor>());
        p.editorCreated.store (true);
    }

    if (! ORV::bench::pumpUntil ([&]
                                 { return all (instances, [&] (auto& p)
                                               { return connectedTo (p, address); }); },
                                 120000))
    {
        std::printf ("stall: the %d instances did not all connect\n", count);
        return 1;
    }

    // The machine's own share: the longest gap while the instances stream undisturbed.
    Ticker ticker;
    ORV::bench::pumpFor (500);
    ticker.restart();
    ORV::bench::pumpFor (5000);
    const auto quietLongest = ticker.longest;
    ticker.restart();

    // Switched off: no stream, no answer to anything, connection attempts time out.
    const auto lost = nowMs();
    unit.stop();
    std::optional<ORV::test::AddressOutage> outage;
    outage.emplace (address);

    if (! outage->isActive())
    {
        std::printf ("stall: cannot take %s off the network: %s\n", address.toRawUTF8(), outage->failure().toRawUTF8());
        return 1;
    }

    // Taking the address off runs a program, whose start holds this thread for a moment: the
    // window begins after it (the stream's silence is noticed only 3000 ms after the loss).
    ticker.restart();

    const bool allSearching = ORV::bench::pumpUntil ([&]
                                                     { return all (instances, searching); },
                                                     180000);
    const auto searchingAfter = nowMs() - lost;
    ORV::bench::pumpFor (10000);
    const auto lossLongest = ticker.longest;
    const auto lossLongestTimes = ticker.longestTimes;
    const auto lossHeld = ticker.held;
    const auto lossWindow = nowMs() - lost;

    // Switched on again (the window begins once the address is back, as above).
    const auto back = nowMs();
    outage.reset();
    ticker.restart();
    bool started = false;

    for (int attempt = 0; attempt < 50 && ! (started = unit.start()); ++attempt)
        ORV::bench::pumpFor (20);

    const bool allBack = started
                         && ORV::bench::pumpUntil ([&]
                                                   { return all (instances, [&] (auto& p)
                                                                 { return connectedTo (p, address); }); },
                                                   120000);
    const auto backAfter = nowMs() - back;
    const auto returnLongest = ticker.longest;

    std::printf ("stall: %d instances on one unit at %s that is switched off and on again\n", count, address.toRawUTF8());
    std::printf ("  streaming undisturbed for 5000 ms: longest gap of a 10 ms message-thread timer %.0f ms\n", quietLongest);
    std::printf ("  switched off: every instance searching after %.0f ms%s\n", searchingAfter, allSearching ? "" : " (NOT ALL)");
    std::printf ("  in the %.0f ms from the loss: longest gap %.0f ms (the thread ran %.0f ms of it and waited %.0f ms for a CPU), %.0f ms in gaps over %.0f ms\n",
                 lossWindow,
                 lossLongest,
                 lossLongestTimes.running,
                 lossLongestTimes.waiting,
                 lossHeld,
                 aimMs);
    std::printf ("  switched on: every instance streaming again after %.0f ms%s; longest gap meanwhile %.0f ms\n",
                 backAfter,
                 allBack ? "" : " (NOT ALL)",
                 returnLongest);

    const bool met = allSearching && lossLongest < aimMs;
    std::printf ("SUMMARY|stall, %d instances on a unit that vanishes: longest gap of a 10 ms message-thread timer|%.0f ms (undisturbed %.0f ms)|< %.0f ms|%s\n",
                 count,
                 lossLongest,
                 quietLongest,
                 aimMs,
                 met ? "met" : "MISSED");

    instances.clear();
    unit.stop();
    return met && allBack ? 0 : 1;
}

const ORV::bench::Registration registration { "stall",
                                              "the message thread's longest pause while 16 instances lose a unit that is switched off, and while it returns ([--instances N])",
                                              run };
} // namespace
