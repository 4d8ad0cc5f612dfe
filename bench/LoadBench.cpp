// load: sixteen instances in one process, four on each of four simulated units, every instance
// automated at 1 kHz from host-like automation threads, while units vanish and come back and
// further instances are created and destroyed on the same units. Each of the four instances of
// a unit automates its own share of the thirteen controls (the other three follow it through the
// mirror), so every control of a unit has one last value sent to it. At the end every unit must
// hold the last value of every control, and the resident memory must stay flat after warm-up.
// Runs on loopback only: start it inside a private network namespace.

#include "bench/BenchRegistry.h"
#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The four threads of the load share the work as follows. Instance i is on unit i % 4, and thread
// u drives instances u, u + 4, u + 8 and u + 12. Slot s of a unit automates the controls s, s + 4,
// s + 8 and so on below 13, so slot 0 gets four controls (0, 4, 8, 12) and the others three. Each
// control of a unit therefore has exactly one writer.
constexpr int numUnits = 4;
constexpr int instancesPerUnit = 4;
constexpr int numControls = 13;

// Reads the second field of /proc/self/statm, resident pages, and scales it by the page size:
// 25600 pages of 4096 bytes give 100.0 MB. If the file cannot be read, resident stays 0 and the
// result is 0.
double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double> (resident) * static_cast<double> (::sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the JUCE message loop in slices of at most 5 ms until the deadline, so it may overshoot by
// a few milliseconds. It must be called on the message thread.
void pumpFor (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// Controls 0, 10, 11 and 12 take only 0 or 1; the other nine take whole numbers from 0 to 255.
bool isSwitch (int control) { return control == 0 || control >= 10; }

// Switches flip every 7 steps, and neighbouring instances are out of phase: step 14 on instance 1
// gives (2 + 1) % 2 = 1. Other controls move 3 per step: step 10, control 5, instance 1 gives (30
// + 85 + 29) % 256 = 144.
float valueFor (int control, long long step, int instance)
{
    return isSwitch (control) ? static_cast<float> ((step / 7 + instance) % 2)
                              : static_cast<float> ((step * 3 + control * 17 + instance * 29) % 256);
}

// Points the instance at the unit's address and port in its state tree and sets PLUGIN_INIT to
// false. nullptr means the change goes to no undo manager.
void bind (ORV::PluginProcessor& p, const ORV::sim::SimulatedUnit& unit)
{
    auto& state = p.apvts.state;
    state.setProperty (ORV::IDs::HTTP_PORT, unit.config().httpPort, nullptr);
    state.setProperty (ORV::IDs::DEVICE_IP, juce::String (unit.config().address), nullptr);
    state.setProperty (ORV::IDs::PLUGIN_INIT, false, nullptr);
}

// Arguments are read in pairs, and a trailing odd one is ignored. Durations below 6 s are raised
// to 6. A value that is not a number makes stod or stoi throw.
int run (const std::vector<std::string>& args)
{
    double seconds = 60.0;
    int httpPort = 18190;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--seconds")
            seconds = std::max (6.0, std::stod (args[i + 1]));
        else if (args[i] == "--port")
            httpPort = std::stoi (args[i + 1]);
    }

    std::vector<std::unique_ptr<ORV::sim::SimulatedUnit>> units;

    for (int u = 0; u < numUnits; ++u)
    {
        ORV::sim::UnitConfig config;
        config.address = "127.0.0." + std::to_string (11 + u);
        config.serial = "VLM00000" + std::to_string (11 + u);
        config.httpPort = httpPort;
        config.requestLogCapacity = 2000;
        units.push_back (std::make_unique<ORV::sim::SimulatedUnit> (config));

        if (! units.back()->start())
        {
            std::printf ("load: cannot start a simulated unit: %s\n", units.back()->lastError().c_str());
            return 1;
        }
    }

    // Instance i is on unit i % 4 and automates the controls c with c % 4 == i / 4.
    std::vector<std::unique_ptr<ORV::PluginProcessor>> instances;
    for (int i = 0; i < numUnits * instancesPerUnit; ++i)
    {
        instances.push_back (std::make_unique<ORV::PluginProcessor>());
        bind (*instances.back(), *units[static_cast<size_t> (i % numUnits)]);
    }

    // Runs the message loop for 200 ms before any automation thread starts, so work posted while
    // constructing and binding the instances can run first.
    pumpFor (200);

    std::atomic<bool> automating { true };
    std::atomic<long long> changesMade { 0 };
    // One row per unit holds the value last handed to each control's parameter. The final check
    // compares each unit's state against this row.
    std::array<std::array<float, numControls>, numUnits> lastValue {};
    std::mutex lastValueLock;

    // One automation thread per unit, as a host runs several audio threads.
    std::vector<std::thread> automation;
    for (int u = 0; u < numUnits; ++u)
    {
        // Everything is captured by reference except u, which each thread must keep as its own
        // copy.
        automation.emplace_back ([&, u]
                                 {
                                     // The deadline advances by exactly 1 ms per pass rather than
                                     // from the wake-up time. A late pass is followed by shorter
                                     // sleeps, so the rate averages 1 kHz instead of drifting.
                                     auto next = Clock::now();
                                     long long step = 0;

                                     while (automating.load())
                                     {
                                         for (int slot = 0; slot < instancesPerUnit; ++slot)
                                         {
                                             // u + slot * 4 is always on unit u, because (u + slot
                                             // * 4) % 4 == u.
                                             const int instance = u + slot * numUnits;
                                             auto& p = *instances[static_cast<size_t> (instance)];

                                             for (int control = slot; control < numControls; control += instancesPerUnit)
                                             {
                                                 const auto value = valueFor (control, step, instance);
                                                 auto* parameter = p.apvts.getParameter (juce::String (control));
                                                 // The plain value is converted to the parameter's
                                                 // normalised range before it is set, as
                                                 // setValueNotifyingHost expects.
                                                 parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
                                                 changesMade.fetch_add (1, std::memory_order_relaxed);

                                                 // The lock is taken per change, after the parameter
                                                 // has been set, so the recorded value is never ahead
                                                 // of what the instance was given.
                                                 const std::lock_guard<std::mutex> guard (lastValueLock);
                                                 lastValue[static_cast<size_t> (u)][static_cast<size_t> (control)] = value;
                                             }
                                         }

                                         ++step;
                                         next += std::chrono::milliseconds (1);
                                         std::this_thread::sleep_until (next);
                                     } });
    }

    // The message thread: units vanish and come back until 2 s before the end, and passing
    // instances come and go on the units the whole time.
    std::mt19937 random { 2024 };
    std::vector<std::unique_ptr<ORV::PluginProcessor>> passing;
    std::vector<double> rssSamples;
    int vanished = 0, created = 0, destroyed = 0;
    // -1 means that no unit is currently stopped. At most one unit is down at a time.
    int downUnit = -1;
    double downSince = 0.0;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto endMs = start + seconds * 1000.0;
    // Outages must be over 2 s before the end, leaving time for delivery before the check.
    const auto lastOutageEndMs = endMs - 2000.0;
    auto nextSampleMs = start;
    auto nextOutageMs = start + 1500.0;

    while (juce::Time::getMillisecondCounterHiRes() < endMs)
    {
        pumpFor (100);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // After 700 ms the unit is restarted on the same address and port. It is retried every 20
        // ms, up to 50 times.
        if (downUnit >= 0 && now - downSince >= 700.0)
        {
            // Back on the same address and port; start() fails only while the old socket lingers.
            for (int attempt = 0; attempt < 50 && ! units[static_cast<size_t> (downUnit)]->start(); ++attempt)
                pumpFor (20);
            downUnit = -1;
        }
        else if (downUnit < 0 && now >= nextOutageMs && now + 1000.0 < lastOutageEndMs)
        {
            // An outage starts only when no unit is down, the 2.5 s spacing has passed, and the
            // outage plus a 1 s margin would end before lastOutageEndMs.
            downUnit = static_cast<int> (random() % numUnits);
            units[static_cast<size_t> (downUnit)]->stop();
            downSince = now;
            ++vanished;
            nextOutageMs = now + 2500.0;
        }

        // While fewer than four passing instances exist, one is added with probability one half;
        // otherwise a random one is destroyed. The count stays between 0 and 4, and the passing
        // instances are never automated.
        if (passing.size() < 4 && random() % 2 == 0)
        {
            passing.push_back (std::make_unique<ORV::PluginProcessor>());
            bind (*passing.back(), *units[random() % numUnits]);
            ++created;
        }
        else if (! passing.empty())
        {
            passing.erase (passing.begin() + static_cast<long> (random() % passing.size()));
            ++destroyed;
        }

        // Memory is sampled about once a second. Because each loop pass pumps for 100 ms, samples
        // land slightly after their nominal times.
        if (now >= nextSampleMs)
        {
            rssSamples.push_back (residentMegabytes());
            nextSampleMs += 1000.0;
        }
    }

    // The automation threads are stopped and joined before the final restart and settling, so
    // lastValue no longer changes.
    automating.store (false);
    for (auto& t : automation)
        t.join();

    // A unit still down when time runs out gets one restart attempt, without retries.
    if (downUnit >= 0)
        units[static_cast<size_t> (downUnit)]->start();

    // Let every sender finish what it has.
    const auto settleEnd = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    // Only the sixteen automated instances are checked. An instance counts as idle when it has no
    // noted changes, nothing pending in its batch processor and no request in flight.
    auto idle = [&]
    {
        for (auto& p : instances)
            if (! p->notedChanges.isEmpty() || p->knobBatchProcessor.getNumPending() > 0 || p->knobBatchProcessor.isRequestInFlight())
                return false;
        return true;
    };

    // Waits up to 5 s for all sixteen to go idle, then pumps 100 ms more before measuring memory.
    while (! idle() && juce::Time::getMillisecondCounterHiRes() < settleEnd)
        pumpFor (10);

    pumpFor (100);
    const auto finalRss = residentMegabytes();

    int wrong = 0;
    std::string firstWrong;

    for (int u = 0; u < numUnits; ++u)
    {
        const auto held = units[static_cast<size_t> (u)]->controls();

        for (int control = 0; control < numControls; ++control)
        {
            const auto expected = static_cast<double> (lastValue[static_cast<size_t> (u)][static_cast<size_t> (control)]);

            // Sent values are whole numbers, so the 0.01 tolerance only absorbs conversion
            // rounding. Only the first mismatch is described, while wrong counts all of them.
            if (std::abs (held[static_cast<size_t> (control)] - expected) > 0.01)
            {
                if (wrong++ == 0)
                    firstWrong = "unit " + std::to_string (u) + " control " + std::to_string (control) + ": holds "
                                 + std::to_string (held[static_cast<size_t> (control)]) + ", last sent " + std::to_string (expected);
            }
        }
    }

    // The counters cover only the sixteen automated instances, not the passing ones.
    juce::int64 started = 0, delivered = 0, failed = 0, abandoned = 0;
    for (auto& p : instances)
    {
        const auto stats = p->knobBatchProcessor.getStats();
        started += stats.requestsStarted;
        delivered += stats.requestsDelivered;
        failed += stats.requestsFailed;
        abandoned += stats.requestsAbandoned;
    }

    // Warm-up: the first quarter of the run (at least 5 s).
    const auto warmIndex = std::min (rssSamples.size() - 1, std::max<size_t> (5, rssSamples.size() / 4));
    const auto warmRss = rssSamples.empty() ? 0.0 : rssSamples[warmIndex];
    double peakAfterWarmUp = warmRss;
    for (size_t i = warmIndex; i < rssSamples.size(); ++i)
        peakAfterWarmUp = std::max (peakAfterWarmUp, rssSamples[i]);

    const auto growth = finalRss - warmRss;
    // Memory counts as flat when the end is less than 4 MB above the warm-up figure and no later
    // sample is 8 MB or more above it.
    const bool flat = growth < 4.0 && peakAfterWarmUp - warmRss < 8.0;
    const bool ok = wrong == 0 && flat;

    std::printf ("load: %d instances on %d units at 1 kHz each for %.0f s\n", numUnits * instancesPerUnit, numUnits, seconds);
    std::printf ("  %lld changes made; %lld requests started, %lld delivered, %lld failed (unit away), %lld abandoned\n",
                 changesMade.load(),
                 static_cast<long long> (started),
                 static_cast<long long> (delivered),
                 static_cast<long long> (failed),
                 static_cast<long long> (abandoned));
    std::printf ("  %d unit outages of 0.7 s; %d passing instances created, %d destroyed\n", vanished, created, destroyed);
    std::printf ("  every unit ends on the last value of every control: %s%s\n", wrong == 0 ? "yes" : "NO, ", firstWrong.c_str());
    std::printf ("  resident memory: %.1f MB after warm-up, %.1f MB peak after it, %.1f MB at the end (growth %.1f MB): %s\n",
                 warmRss,
                 peakAfterWarmUp,
                 finalRss,
                 growth,
                 flat ? "flat" : "GROWING");
    // SUMMARY lines carry four pipe-separated fields after the tag: what was measured, the result,
    // the aim, and met or MISSED.
    std::printf ("SUMMARY|load, 16 instances x 4 units x 1 kHz, %.0f s, %d outages|%s, last values %s|no crash, last values, flat memory|%s\n",
                 seconds,
                 vanished,
                 wrong == 0 ? "all units" : "WRONG",
                 wrong == 0 ? "held" : "lost",
                 ok ? "met" : "MISSED");
    std::printf ("SUMMARY|load, resident memory after warm-up -> end|%.1f -> %.1f MB (peak %.1f)|flat|%s\n", warmRss, finalRss, peakAfterWarmUp, flat ? "met" : "MISSED");

    // The instances are destroyed before the units stop, so no instance outlives the unit it is
    // bound to.
    passing.clear();
    instances.clear();
    for (auto& unit : units)
        unit->stop();

    // The exit status is 0 only when every unit held every last value and memory stayed flat.
    return ok ? 0 : 1;
}

// Registers the run function under the name "load" with its usage text.
const ORV::bench::Registration load { "load",
                                      "16 instances on 4 simulated units at 1 kHz with outages and passing instances ([--seconds N], default 60)",
                                      run };
} // namespace
