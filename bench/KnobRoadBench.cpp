// knob-road: the road of a control change from a host parameter to the unit.
//  1. latency: the time from a parameter change to the simulated unit's receipt of the "/knob?"
//     request that carries it, median and 99th percentile over many single changes made from a
//     host-like automation thread at random phases of the sender's 5 ms tick;
//  2. burst: one second of automation of all thirteen parameters at 1 kHz; the requests and bytes
//     it costs, against the 5 ms ticks it spans.
// Runs on loopback only: start it inside a private network namespace.

#include "bench/BenchRegistry.h"
#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double steadyMsNow()
{
    // Steady-clock milliseconds with their fraction. Every start and end time in this benchmark is
    // taken on this clock.
    return std::chrono::duration<double, std::milli> (Clock::now().time_since_epoch()).count();
}

struct Options
{
    int changes = 2000;
    int port = 18080;
    std::string address = "127.0.0.2";
};

Options parse (const std::vector<std::string>& args)
{
    Options options;

    // Arguments are read as flag and value pairs. A trailing flag without a value is ignored, and
    // so is an unknown flag. --changes is raised to at least 1000, so --changes 10 runs 1000
    // changes.
    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--changes")
            options.changes = std::max (1000, std::stoi (args[i + 1]));
        else if (args[i] == "--port")
            options.port = std::stoi (args[i + 1]);
        else if (args[i] == "--address")
            options.address = args[i + 1];
    }

    return options;
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    // Nearest rank on a sorted copy. For 2000 values at 0.99, rank = ceil(1980) - 1 = 1979, the
    // 1980th smallest; at 0.5 it is index 999, and 1.0 gives the maximum.
    const auto rank = static_cast<size_t> (std::ceil (fraction * static_cast<double> (values.size()))) - 1;
    return values[std::min (rank, values.size() - 1)];
}

bool isKnobRequest (const ORV::sim::RequestRecord& r)
{
    // rfind at position 0 is a prefix test, so only HTTP targets that begin with /knob? count.
    return r.kind == "http" && r.target.rfind ("/knob?", 0) == 0;
}

