// standalone-idle: the CPU the standalone program uses while its editor shows a connected unit
// and nothing changes (the unit streams its unchanged state every 100 ms). The program runs on a
// private virtual screen with a simulated unit on the test subnet: start this inside a private
// network namespace (tools/scripts/bench.sh does).

#include "bench/BenchRegistry.h"
#include "tests/support/StandaloneProgram.h"
#include "tests/support/XvfbDisplay.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
int run (const std::vector<std::string>& args)
{
    int seconds = 20;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i] == "--seconds")
            seconds = std::max (5, std::stoi (args[i + 1]));

    ORV::test::XvfbDisplay display ("2560x1200x24", 96);

    if (! display.isRunning())
    {
        std::printf ("no virtual X server (Xvfb)\n");
        return 1;
    }

    ORV::sim::UnitConfig config;
    config.address = "10.77.0.2";
    config.answerDiscovery = true;
    ORV::sim::SimulatedUnit unit (config);

    if (! unit.start())
    {
        std::printf ("the simulated unit did not start: %s (run inside tests/run-in-netns.sh)\n", unit.lastError().c_str());
        return 1;
    }

    unit.setCompression (40);

    const juce::TemporaryFile home;
    home.getFile().createDirectory();
    const auto homePath = home.getFile().getFullPathName().toStdString();

    ORV::test::StandaloneProgram program (ORV_STANDALONE_PROGRAM,
                                          { { "DISPLAY", display.name() },
                                            { "HOME", homePath },
                                            { "XDG_CONFIG_HOME", homePath + "/.config" },
                                            { "ORV_EDITOR_SETTINGS_FOLDER", homePath + "/settings" } });

    // Connected once the unit streams to the program; then a few seconds to settle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);

    while (unit.streamTarget().empty() && program.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

    if (unit.streamTarget().empty())
    {
        std::printf ("the program did not connect to the unit within 90 s\n");
        return 1;
    }

    std::this_thread::sleep_for (std::chrono::seconds (5));

    const auto cpuBefore = program.cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto cpu = program.cpuSeconds() - cpuBefore;
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();

    std::printf ("standalone, editor open at 1x, connected, idle for %.1f s: %.3f CPU s = %.2f %% of one core\n",
                 wall,
                 cpu,
                 100.0 * cpu / wall);
    std::printf ("SUMMARY|idle CPU, standalone with editor open and connected|%.2f %% of a core|< 1 %%|%s\n",
                 100.0 * cpu / wall,
                 100.0 * cpu / wall < 1.0 && program.isRunning() ? "met" : "MISSED");
    return program.isRunning() ? 0 : 1;
}

const ORV::bench::Registration registration { "standalone-idle", "CPU of the standalone program with its editor open and connected, nothing changing ([--seconds N])", run };
} // namespace
