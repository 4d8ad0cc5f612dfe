// Stream hub and receiver: how many datagrams one hub thread and its receivers accept and hand to
// the message thread, what that costs in CPU time, and how long a datagram takes from its arrival
// to its text in UDP_JSON_DATA_KNOBS. Sends on loopback only: run inside a private network
// namespace.

#include "bench/BenchRegistry.h"
#include "bench/BenchSupport.h"
#include "tests/support/BareProcessor.h"

#include "core/Identifiers.h"
#include "core/ParameterLayout.h"
#include "link/UDPReceiver.h"
#include "link/UdpStreamHub.h"
#include "tools/simunit/FreePort.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ORV::bench;
namespace IDs = ORV::IDs;

// A bare processor whose only addition is a value tree state built from the plug-in's parameter
// layout, so that a receiver can be given a tree without a whole plug-in processor.
class StateOwner : public ORV::test::BareProcessor
{
public:
    StateOwner()
        : apvts (*this, nullptr, "VELMORC", ORV::createParameterLayout())
    {
    }

    juce::AudioProcessorValueTreeState apvts;
};

/** One plug-in instance's worth: a state tree, its receiver and a listener that notes every
    knobs text that reaches the tree. */
struct Instance : public juce::ValueTree::Listener
{
    // When a vector is given, every knobs text that reaches the tree writes its arrival time into
    // that vector at the index of its sequence number; otherwise only the counters are kept.
    explicit Instance (std::vector<double>* arrivalsBySequence = nullptr)
        : arrivals (arrivalsBySequence)
    {
        owner.apvts.state.addListener (this);
    }

    ~Instance() override
    {
        // The receiver goes first, while the tree still exists and this listener is still
        // registered.
        receiver.reset();
        owner.apvts.state.removeListener (this);
    }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property != IDs::UDP_JSON_DATA_KNOBS)
            return;

        ++handOvers;
        const auto text = tree[property].toString();
        // The sequence is the first integer after "[[", e.g. datagram (42) yields a knobs text
        // beginning "[[42,0,…" and so 42.
        lastSequence = text.fromFirstOccurrenceOf ("[[", false, false).getIntValue();

        // Sequences that are negative or past the vector's end are ignored; runLatency sizes the
        // vector count + 1, so 1…count fit and index 0 stays unused.
        if (arrivals != nullptr && lastSequence >= 0 && static_cast<size_t> (lastSequence) < arrivals->size())
            (*arrivals)[static_cast<size_t> (lastSequence)] = juce::Time::getMillisecondCounterHiRes();
    }

    StateOwner owner;
    // Initialised after owner because it is declared after it, so the tree it is given already
    // exists.
    std::unique_ptr<ORV::UDPReceiver> receiver = std::make_unique<ORV::UDPReceiver> (owner.apvts);
    std::vector<double>* arrivals;
    long long handOvers = 0;
    int lastSequence = -1;
};

/** Counts what the hub thread reads; registered last, so it runs after every receiver. */
struct CountingListener : public ORV::UdpStreamHub::Listener
{
    void hubPacketReceived (const juce::String&, const juce::String&) override { ++packets; }
    void hubTick() override { ++ticks; }

    // Atomic because the hub thread increments them while the message thread reads them; the first
    // tick is taken as the sign that the port is bound.
    std::atomic<long long> packets { 0 }, ticks { 0 };
};

std::string datagram (long long sequence)
{
    // The sequence sits in the first element of the first knob and "comp" is sequence % 20 (23
    // gives 3), so the length grows with the sequence's digits.
    return "{\"knobs\":[[" + std::to_string (sequence)
           + ",0,0,0,false],[128,0,0,0,false],[12,0,0,0,false],[200,0,0,0,false],[0,0,0,0,false],"
             "[77,0,0,0,false],[3,0,0,0,false],[90,0,0,0,false],[255,0,0,0,false],[1,0,0,0,false],"
             "[0,0,0,0,false],[1,0,0,0,false],[0,0,0,0,false],[100,0,0,0,false]], \"comp\":"
           + std::to_string (sequence % 20) + "}";
}

void pointAt (Instance& instance, int port)
{
    // The receivers are told the same loopback address the sender is opened with.
    instance.owner.apvts.state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    instance.owner.apvts.state.setProperty (IDs::DEVICE_PORT, port, nullptr);
}

