// standalone-idle: the CPU the standalone program uses while its editor shows a connected unit
// and nothing changes (the unit streams its unchanged state every 100 ms). The program runs on a
// private virtual screen with a simulated unit on the test subnet: start this inside a private
// network namespace (tools/scripts/bench.sh does).
//
// A virtual screen reports no refresh rate, and the framework then repaints windows on a 100 Hz
// frame timer. With --refresh-hz N the screen is given a mode of N Hz and the work area a window
// manager would announce, as on a desktop with a real monitor; that figure is reported apart.

#include "bench/BenchRegistry.h"
#include "tests/support/StandaloneProgram.h"
#include "tests/support/XvfbDisplay.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_core/juce_core.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
/** The refresh rate of the first output's mode, 0 when it has none. */
double refreshRateOf (Display* display, Window root)
{
    std::unique_ptr<XRRScreenResources, decltype (&XRRFreeScreenResources)> resources (XRRGetScreenResources (display, root), XRRFreeScreenResources);

    if (resources == nullptr || resources->noutput < 1)
        return 0.0;

    std::unique_ptr<XRROutputInfo, decltype (&XRRFreeOutputInfo)> output (XRRGetOutputInfo (display, resources.get(), resources->outputs[0]), XRRFreeOutputInfo);

    if (output == nullptr || output->crtc == 0)
        return 0.0;

    std::unique_ptr<XRRCrtcInfo, decltype (&XRRFreeCrtcInfo)> crtc (XRRGetCrtcInfo (display, resources.get(), output->crtc), XRRFreeCrtcInfo);

    for (int i = 0; crtc != nullptr && i < resources->nmode; ++i)
    {
        const auto& mode = resources->modes[i];

        if (mode.id == crtc->mode && mode.hTotal > 0 && mode.vTotal > 0)
            return static_cast<double> (mode.dotClock) / (static_cast<double> (mode.hTotal) * mode.vTotal);
    }

    return 0.0;
}

/** Gives the virtual screen a mode of the given refresh rate and a work area, as a desktop with a
    window manager and a real monitor has. Returns the rate the screen then reports (0 on
    failure). */
double giveScreenARefreshRate (const std::string& displayName, int hz)
{
    std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (displayName.c_str()), XCloseDisplay);

    if (display == nullptr)
        return 0.0;

    int eventBase = 0, errorBase = 0;

    if (! XRRQueryExtension (display.get(), &eventBase, &errorBase))
        return 0.0;

    const auto root = DefaultRootWindow (display.get());
    const auto width = static_cast<unsigned> (DisplayWidth (display.get(), DefaultScreen (display.get())));
    const auto height = static_cast<unsigned> (DisplayHeight (display.get(), DefaultScreen (display.get())));

    std::unique_ptr<XRRScreenResources, decltype (&XRRFreeScreenResources)> resources (XRRGetScreenResources (display.get(), root), XRRFreeScreenResources);

    if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1)
        return 0.0;

    // Blanking in the usual proportions; only the rate the timings give matters here.
    std::string name = std::to_string (width) + "x" + std::to_string (height) + "_" + std::to_string (hz);
    XRRModeInfo mode {};
    mode.width = width;
    mode.height = height;
    mode.hSyncStart = width + 48;
    mode.hSyncEnd = width + 80;
    mode.hTotal = width + 160;
    mode.vSyncStart = height + 3;
    mode.vSyncEnd = height + 13;
    mode.vTotal = height + 35;
    mode.dotClock = static_cast<unsigned long> (mode.hTotal) * mode.vTotal * static_cast<unsigned long> (hz);
    mode.name = name.data();
    mode.nameLength = static_cast<unsigned> (name.size());

    auto output = resources->outputs[0];
    const auto modeId = XRRCreateMode (display.get(), root, &mode);
    XRRAddOutputMode (display.get(), output, modeId);

    if (XRRSetCrtcConfig (display.get(), resources.get(), resources->crtcs[0], CurrentTime, 0, 0, modeId, RR_Rotate_0, &output, 1) != Success)
        return 0.0;

    // The framework reads the monitors' modes only once a window manager has announced the work area.
    const long workArea[4] = { 0, 0, static_cast<long> (width), static_cast<long> (height) };
    XChangeProperty (display.get(), root, XInternAtom (display.get(), "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (workArea), 4);
    XSync (display.get(), False);

    return refreshRateOf (display.get(), root);
}

int run (const std::vector<std::string>& args)
{
    int seconds = 20;
    int refreshHz = 0;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--seconds")
            seconds = std::max (5, std::stoi (args[i + 1]));
        else if (args[i] == "--refresh-hz")
            refreshHz = std::clamp (std::stoi (args[i + 1]), 0, 500);
    }

    ORV::test::XvfbDisplay display ("2560x1200x24", 96);

    if (! display.isRunning())
    {
        std::printf ("no virtual X server (Xvfb)\n");
        return 1;
    }

    std::string screenLabel;

    if (refreshHz > 0)
    {
        const auto reported = giveScreenARefreshRate (display.name(), refreshHz);

        if (std::lround (reported) != refreshHz)
        {
            std::printf ("the virtual screen did not take a %d Hz mode (it reports %.2f Hz)\n", refreshHz, reported);
            return 1;
        }

        char label[64];
        std::snprintf (label, sizeof (label), ", screen reporting %.2f Hz", reported);
        screenLabel = label;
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

    std::printf ("standalone, editor open at 1x, connected%s, idle for %.1f s: %.3f CPU s = %.2f %% of one core\n",
                 screenLabel.c_str(),
                 wall,
                 cpu,
                 100.0 * cpu / wall);
    std::printf ("SUMMARY|idle CPU, standalone with editor open and connected%s|%.2f %% of a core|< 1 %%|%s\n",
                 refreshHz > 0 ? (", screen at " + std::to_string (refreshHz) + " Hz").c_str() : "",
                 100.0 * cpu / wall,
                 100.0 * cpu / wall < 1.0 && program.isRunning() ? "met" : "MISSED");
    return program.isRunning() ? 0 : 1;
}

const ORV::bench::Registration registration { "standalone-idle", "CPU of the standalone program with its editor open and connected, nothing changing ([--seconds N] [--refresh-hz N: the screen reports N Hz])", run };
} // namespace
