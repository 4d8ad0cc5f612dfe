// The connection logic against one simulated unit: how long a fresh instance takes from its editor
// to a flowing stream, and how long the stream's loss takes to be noticed, probed, searched and
// followed again once the unit is back. Reported beside the fixed waits of the logic. The unit sits
// on 10.77.0.2 (HTTP on port 80): run inside the test network namespace.

#include "bench/BenchRegistry.h"
#include "bench/BenchSupport.h"

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tools/simunit/SimulatedUnit.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ORV::bench::connectedTo;
using ORV::bench::nowMs;
namespace IDs = ORV::IDs;

struct Figures
{
    std::vector<double> values;

    void add (double v) { values.push_back (v); }

    void print (const char* name, const char* fixed) const
    {
        if (values.empty())
        {
            std::printf ("  %-34s  no sample\n", name);
            return;
        }

        auto sorted = values;
        std::sort (sorted.begin(), sorted.end());
        std::printf ("  %-34s  median %7.0f ms  min %7.0f  max %7.0f   (fixed waits: %s)\n",
                     name,
                     sorted[sorted.size() / 2],
                     sorted.front(),
                     sorted.back(),
                     fixed);
    }
};

int run (const std::vector<std::string>& args)
{
    const int rounds = args.size() >= 2 && args[0] == "--rounds" ? std::max (1, std::stoi (args[1])) : 5;
    const juce::String address ("10.77.0.2");

    auto config = ORV::bench::discoverableUnit (address);
    ORV::sim::SimulatedUnit unit (config);

    if (! unit.start())
    {
        std::printf ("the simulated unit cannot start: %s (run inside the test network namespace)\n", unit.lastError().c_str());
        return 1;
    }

    Figures toConnected, toLossSeen, toFoundAgain;
    int failures = 0;

    for (int round = 0; round < rounds; ++round)
    {
        auto p = std::make_unique<ORV::PluginProcessor>();

        // A host asks for the editor right after loading; the first kick follows at the next tick.
        ORV::bench::pumpFor (100);
        const auto opened = nowMs();
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());

        // As a host does: the processor hears first that its editor goes.
        struct EditorCloser
        {
            ORV::PluginProcessor& processor;
            std::unique_ptr<juce::AudioProcessorEditor>& editor;

            ~EditorCloser()
            {
                processor.editorBeingDeleted (editor.get());
                editor.reset();
            }
        } closer { *p, editor };

        if (! ORV::bench::pumpUntil ([&]
                                     { return connectedTo (*p, address); },
                                     30000))
        {
            ++failures;
            continue;
        }

        toConnected.add (nowMs() - opened);

        double lossSeen = 0, searching = 0;
        juce::ValueTree root = p->apvts.state;

        struct Watch : juce::ValueTree::Listener
        {
            double* lossSeen;
            double* searching;

            void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
            {
                if (property == IDs::UDP_CONNECTED && ! static_cast<bool> (tree[property]) && *lossSeen == 0)
                    *lossSeen = nowMs();

                if (property == IDs::DEVICE_FINDER_SEARCHING && static_cast<bool> (tree[property]) && *searching == 0)
                    *searching = nowMs();
            }
        } watch;

        watch.lossSeen = &lossSeen;
        watch.searching = &searching;
        root.addListener (&watch);

        const auto silent = nowMs();
        unit.stop();
        const bool searched = ORV::bench::pumpUntil ([&]
                                                     { return searching != 0; },
                                                     15000);
        root.removeListener (&watch);

        // The unit is back as soon as the instance searches for it.
        if (! unit.start() || ! searched)
        {
            ++failures;
            continue;
        }

        // The probes of a unit that refuses take no measurable time, so the search begins a
        // moment after the loss is seen (the probes' result comes back from the connection pool).
        toLossSeen.add (searching - silent);

        if (! ORV::bench::pumpUntil ([&]
                                     { return connectedTo (*p, address); },
                                     30000))
        {
            ++failures;
            continue;
        }

        toFoundAgain.add (nowMs() - searching);
    }

    std::printf ("connect: %d rounds, one instance, one simulated unit at %s\n", rounds, address.toRawUTF8());
    toConnected.print ("editor created -> connected", "first tick <= 500 ms, /dinfo, broadcast 1 s per interface");
    toLossSeen.print ("unit silent -> loss seen, probed", "heartbeat > 3000 ms, then 3 x 1 s probes at most");
    toFoundAgain.print ("searching (unit back) -> connected", "job: /dinfo, probes, broadcast, 1500 ms listening");
    std::printf ("  failed rounds: %d\n", failures);
    return failures == 0 ? 0 : 1;
}

const ORV::bench::Registration registration { "connect", "editor creation -> connected, and unit silent -> found again, with one simulated unit ([--rounds N])", run };
} // namespace