//==============================================================================
int runThroughput (int receivers, double seconds)
{
    const int port = ORV::sim::freeUdpPort();
    const int sender = openSender ("127.0.0.2");

    if (port <= 0 || sender < 0)
    {
        std::cerr << "cannot open loopback sockets (run inside a network namespace with lo up)\n";
        return 1;
    }

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < receivers; ++i)
    {
        instances.push_back (std::make_unique<Instance>());
        pointAt (*instances.back(), port);
    }

    // The process's shared hub; the counter listens on the same port the instances were pointed
    // at.
    juce::SharedResourcePointer<ORV::UdpStreamHub> hub;
    CountingListener counter;
    hub->addListener (port, &counter);

    // Waits up to 5 s for the hub's first tick on this port before flooding, so no datagram is
    // sent before anyone can read it.
    if (! pumpUntil ([&]
                     { return counter.ticks.load() > 0; },
                     5000))
    {
        std::cerr << "the port did not bind\n";
        return 1;
    }

    // The hub thread's CPU time is looked up by this name, built from the port.
    const auto hubThread = "UDP Hub :" + std::to_string (port);
    const auto cpuStart = processCpuSeconds();
    const auto hubCpuStart = namedThreadCpuSeconds (hubThread);
    const auto wallStart = juce::Time::getMillisecondCounterHiRes();

    std::atomic<bool> sending { true };
    std::atomic<long long> sent { 0 };
    double senderCpu = 0.0;

    // Sends as fast as it can until told to stop; its own CPU time is measured on its thread so it
    // can be taken out of the process total.
    std::thread flood ([&]
                       {
                           const auto cpu0 = threadCpuSeconds();
                           long long sequence = 0;
                           while (sending)
                           {
                               sendTo (sender, port, datagram (++sequence));
                               // Holds the highest sequence sent so far, read after the join to
                               // number the end marker.
                               sent = sequence;
                           }
                           senderCpu = threadCpuSeconds() - cpu0; });

    pumpFor (seconds * 1000.0);
    sending = false;
    flood.join();

    // Let the hub drain what the kernel still holds, then mark the end.
    const auto last = sent.load() + 1;
    // Pumps in 50 ms steps until the hub's count stops changing between two steps, i.e. the
    // socket's backlog has been read.
    long long previous = -1;
    while (counter.packets.load() != previous)
    {
        previous = counter.packets.load();
        pumpFor (50);
    }

    bool allArrived = false;
    // The end marker is sequence sent + 1, newer than anything flooded; it is resent up to 20
    // times with 200 ms each, since a single datagram may be dropped, and counts as arrived only
    // once every instance's last text carries it.
    for (int attempt = 0; attempt < 20 && ! allArrived; ++attempt)
    {
        sendTo (sender, port, datagram (last));
        allArrived = pumpUntil ([&]
                                { return std::all_of (instances.begin(), instances.end(), [&] (const auto& i)
                                                      { return i->lastSequence == last; }); },
                                200);
    }

    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    // Process CPU less the flood thread's: the hub thread, the message thread and whatever else
    // the process runs.
    const auto cpu = processCpuSeconds() - cpuStart - senderCpu;
    const auto hubCpu = namedThreadCpuSeconds (hubThread) - hubCpuStart;
    const auto accepted = static_cast<double> (counter.packets.load());

    long long handOvers = 0;
    juce::uint64 acceptedByReceivers = 0, posted = 0;
    for (const auto& instance : instances)
    {
        handOvers += instance->handOvers;
        acceptedByReceivers += instance->receiver->getStatistics().acceptedDatagrams;
        posted += instance->receiver->getStatistics().postedHandOvers;
    }

    // The counter leaves the hub before the instances are destroyed.
    hub->removeListener (port, &counter);
    instances.clear();
    ::close (sender);

    std::printf ("receivers on one port: %d\n", receivers);
    // The share read is hub packets over datagrams sent; e.g. 300000 read of 400000 sent prints
    // 75.0 %.
    std::printf ("  sent %lld datagrams of %zu bytes in %.2f s; the hub thread read %.0f (%.1f %%), the rest the kernel dropped\n",
                 sent.load(),
                 datagram (1).size(),
                 wall,
                 accepted,
                 100.0 * accepted / static_cast<double> (sent.load()));
    std::printf ("  accepted and handed on: %.0f datagrams/s%s\n", accepted / wall, allArrived ? "" : " (end marker lost)");
    std::printf ("  receivers accepted %llu datagrams in all and queued %llu hand-overs; %lld texts reached the trees (%.0f per receiver per s; a newer datagram overwrites a queued one)\n",
                 static_cast<unsigned long long> (acceptedByReceivers),
                 static_cast<unsigned long long> (posted),
                 handOvers,
                 static_cast<double> (handOvers) / receivers / wall);
    std::printf ("  CPU per datagram: hub thread %.2f us, hub + message thread %.2f us\n",
                 1.0e6 * hubCpu / accepted,
                 1.0e6 * cpu / accepted);
    std::printf ("SUMMARY|stream throughput, %d receiver%s on one port|%.0f datagrams/s, %.2f us CPU each|-|%s\n",
                 receivers,
                 receivers == 1 ? "" : "s",
                 accepted / wall,
                 1.0e6 * cpu / accepted,
                 allArrived ? "-" : "end marker lost");
    return allArrived ? 0 : 1;
}

