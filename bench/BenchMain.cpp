// orv_bench <command> [args...]: runs one benchmark command; without a command, lists them.
// Network benchmarks talk to simulated units on loopback only: run the program inside a private
// network namespace (tools/run-bench.sh does).

#include "bench/BenchRegistry.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    auto& all = ORV::bench::commands();

    if (argc < 2 || all.find (argv[1]) == all.end())
    {
        std::cout << "usage: orv_bench <command> [args...]\ncommands:\n";
        for (const auto& [name, entry] : all)
            std::cout << "  " << name << "  " << entry.description << "\n";
        return argc < 2 ? 0 : 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    return all[argv[1]].run (std::vector<std::string> (argv + 2, argv + argc));
}