/** Runs the message loop on this thread until the work on the other thread is done. */
void pumpWhile (const std::atomic<bool>& running)
{
    // The loop runs in 2 ms slices, so the flag is checked again after each slice. The processor's
    // timers are served on this thread while the worker thread runs.
    while (running.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

void setReal (juce::RangedAudioParameter& parameter, float value)
{
    // Converts a value in the parameter's own range to the 0..1 value the host call takes, so
    // callers can pass plain values.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

//==============================================================================
int runKnobRoad (const std::vector<std::string>& args)
{
    const auto options = parse (args);

    ORV::sim::UnitConfig config;
    config.address = options.address;
    config.httpPort = options.port;
    ORV::sim::SimulatedUnit unit (config);

    // A unit that cannot start ends the run with exit code 1 before any instance is made.
    if (! unit.start())
    {
        std::printf ("cannot start the simulated unit: %s\n", unit.lastError().c_str());
        return 1;
    }

    ORV::PluginProcessor processor;
    auto& state = processor.apvts.state;
    // The port and address are set on the instance's state before the first change, so its
    // requests go to this simulated unit.
    state.setProperty (ORV::IDs::HTTP_PORT, options.port, nullptr);
    state.setProperty (ORV::IDs::DEVICE_IP, juce::String (options.address), nullptr);
    state.setProperty (ORV::IDs::PLUGIN_INIT, false, nullptr);

    //==============================================================================
    std::vector<double> unitLatencies, observedLatencies;
    // Counts changes whose matching request did not arrive within 2000 ms.
    int lost = 0;
    // Every phase uses the same pattern: it sets this flag true and starts a worker thread that
    // clears it when done. Clearing the flag ends pumpWhile on this thread, and then the worker is
    // joined.
    std::atomic<bool> running { true };

    // Changes come from this thread, as a host's automation would send them, while the main thread
    // pumps the loop. The latency vectors and lost are written here and read only after the join.
    std::thread automation ([&]
                            {
                                auto& parameter = *processor.apvts.getParameter ("3");
                                std::mt19937 random { 12345 };
                                std::uniform_int_distribution<int> phaseUs { 0, 5000 };

                                for (int i = 0; i < options.changes; ++i)
                                {
                                    // Each value is 37 more than the last, modulo 256, so
                                    // consecutive changes differ: i = 0, 1, 2 give 1, 38, 75. The
                                    // expected target formats the value with the same juce::String
                                    // conversion of a double.
                                    const auto value = static_cast<float> ((i * 37 + 1) % 256);
                                    const auto expected = "/knob?3/" + juce::String (static_cast<double> (value)).toStdString();

                                    // A random wait of 0 to 5000 µs puts each change at a random
                                    // phase of the 5 ms tick. The fixed seed repeats the same
                                    // sequence on every run.
                                    std::this_thread::sleep_for (std::chrono::microseconds (phaseUs (random)));
                                    // Clearing the requests before the change keeps an earlier
                                    // request from being taken as this change's receipt.
                                    unit.clearRequests();

                                    const auto start = steadyMsNow();
                                    setReal (parameter, value);

                                    ORV::sim::RequestRecord record;

                                    // Only a target exactly equal to this single pair matches, so
                                    // a request that also carries other pairs does not count.
                                    if (! unit.waitForRequest ([&] (const ORV::sim::RequestRecord& r) { return isKnobRequest (r) && r.target == expected; },
                                                               2000,
                                                               &record))
                                    {
                                        ++lost;
                                        continue;
                                    }

                                    // The observed figure runs until this thread sees the record,
                                    // so it includes the wake-up from the wait. The unit figure
                                    // uses the unit's whole-millisecond stamp against the floored
                                    // start: a start of 1000.7 and a stamp of 1004 give 3 ms.
                                    observedLatencies.push_back (steadyMsNow() - start);
                                    // The unit stamps whole milliseconds; the fraction of the start is cut the same way.
                                    unitLatencies.push_back (static_cast<double> (record.steadyMs) - std::floor (start));
                                }

                                running.store (false); });

    pumpWhile (running);
    automation.join();

    std::printf ("knob-road latency, parameter change -> unit receipt, %d changes (%d lost)\n", options.changes, lost);
    std::printf ("  unit clock (1 ms steps): median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                 percentile (unitLatencies, 0.5),
                 percentile (unitLatencies, 0.99),
                 percentile (unitLatencies, 1.0));
    std::printf ("  observer wake-up       : median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                 percentile (observedLatencies, 0.5),
                 percentile (observedLatencies, 0.99),
                 percentile (observedLatencies, 1.0));

    //==============================================================================
    // The floor: the same wait for the next callback of a bare 5 ms timer that never stops, the
    // cost of a tick alone on this machine in this run.
    std::vector<double> floorLatencies;
    {
        struct BareTick : public juce::Timer
        {
            // The counter is atomic because the sampler thread reads it while the timer fires on
            // the message thread.
            std::atomic<long long> ticks { 0 };
            void timerCallback() override { ++ticks; }
        } bareTick;

        // The timer uses the knob sender's tick length, so the floor is measured on the same
        // period.
        bareTick.startTimer (KnobBatchProcessor::tickMs);
        running.store (true);

        std::thread sampler ([&]
                             {
                                 std::mt19937 random { 54321 };
                                 std::uniform_int_distribution<int> phaseUs { 0, 5000 };

                                 // Takes half as many samples as changes: 2000 changes give 1000
                                 // floor samples.
                                 for (int i = 0; i < options.changes / 2; ++i)
                                 {
                                     std::this_thread::sleep_for (std::chrono::microseconds (phaseUs (random)));
                                     const auto start = steadyMsNow();
                                     const auto seen = bareTick.ticks.load();

                                     // Polling every 50 µs until the count moves makes each sample
                                     // the wait from a random moment to the next tick, plus up to
                                     // about 50 µs of polling.
                                     while (bareTick.ticks.load() == seen)
                                         std::this_thread::sleep_for (std::chrono::microseconds (50));

                                     floorLatencies.push_back (steadyMsNow() - start);
                                 }

                                 running.store (false); });

        pumpWhile (running);
        sampler.join();
        bareTick.stopTimer();
    }

    const auto p50 = percentile (observedLatencies, 0.5);
    const auto p99 = percentile (observedLatencies, 0.99);
    const auto floorP99 = percentile (floorLatencies, 0.99);
    // ratio compares p99 with the nominal tick, and measuredRatio compares it with the measured
    // floor's p99. The aim is met with no lost change and either ratio at most 1.2: a p99 of 5.8
    // ms against a 5 ms tick gives 1.16.
    const auto ratio = p99 / static_cast<double> (KnobBatchProcessor::tickMs);
    const auto measuredRatio = floorP99 > 0.0 ? p99 / floorP99 : 0.0;
    const bool met = lost == 0 && (ratio <= 1.2 || measuredRatio <= 1.2);

    std::printf ("  floor, a bare %d ms timer's next tick from a random moment: median %.2f ms, p99 %.2f ms\n",
                 KnobBatchProcessor::tickMs,
                 percentile (floorLatencies, 0.5),
                 floorP99);
    std::printf ("  p99 / tick (%d ms) = %.2f, p99 / measured floor = %.2f; aim within 1.2x: %s\n",
                 KnobBatchProcessor::tickMs,
                 ratio,
                 measuredRatio,
                 met ? "met" : "MISSED");
    std::printf ("SUMMARY|knob change -> unit receipt, p50 / p99|%.2f / %.2f ms (%d lost)|-|-\n", p50, p99, lost);
    std::printf ("SUMMARY|knob p99 vs tick floor (5 ms / measured %.2f ms)|%.2fx / %.2fx|<= 1.2x|%s\n", floorP99, ratio, measuredRatio, met ? "met" : "MISSED");

    //==============================================================================
    // Let the last request end, then one second of all thirteen parameters at 1 kHz.
    running.store (true);
    // The loop is pumped for 50 ms so the latency phase's last request can finish before the
    // burst's counts begin.
    std::thread settle ([&]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (50));
                            running.store (false); });
    pumpWhile (running);
    settle.join();

    unit.clearRequests();
    // Stats are read before and after the burst, so its requests and bytes are differences that
    // leave out the latency phase.
    const auto before = processor.knobBatchProcessor.getStats();
    std::vector<juce::String> lastValues (13);
    double burstStart = 0.0, burstEnd = 0.0;
    running.store (true);

    std::thread burst ([&]
                       {
                           std::array<juce::RangedAudioParameter*, 13> parameters {};
                           // Parameters are looked up once, by IDs "0" to "12", before the timed
                           // loop.
                           for (int id = 0; id < 13; ++id)
                               parameters[static_cast<size_t> (id)] = processor.apvts.getParameter (juce::String (id));

                           burstStart = steadyMsNow();
                           auto next = Clock::now();

                           for (int step = 0; step < 1000; ++step)
                           {
                               for (int id = 0; id < 13; ++id)
                               {
                                   // IDs 0, 10, 11 and 12 toggle between 0 and 1. The others take
                                   // values below 256: step 2 with id 1 gives (6 + 17) % 256 = 23.
                                   const bool isSwitch = id == 0 || id >= 10;
                                   const auto value = isSwitch ? static_cast<float> ((step + id) % 2)
                                                               : static_cast<float> ((step * 3 + id * 17) % 256);
                                   setReal (*parameters[static_cast<size_t> (id)], value);
                                   // Keeps the text of each parameter's latest value, for the
                                   // final check against what the unit received.
                                   lastValues[static_cast<size_t> (id)] = juce::String (static_cast<double> (value));
                               }

                               // The deadline is absolute and moves 1 ms per step, so a late step
                               // does not slow the rate below 1 kHz.
                               next += std::chrono::milliseconds (1);
                               std::this_thread::sleep_until (next);
                           }

                           burstEnd = steadyMsNow();

                           // Wait until the sender has nothing left (bounded).
                           const auto deadline = Clock::now() + std::chrono::seconds (5);
                           // Waits up to 5 s for the noted changes, the pending batch and any
                           // in-flight request to drain, so the after-stats include the last
                           // request.
                           while (Clock::now() < deadline
                                  && (! processor.notedChanges.isEmpty() || processor.knobBatchProcessor.getNumPending() > 0
                                      || processor.knobBatchProcessor.isRequestInFlight()))
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));

                           running.store (false); });

    pumpWhile (running);
    burst.join();

    const auto after = processor.knobBatchProcessor.getStats();
    std::vector<ORV::sim::RequestRecord> knobRequests;
    for (const auto& r : unit.requests())
        if (isKnobRequest (r))
            knobRequests.push_back (r);

    // With fewer than two requests the gap stays at the maximum, and it is then printed as 0.
    size_t targetBytes = 0;
    std::int64_t minGapMs = std::numeric_limits<std::int64_t>::max();
    for (size_t i = 0; i < knobRequests.size(); ++i)
    {
        targetBytes += knobRequests[i].target.size();
        if (i > 0)
            minGapMs = std::min (minGapMs, knobRequests[i].steadyMs - knobRequests[i - 1].steadyMs);
    }

    // The last request must leave the unit on the last value of every parameter.
    std::map<std::string, std::string> finalValues;
    for (const auto& r : knobRequests)
    {
        // substr(6) drops "/knob?" and the rest is split into id and value pairs. Later requests
        // overwrite earlier ones: "/knob?3/12/7/0" sets 3 to 12 and 7 to 0.
        const auto pairs = juce::StringArray::fromTokens (juce::String (r.target.substr (6)), "/", {});
        for (int i = 0; i + 1 < pairs.size(); i += 2)
            finalValues[pairs[i].toStdString()] = pairs[i + 1].toStdString();
    }

    bool endsOnLastValues = true;
    // An ID the unit never received reads as empty in finalValues and fails the check.
    for (int id = 0; id < 13; ++id)
        endsOnLastValues = endsOnLastValues && finalValues[std::to_string (id)] == lastValues[static_cast<size_t> (id)].toStdString();

    const auto durationMs = burstEnd - burstStart;
    // A burst of 1003 ms spans 200.6 ticks of 5 ms.
    const auto ticks = durationMs / 5.0;
    const auto requests = after.requestsStarted - before.requestsStarted;

    // The 13 * 1000 is the planned number of changes, not a counted one.
    std::printf ("knob-road burst, 13 parameters at 1 kHz for %.0f ms (%d changes)\n", durationMs, 13 * 1000);
    std::printf ("  requests sent %lld, received by the unit %zu, over %.0f ticks of 5 ms\n",
                 static_cast<long long> (requests),
                 knobRequests.size(),
                 ticks);
    std::printf ("  bytes sent %lld (request targets %zu), %.0f bytes per request\n",
                 static_cast<long long> (after.bytesSent - before.bytesSent),
                 targetBytes,
                 requests > 0 ? static_cast<double> (after.bytesSent - before.bytesSent) / static_cast<double> (requests) : 0.0);
    // The start gap comes from the sender's stats in fractional milliseconds. The receipt gap
    // comes from the unit's whole-millisecond stamps.
    std::printf ("  shortest gap between two request starts %.2f ms, between two receipts %lld ms; unit ends on the last values: %s\n",
                 after.shortestStartGapMs,
                 static_cast<long long> (knobRequests.size() > 1 ? minGapMs : 0),
                 endsOnLastValues ? "yes" : "NO");
    // Two requests above the tick count are allowed: 200.6 ticks permit up to 202 requests.
    std::printf ("  aim at most one request per 5 ms tick: %s\n", static_cast<double> (requests) <= ticks + 2.0 ? "met" : "MISSED");
    std::printf ("SUMMARY|knob burst, 13 controls at 1 kHz for 1 s|%lld requests / %.0f ticks, last values %s|<= 1 per tick|%s\n",
                 static_cast<long long> (requests),
                 ticks,
                 endsOnLastValues ? "held" : "LOST",
                 static_cast<double> (requests) <= ticks + 2.0 && endsOnLastValues ? "met" : "MISSED");

    unit.stop();
    return 0;
}

// Registered at static initialisation under knob-road, so that orv_bench knob-road runs this
// function.
const ORV::bench::Registration knobRoad { "knob-road",
                                          "parameter change -> unit receipt (median, p99), and the requests and bytes of 1 s of 13 parameters at 1 kHz",
                                          runKnobRoad };
} // namespace
