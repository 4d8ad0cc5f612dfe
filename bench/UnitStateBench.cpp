// The unit's state stream through a whole processor: from a datagram's arrival on the stream port
// to the parameter value the host is told about (the processor's parameter, after the receiver,
// the tree and the JSON application), at a steady rate, with the CPU it costs.

#include "bench/BenchRegistry.h"
#include "bench/BenchSupport.h"

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "link/UDPReceiver.h"
#include "tools/simunit/FreePort.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

namespace
{
using namespace ORV::bench;
namespace IDs = ORV::IDs;

constexpr int residues = 1000;

/** The value of "Low Boost" in datagram number sequence: a quarter step more each time, so that
    1000 datagrams in a row carry 1000 different values. */
float lowBoostOf (long long sequence)
{
    return static_cast<float> (sequence % residues) * 0.25f;
}

/** A datagram as the unit sends it: fourteen elements, then "comp". */
std::string unitDatagram (long long sequence)
{
    std::string text = "{\"knobs\":[[0,0,0,0,0]";
    char value[32];
    std::snprintf (value, sizeof (value), "%.2f", static_cast<double> (lowBoostOf (sequence)));
    text += std::string (",[") + value + ",0,0,0,0]";

    for (int index = 2; index < 14; ++index)
        text += ",[" + std::to_string (index * 10) + ",0,0,0,0]";

    return text + "], \"comp\":" + std::to_string (sequence % 20) + "}";
}

/** The host's side: when it was told each new value of one parameter. */
struct HostView : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (index == watchedIndex)
            told.push_back ({ juce::Time::getMillisecondCounterHiRes(), value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    struct Told
    {
        double atMs;
        float normalised;
    };

    int watchedIndex = -1;
    std::vector<Told> told;
};

int runRate (double perSecond, double seconds)
{
    const int port = ORV::sim::freeUdpPort();
    const int sender = openSender ("127.0.0.2");

    if (port <= 0 || sender < 0)
    {
        std::cerr << "cannot open loopback sockets (run inside a network namespace with lo up)\n";
        return 1;
    }

    ORV::PluginProcessor processor;
    auto* lowBoost = processor.apvts.getParameter ("1");
    HostView host;
    host.watchedIndex = lowBoost->getParameterIndex();
    processor.addListener (&host);

    auto& state = processor.apvts.state;
    state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    state.setProperty (IDs::DEVICE_PORT, port, nullptr);

    // Until the stream flows and the first text has ended the pull phase.
    long long sequence = 0;
    const bool flowing = pumpUntil ([&]
                                    {
                                        sendTo (sender, port, unitDatagram (++sequence));
                                        pumpFor (5);
                                        return static_cast<bool> (state[IDs::UDP_CONNECTED]) && ! static_cast<bool> (state[IDs::PLUGIN_INIT]); },
                                    5000);

    if (! flowing)
    {
        std::cerr << "the stream did not reach the processor\n";
        processor.removeListener (&host);
        ::close (sender);
        return 1;
    }

    pumpFor (200);

    // The processor's cost without datagrams (its timers, the hub's ticks), measured the same way.
    const auto idleCpuStart = processCpuSeconds();
    const auto idleWallStart = juce::Time::getMillisecondCounterHiRes();
    pumpFor (2000.0);
    const auto idleShare = (processCpuSeconds() - idleCpuStart) / ((juce::Time::getMillisecondCounterHiRes() - idleWallStart) / 1000.0);

    host.told.clear();

    const auto count = static_cast<int> (perSecond * seconds);
    const auto intervalMs = 1000.0 / perSecond;
    const auto first = sequence + 1;
    std::vector<double> sentAt (static_cast<size_t> (count), 0.0);
    std::atomic<bool> done { false };
    double senderCpu = 0.0;

    const auto cpuStart = processCpuSeconds();
    const auto wallStart = juce::Time::getMillisecondCounterHiRes();

    std::thread paced ([&]
                       {
                           const auto cpu0 = threadCpuSeconds();
                           auto next = juce::Time::getMillisecondCounterHiRes();

                           for (int i = 0; i < count; ++i)
                           {
                               // Sleep most of the wait, spin the last part: the pace stays exact
                               // without burning a core at low rates.
                               for (;;)
                               {
                                   const auto left = next - juce::Time::getMillisecondCounterHiRes();

                                   if (left <= 0.0)
                                       break;

                                   if (left > 2.0)
                                       std::this_thread::sleep_for (std::chrono::microseconds (static_cast<int> ((left - 1.5) * 1000.0)));
                                   else
                                       std::this_thread::yield();
                               }

                               sentAt[static_cast<size_t> (i)] = juce::Time::getMillisecondCounterHiRes();
                               sendTo (sender, port, unitDatagram (first + i));
                               next += intervalMs;
                           }

                           senderCpu = threadCpuSeconds() - cpu0;
                           done = true; });

    pumpUntil ([&]
               { return done.load(); },
               seconds * 1000.0 + 10000.0);
    paced.join();
    pumpFor (100);

    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    const auto cpu = processCpuSeconds() - cpuStart - senderCpu;

    processor.removeListener (&host);
    ::close (sender);

    // Each value the host was told names its datagram's residue; the datagram is the latest one
    // with that residue sent before the host was told.
    std::map<int, std::vector<double>> toldByResidue;

    for (const auto& t : host.told)
    {
        const auto real = lowBoost->convertFrom0to1 (t.normalised);
        toldByResidue[static_cast<int> (std::lround (real * 4.0f)) % residues].push_back (t.atMs);
    }

    std::vector<double> latencies;

    for (int i = 0; i < count; ++i)
    {
        const auto residue = static_cast<int> ((first + i) % residues);
        const auto sent = sentAt[static_cast<size_t> (i)];
        const auto found = toldByResidue.find (residue);

        if (found == toldByResidue.end())
            continue;

        for (const auto at : found->second)
        {
            if (at >= sent && at < sent + 500.0)
            {
                latencies.push_back (at - sent);
                break;
            }
        }
    }

    if (latencies.empty())
    {
        std::cerr << "the host was told no value\n";
        return 1;
    }

    std::sort (latencies.begin(), latencies.end());
    const auto at = [&] (double q)
    { return latencies[std::min (latencies.size() - 1, static_cast<size_t> (q * static_cast<double> (latencies.size())))]; };

    std::printf ("%.0f datagrams/s for %.1f s: %zu of %d datagrams reached the host's parameter\n", perSecond, seconds, latencies.size(), count);
    std::printf ("  arrival to parameter: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", at (0.5), at (0.99), latencies.back());
    std::printf ("  CPU of the processor's threads: %.2f %% of one core (%.2f %% when no datagram comes); "
                 "%.1f us per datagram beyond the idle cost\n",
                 100.0 * cpu / wall,
                 100.0 * idleShare,
                 1.0e6 * (cpu - idleShare * wall) / static_cast<double> (count));
    std::printf ("SUMMARY|datagram -> parameter at %.0f/s, p50 / p99|%.3f / %.3f ms|-|-\n", perSecond, at (0.5), at (0.99));
    return 0;
}

/** The processor's own share: knobs and comp texts stored straight into the tree, as the
    receiver's hand-over stores them, without the network and the thread hops. */
int runApplicationOnly (int count)
{
    ORV::PluginProcessor processor;
    auto& state = processor.apvts.state;
    state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);

    ORV::UDPReceiver::SplitTexts texts;
    const auto cpuStart = threadCpuSeconds();
    const auto wallStart = juce::Time::getMillisecondCounterHiRes();

    for (int i = 1; i <= count; ++i)
    {
        ORV::UDPReceiver::splitDatagram (juce::String (unitDatagram (i)), texts);
        state.setProperty (IDs::UDP_JSON_DATA_KNOBS, texts.knobs, nullptr);
        state.setProperty (IDs::UDP_JSON_DATA_COMP, texts.comp, nullptr);
    }

    const auto wall = juce::Time::getMillisecondCounterHiRes() - wallStart;
    const auto cpu = threadCpuSeconds() - cpuStart;
    const auto expected = processor.apvts.getParameter ("1")->convertTo0to1 (lowBoostOf (count));
    const bool followed = processor.apvts.getParameter ("1")->getValue() == expected;

    std::printf ("%d texts applied on the message thread without the network: %.1f us each (%.1f us CPU)%s\n",
                 count,
                 1000.0 * wall / count,
                 1.0e6 * cpu / count,
                 followed ? "" : " - the parameter did not follow");
    return followed ? 0 : 1;
}

const ORV::bench::Registration unitState {
    "unit-state",
    "[seconds=10] [rates...=50 1000]: datagram arrival to the value the host is told (median, p99) and CPU per datagram",
    [] (const std::vector<std::string>& args)
    {
        const auto seconds = args.empty() ? 10.0 : std::max (1.0, std::atof (args[0].c_str()));
        std::vector<double> rates;

        for (size_t i = 1; i < args.size(); ++i)
            rates.push_back (std::max (1.0, std::atof (args[i].c_str())));

        if (rates.empty())
            rates = { 50.0, 1000.0 };

        int result = runApplicationOnly (10000);

        for (const auto rate : rates)
            result |= runRate (rate, seconds);

        return result;
    }
};
} // namespace