int runLatency (int count, double intervalMs)
{
    const int port = ORV::sim::freeUdpPort();
    const int sender = openSender ("127.0.0.2");

    if (port <= 0 || sender < 0)
    {
        std::cerr << "cannot open loopback sockets (run inside a network namespace with lo up)\n";
        return 1;
    }

    // Both vectors are indexed by sequence, 1…count; an arrival left at 0 means that datagram's
    // text never reached the tree.
    std::vector<double> sentAt (static_cast<size_t> (count) + 1, 0.0), arrivedAt (static_cast<size_t> (count) + 1, 0.0);
    Instance instance (&arrivedAt);
    pointAt (instance, port);

    juce::SharedResourcePointer<ORV::UdpStreamHub> hub;
    CountingListener counter;
    hub->addListener (port, &counter);

    if (! pumpUntil ([&]
                     { return counter.ticks.load() > 0; },
                     5000))
    {
        std::cerr << "the port did not bind\n";
        return 1;
    }

    std::atomic<bool> done { false };
    // Sends one datagram per slot, yielding until the slot begins; next advances from the first
    // slot rather than from the actual send, so one late send does not push later ones back.
    std::thread paced ([&]
                       {
                           auto next = juce::Time::getMillisecondCounterHiRes();
                           for (int sequence = 1; sequence <= count; ++sequence)
                           {
                               while (juce::Time::getMillisecondCounterHiRes() < next)
                                   std::this_thread::yield();

                               sentAt[static_cast<size_t> (sequence)] = juce::Time::getMillisecondCounterHiRes();
                               sendTo (sender, port, datagram (sequence));
                               next += intervalMs;
                           }
                           done = true; });

    // Gives up after the whole schedule plus 5 s, e.g. 5000 datagrams at 1 ms wait at most 10 s.
    pumpUntil ([&]
               { return done.load() && instance.lastSequence == count; },
               count * intervalMs + 5000.0);
    paced.join();
    // A last pump so that hand-overs still queued reach the tree before the times are read.
    pumpFor (50);

    std::vector<double> latencies;
    // Datagrams never seen in the tree are left out, so the printed count may be below count.
    for (size_t i = 1; i < sentAt.size(); ++i)
        if (arrivedAt[i] > 0.0)
            latencies.push_back (arrivedAt[i] - sentAt[i]);

    // The counter leaves the hub before it goes out of scope.
    hub->removeListener (port, &counter);
    ::close (sender);

    if (latencies.empty())
    {
        std::cerr << "no datagram arrived\n";
        return 1;
    }

    std::sort (latencies.begin(), latencies.end());
    // The q-quantile is the element at index q·n, clamped to the last; with 5000 latencies, 0.5
    // picks index 2500 and 0.99 index 4950.
    const auto at = [&] (double q)
    { return latencies[std::min (latencies.size() - 1, static_cast<size_t> (q * static_cast<double> (latencies.size())))]; };

    std::printf ("datagram arrival to UDP_JSON_DATA_KNOBS, %zu of %d datagrams, one every %.1f ms:\n",
                 latencies.size(),
                 count,
                 intervalMs);
    std::printf ("  median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", at (0.5), at (0.99), latencies.back());
    std::printf ("SUMMARY|stream latency, datagram -> knobs text in the tree, p50 / p99|%.3f / %.3f ms|-|-\n", at (0.5), at (0.99));
    return 0;
}

double argumentOr (const std::vector<std::string>& args, size_t index, double fallback)
{
    // A missing argument gives the fallback; text that is not a number gives 0 through atof.
    return index < args.size() ? std::atof (args[index].c_str()) : fallback;
}

const ORV::bench::Registration throughput {
    "stream-throughput",
    "[seconds=3] [receivers...=1 8]: datagrams/s one hub thread and its receivers accept, CPU per datagram",
    [] (const std::vector<std::string>& args)
    {
        // The first argument is the seconds, each later one a receiver count of at least 1; with
        // none given, 1 and 8 are run.
        const auto seconds = argumentOr (args, 0, 3.0);
        std::vector<int> counts;
        for (size_t i = 1; i < args.size(); ++i)
            counts.push_back (std::max (1, std::atoi (args[i].c_str())));
        if (counts.empty())
            counts = { 1, 8 };

        int result = 0;
        for (const auto receivers : counts)
            result |= runThroughput (receivers, seconds);
        return result;
    }
};

const ORV::bench::Registration latency {
    "stream-latency",
    "[count=5000] [intervalMs=1]: time from a datagram's arrival to its knobs text in the tree (median, p99)",
    [] (const std::vector<std::string>& args)
    {
        // The count is truncated to an int, e.g. "2500.7" gives 2500.
        return runLatency (static_cast<int> (argumentOr (args, 0, 5000)), argumentOr (args, 1, 1.0));
    }
};
} // namespace
