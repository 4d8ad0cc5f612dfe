// scan: the time a host's plug-in scanner takes for our VST2 plug-in (load the module,
// instantiate, read its properties, close, unload) against a reference effect built on the same
// framework version by the distribution, in the same run and on the same virtual screen. The
// scanner is qtractor's; each run is a fresh process, as hosts scan. Runs alternate between the
// two plug-ins and an empty scan (the scanner's own start-up), so drifts of a noisy machine hit
// both alike; the figures are medians, and the ratios are what to compare.

#include "bench/BenchRegistry.h"
#include "tests/support/XvfbDisplay.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
const char* const defaultReference = "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libOmniCompressor.so";

std::string findScanner()
{
    for (const auto* path : { "/usr/bin/qtractor_plugin_scan", "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan", "/usr/lib/qtractor/qtractor_plugin_scan" })
        if (::access (path, X_OK) == 0)
            return path;

    return {};
}

struct ScanResult
{
    double ms = 0.0;
    double cpuMs = 0.0; // user and system time of the scanner process, all its threads
    bool ok = false;
    std::string output;
};

/** Runs the scanner once with the given input lines; ok when it exits with 0 and, for a plug-in,
    prints a line for it. */
ScanResult scanOnce (const std::string& scanner, const std::string& input, const std::string& home)
{
    int toChild[2], fromChild[2];

    if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
        return {};

    const auto start = std::chrono::steady_clock::now();
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::dup2 (toChild[0], 0);
        ::dup2 (fromChild[1], 1);
        const auto devNull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (devNull, 2);
        ::close (toChild[1]);
        ::close (fromChild[0]);
        ::setenv ("HOME", home.c_str(), 1);
        ::execl (scanner.c_str(), scanner.c_str(), static_cast<char*> (nullptr));
        ::_exit (127);
    }

    ::close (toChild[0]);
    ::close (fromChild[1]);
    [[maybe_unused]] const auto written = ::write (toChild[1], input.data(), input.size());
    ::close (toChild[1]);

    ScanResult result;
    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (fromChild[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        result.output.append (buffer, static_cast<size_t> (n));
    }

    ::close (fromChild[0]);
    int status = 0;
    struct rusage usage
    {
    };
    ::wait4 (pid, &status, 0, &usage);
    result.ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    result.cpuMs = (static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0)
                   + (static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0);
    result.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return result;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

int run (const std::vector<std::string>& args)
{
    int runs = 15;
    std::string ours = ORV_VST2_MODULE;
    std::string reference = defaultReference;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--runs")
            runs = std::max (3, std::stoi (args[i + 1]));
        else if (args[i] == "--reference")
            reference = args[i + 1];
        else if (args[i] == "--plugin")
            ours = args[i + 1];
    }

    const auto scanner = findScanner();

    if (scanner.empty())
    {
        std::printf ("scan: qtractor_plugin_scan not found\n");
        return 1;
    }

    if (::access (reference.c_str(), R_OK) != 0)
    {
        std::printf ("scan: reference plug-in %s not found (package iem-plugin-suite-vst)\n", reference.c_str());
        return 1;
    }

    ORV::test::XvfbDisplay display ("1920x1080x24", 96);

    if (! display.isRunning())
    {
        std::printf ("scan: no virtual X server (Xvfb)\n");
        return 1;
    }

    ::setenv ("DISPLAY", display.name().c_str(), 1);

    const juce::TemporaryFile home;
    home.getFile().createDirectory();
    const auto homePath = home.getFile().getFullPathName().toStdString();

    const auto oursInput = "VST2:" + ours + "\n";
    const auto referenceInput = "VST2:" + reference + "\n";

    // One unmeasured round warms the file cache for all three.
    scanOnce (scanner, "", homePath);
    const auto firstOurs = scanOnce (scanner, oursInput, homePath);
    const auto firstReference = scanOnce (scanner, referenceInput, homePath);

    if (! firstOurs.ok || firstOurs.output.empty() || ! firstReference.ok || firstReference.output.empty())
    {
        std::printf ("scan: a scan failed\n  ours: %s\n  reference: %s\n", firstOurs.output.c_str(), firstReference.output.c_str());
        return 1;
    }

    std::vector<double> empty, oursMs, referenceMs, emptyCpu, oursCpu, referenceCpu;
    int failures = 0;

    for (int i = 0; i < runs; ++i)
    {
        const auto e = scanOnce (scanner, "", homePath);
        empty.push_back (e.ms);
        emptyCpu.push_back (e.cpuMs);

        const auto a = scanOnce (scanner, oursInput, homePath);
        const auto b = scanOnce (scanner, referenceInput, homePath);
        failures += (a.ok ? 0 : 1) + (b.ok ? 0 : 1);
        oursMs.push_back (a.ms);
        referenceMs.push_back (b.ms);
        oursCpu.push_back (a.cpuMs);
        referenceCpu.push_back (b.cpuMs);
    }

    const auto base = median (empty), o = median (oursMs), r = median (referenceMs);
    const auto ratio = r > 0.0 ? o / r : 0.0;
    const auto netRatio = r - base > 0.0 ? (o - base) / (r - base) : 0.0;
    // Processor time varies less than the wall clock on a busy machine: a second view of the same.
    const auto baseCpu = median (emptyCpu), oCpu = median (oursCpu), rCpu = median (referenceCpu);
    const auto cpuRatio = rCpu > 0.0 ? oCpu / rCpu : 0.0;

    std::printf ("scan with qtractor_plugin_scan, %d runs each, medians (failed runs: %d)\n", runs, failures);
    std::printf ("  scanner alone   %.1f ms\n", base);
    std::printf ("  ours            %.1f ms  (%s)\n", o, ours.c_str());
    std::printf ("  reference       %.1f ms  (%s)\n", r, reference.c_str());
    std::printf ("  ratio ours/reference: %.2f whole scan, %.2f without the scanner's own start-up\n", ratio, netRatio);
    std::printf ("  processor time: scanner alone %.1f ms, ours %.1f ms, reference %.1f ms (ratio %.2f)\n", baseCpu, oCpu, rCpu, cpuRatio);
    std::printf ("  aim: no slower than the reference: %s\n", ratio <= 1.0 && failures == 0 ? "met" : "MISSED");
    std::printf ("SUMMARY|scan, ours / reference (whole scan)|%.2f (%.0f ms / %.0f ms)|<= 1.00|%s\n", ratio, o, r, ratio <= 1.0 && failures == 0 ? "met" : "MISSED");
    std::printf ("SUMMARY|scan, ours / reference (plug-in part)|%.2f (%.0f ms / %.0f ms)|-|-\n", netRatio, o - base, r - base);
    std::printf ("SUMMARY|scan processor time, ours / reference|%.2f (%.1f ms / %.1f ms)|-|-\n", cpuRatio, oCpu, rCpu);
    return failures == 0 ? 0 : 1;
}

const ORV::bench::Registration scan { "scan",
                                      "a host scanner's time for our VST2 plug-in against a JUCE 7.0.5 reference effect of the distribution (ratio)",
                                      run };
} // namespace
