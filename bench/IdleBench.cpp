// idle: what instances cost while they have nothing to do. The message loop is run the way a
// host runs it (blocking until something arrives), and every turn of it is counted: with no
// instance (the framework's own), with fresh instances (as a host holds them before their editor
// opens), and with instances bound to a simulated unit after each sent one change. Thread wake-ups
// of the whole process are counted too, from the kernel's count of voluntary context switches.
// Runs on loopback only: start it inside a private network namespace.

#include "bench/BenchRegistry.h"
#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Voluntary context switches of every thread of this process so far, and of the calling one. */
struct Switches
{
    long long process = 0;
    long long thisThread = 0;
};

long long voluntarySwitches (const std::string& statusPath)
{
    std::ifstream status (statusPath);
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll (line.substr (24));

    return 0;
}

Switches countSwitches()
{
    Switches s;
    s.thisThread = voluntarySwitches ("/proc/thread-self/status");

    // Threads that ended are not listed; the process's own count keeps them.
    std::unique_ptr<DIR, int (*) (DIR*)> tasks (::opendir ("/proc/self/task"), ::closedir);

    while (tasks != nullptr)
    {
        auto* entry = ::readdir (tasks.get());
        if (entry == nullptr)
            break;
        if (entry->d_name[0] != '.')
            s.process += voluntarySwitches (std::string ("/proc/self/task/") + entry->d_name + "/status");
    }

    return s;
}

struct Rates
{
    double messageTurns = 0.0; // per second
    double messageThreadWakes = 0.0;
    double processWakes = 0.0;
};

/** Runs the message loop for the time given, counting its turns; the loop blocks between them. */
Rates measure (double seconds)
{
    std::atomic<bool> done { false };
    long long turns = 0;

    const auto before = countSwitches();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    std::thread stopper ([&]
                         {
                             std::this_thread::sleep_for (std::chrono::milliseconds (static_cast<int> (seconds * 1000.0)));
                             juce::MessageManager::callAsync ([&done] { done = true; }); });

    while (! done.load())
    {
        juce::dispatchNextMessageOnSystemQueue (false);
        ++turns;
    }

    stopper.join();
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    const auto after = countSwitches();

    // The stopper's own message and thread are not the instances' doing.
    return { static_cast<double> (turns - 1) / elapsed,
             static_cast<double> (after.thisThread - before.thisThread - 1) / elapsed,
             static_cast<double> (after.process - before.process - 2) / elapsed };
}

void settle (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

void print (const char* label, const Rates& r, const Rates& base, int instances)
{
    const auto per = [instances] (double value, double baseValue)
    { return (value - baseValue) / static_cast<double> (instances); };

    std::printf ("  %-34s message loop %7.1f turns/s (%7.1f wakes/s), whole process %7.1f wakes/s\n", label, r.messageTurns, r.messageThreadWakes, r.processWakes);

    if (instances > 0)
        std::printf ("  %-34s per instance: message thread %6.2f wakes/s, whole process %6.2f wakes/s\n",
                     "",
                     per (r.messageThreadWakes, base.messageThreadWakes),
                     per (r.processWakes, base.processWakes));
}

int run (const std::vector<std::string>& args)
{
    double seconds = 5.0;
    int instances = 16;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--seconds")
            seconds = std::max (1.0, std::stod (args[i + 1]));
        else if (args[i] == "--instances")
            instances = std::max (1, std::stoi (args[i + 1]));
    }

    ORV::sim::UnitConfig config;
    config.address = "127.0.0.2";
    config.httpPort = 0;
    ORV::sim::SimulatedUnit unit (config);

    if (! unit.start())
    {
        std::printf ("idle: cannot start the simulated unit: %s\n", unit.lastError().c_str());
        return 1;
    }

    settle (300);
    std::printf ("idle wake-ups, %d instances, %.0f s each (a host's blocking message loop)\n", instances, seconds);
    const auto base = measure (seconds);
    print ("no instance", base, base, 0);

    std::vector<std::unique_ptr<ORV::PluginProcessor>> processors;
    for (int i = 0; i < instances; ++i)
        processors.push_back (std::make_unique<ORV::PluginProcessor>());

    settle (600);
    const auto fresh = measure (seconds);
    print ("fresh instances", fresh, base, instances);

    for (auto& p : processors)
    {
        auto& state = p->apvts.state;
        state.setProperty (ORV::IDs::HTTP_PORT, unit.httpPort(), nullptr);
        state.setProperty (ORV::IDs::DEVICE_IP, juce::String (config.address), nullptr);
        state.setProperty (ORV::IDs::PLUGIN_INIT, false, nullptr);
        auto* parameter = p->apvts.getParameter ("3");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (100.0f));
    }

    settle (600);
    bool allStopped = true;
    for (auto& p : processors)
        allStopped = allStopped && ! p->knobBatchProcessor.isTicking() && p->knobBatchProcessor.getStats().requestsStarted > 0;

    const auto bound = measure (seconds);
    print ("bound, after one change each", bound, base, instances);
    std::printf ("  every knob tick stopped after its change was sent: %s\n", allStopped ? "yes" : "NO");

    const auto perInstance = (bound.messageThreadWakes - base.messageThreadWakes) / instances;
    const auto perInstanceProcess = (bound.processWakes - base.processWakes) / instances;
    const auto freshPerInstance = (fresh.messageThreadWakes - base.messageThreadWakes) / instances;
    const bool met = perInstance < 20.0 && freshPerInstance < 20.0 && allStopped;
    std::printf ("  aim under 20 message-thread wake-ups/s per idle instance: %s\n", met ? "met" : "MISSED");
    std::printf ("SUMMARY|idle wake-ups per instance, message thread (fresh / bound)|%.1f / %.1f per s|< 20|%s\n",
                 freshPerInstance,
                 perInstance,
                 met ? "met" : "MISSED");
    std::printf ("SUMMARY|idle wake-ups per instance, whole process (bound)|%.1f per s|-|-\n", perInstanceProcess);

    processors.clear();
    unit.stop();
    return 0;
}

const ORV::bench::Registration idle { "idle",
                                      "message-loop turns and thread wake-ups per idle instance ([--seconds N] [--instances N])",
                                      run };
} // namespace
