// orv_bench <command> [args...]: runs one benchmark command; without a command, lists them.
// Network benchmarks talk to simulated units on loopback only: run the program inside a private
// network namespace (tools/scripts/bench.sh does). The program runs with a home folder of its own
// for the run, which also keeps the editors' settings unless ORV_EDITOR_SETTINGS_FOLDER names
// another folder: nothing goes to the user's folders or the machine's folder for all users.

#include "bench/BenchRegistry.h"
#include "editor/EditorSettings.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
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

    // What the benchmarks' instances keep (the user's preset folder, the editors' settings) goes
    // into a temporary folder of this run.
    juce::TemporaryFile scratch;
    const auto home = scratch.getFile().getChildFile ("home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    if (std::getenv (ORV::EditorSettings::folderVariable) == nullptr)
        ::setenv (ORV::EditorSettings::folderVariable, home.getFullPathName().toRawUTF8(), 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto result = all[argv[1]].run (std::vector<std::string> (argv + 2, argv + argc));
    scratch.getFile().deleteRecursively();
    return result;
}
