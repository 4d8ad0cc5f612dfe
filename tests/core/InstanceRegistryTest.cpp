/*
 * Exercises InstanceRegistry, which lists owners with optional callbacks. mirror() may be called
 * from any thread and queues a change of an index for an address; the message loop, or
 * deliverPendingMirrors(), then hands that change on the message thread to the callback of every
 * entry other than the mirroring owner. The tests check who receives a change, that undelivered
 * changes collapse to one per index, and that remove() takes one entry and waits for its running
 * callback. They also check that removed entries get no calls while worker threads keep mirroring.
 */
#include "core/InstanceRegistry.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using ORV::InstanceRegistry;
using ORV::PluginProcessor;

// The registry only compares owners, it never uses them: distinct addresses stand in for processors.
struct OwnerTokens
{
    // Returns the address of tokens[i] cast to the owner type, so indices 0 to 15 give sixteen
    // distinct owners that nothing here dereferences.
    PluginProcessor* operator[] (size_t i) { return reinterpret_cast<PluginProcessor*> (&tokens[i]); }
    std::array<char, 16> tokens {};
};

// Busy-waits with yield instead of pumping the message loop, so it can run inside a callback the
// loop is executing; at the deadline the condition is checked once more, so a late success still
// counts.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();

        std::this_thread::yield();
    }

    return true;
}

// The callback keeps calls by reference, so the vector must outlive its use. Each call asserts it
// runs on the message thread and logs "name address index value", with juce::String text for the
// value (127.5 gives "127.5", 1.0 gives "1").
InstanceRegistry::Callback recorder (std::vector<std::string>& calls, std::string name)
{
    return [&calls, name] (const juce::String& address, int index, float value)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        calls.push_back (name + " " + address.toStdString() + " " + std::to_string (index) + " " + juce::String (value).toStdString());
    };
}

TEST (InstanceRegistry, DeliversToEveryOtherEntryOnTheMessageThread)
{
    InstanceRegistry registry;
    OwnerTokens owner;
    std::vector<std::string> calls;

    EXPECT_EQ (registry.count(), 0);
    registry.add (owner[0], recorder (calls, "a"));
    EXPECT_EQ (registry.count(), 1);

    // With only the mirroring owner listed there is no other entry to call.
    registry.mirror (owner[0], "192.0.2.7", 3, 127.5f);
    registry.deliverPendingMirrors();
    EXPECT_TRUE (calls.empty()) << "one instance alone mirrors to nobody";

    registry.add (owner[1], recorder (calls, "b"));
    // An entry with a null callback still counts in count() but receives nothing.
    registry.add (owner[2], nullptr);
    registry.add (owner[3], recorder (calls, "d"));
    EXPECT_EQ (registry.count(), 4);

    // Handed over from a worker thread, delivered by the message loop.
    std::thread worker ([&]
                        { registry.mirror (owner[1], "192.0.2.7", 3, 127.5f); });
    worker.join();
    EXPECT_TRUE (calls.empty()) << "nothing runs on the mirroring thread";

    // The worker only queued the change; pumping the message loop delivers it to a and d, in the
    // order they were added.
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return calls.size() == 2; },
                                       5000));
    EXPECT_EQ (calls, (std::vector<std::string> { "a 192.0.2.7 3 127.5", "d 192.0.2.7 3 127.5" }));

    calls.clear();
    registry.remove (owner[0]);
    registry.remove (owner[0]); // not listed any more: nothing happens
    EXPECT_EQ (registry.count(), 3);

    // The mirroring owner's own null callback does not stop delivery to the others, b and d.
    registry.mirror (owner[2], "192.0.2.8", 12, 1.0f);
    registry.deliverPendingMirrors();
    EXPECT_EQ (calls, (std::vector<std::string> { "b 192.0.2.8 12 1", "d 192.0.2.8 12 1" }));
}

TEST (InstanceRegistry, KeepsTheLatestUndeliveredValuePerIndex)
{
    InstanceRegistry registry;
    OwnerTokens owner;
    std::vector<std::string> calls;

    registry.add (owner[0], nullptr);
    registry.add (owner[1], recorder (calls, "b"));

    // Index 5 is mirrored twice and only its later 3.0 is expected. The expected order 3, 5, 13
    // differs from the send order, and indices 14 and -1 are expected to be dropped, so 13 is the
    // highest index kept.
    registry.mirror (owner[0], "192.0.2.7", 5, 1.0f);
    registry.mirror (owner[0], "192.0.2.7", 3, 2.0f);
    registry.mirror (owner[0], "192.0.2.7", 5, 3.0f);
    registry.mirror (owner[0], "192.0.2.9", 13, 4.0f);
    registry.mirror (owner[0], "192.0.2.7", 14, 5.0f); // no such index: dropped
    registry.mirror (owner[0], "192.0.2.7", -1, 6.0f);
    registry.deliverPendingMirrors();

    EXPECT_EQ (calls, (std::vector<std::string> { "b 192.0.2.7 3 2", "b 192.0.2.7 5 3", "b 192.0.2.9 13 4" }));

    calls.clear();
    registry.deliverPendingMirrors();
    EXPECT_TRUE (calls.empty()) << "each change is delivered once";
}

TEST (InstanceRegistry, RemoveTakesOnlyTheFirstEntryOfAnOwnerAndItsUndeliveredChanges)
{
    InstanceRegistry registry;
    OwnerTokens owner;
    std::vector<std::string> calls;

    registry.add (owner[0], recorder (calls, "first"));
    registry.add (owner[0], recorder (calls, "second"));
    // owner[1] was never added, yet its change is expected to reach the entry left after the first
    // entry of owner[0] is removed.
    registry.mirror (owner[1], "192.0.2.7", 0, 1.0f);
    registry.remove (owner[0]);
    registry.deliverPendingMirrors();

    EXPECT_EQ (registry.count(), 1);
    EXPECT_EQ (calls, std::vector<std::string> { "second 192.0.2.7 0 1" });
}

TEST (InstanceRegistry, RemoveFromAnotherThreadWaitsForTheRunningCall)
{
    InstanceRegistry registry;
    OwnerTokens owner;
    std::atomic<bool> removed { false };
    bool returnedBeforeCallEnded = true;
    std::thread removing;
    int calls = 0;

    registry.add (owner[0], [&] (const juce::String&, int, float)
                  {
                      ++calls;

                      // The owner goes away on another thread while this call runs.
                      removing = std::thread ([&]
                                              {
                                                  registry.remove (owner[0]);
                                                  removed.store (true);
                                              });

                      // Count 1 shows remove() has taken the entry out of the list; the 50 ms wait
                      // then tells whether remove() returned while this callback is still running,
                      // which the test expects it not to.
                      waitFor ([&] { return registry.count() == 1; }, 5000);
                      returnedBeforeCallEnded = waitFor ([&] { return removed.load(); }, 50); });
    registry.add (owner[1], nullptr);

    registry.mirror (owner[1], "192.0.2.7", 3, 1.0f);
    registry.deliverPendingMirrors();
    // The removing thread is made inside the callback, so a joinable thread proves the callback
    // ran.
    ASSERT_TRUE (removing.joinable());
    removing.join();

    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (returnedBeforeCallEnded) << "remove() returned while the owner's callback still ran";
    EXPECT_TRUE (removed.load());

    // With owner[0] gone, owner[1]'s change has no other entry to reach, so the count stays at 1.
    registry.mirror (owner[1], "192.0.2.7", 3, 2.0f);
    registry.deliverPendingMirrors();
    EXPECT_EQ (calls, 1);
}

// Workers mirror all the time while instances come and go on the message thread: an instance
// that has removed itself is never called again, although changes for it were on their way.
TEST (InstanceRegistry, NoCallAfterRemovalWhileWorkersMirror)
{
    InstanceRegistry registry;
    OwnerTokens owner;

    struct Instance
    {
        bool gone = false;
        int lateCalls = 0;
        int calls = 0;
    };

    std::atomic<bool> stop { false };
    std::vector<std::thread> mirrors;

    registry.add (owner[0], nullptr);

    // Three workers mirror indices 0 to 2 from owner[0] until stop is set, so changes for owner[1]
    // keep being queued throughout each round.
    for (int t = 0; t < 3; ++t)
        mirrors.emplace_back ([&, t]
                              {
                                  while (! stop.load())
                                  {
                                      registry.mirror (owner[0], "192.0.2.7", t, 1.0f);
                                      std::this_thread::yield();
                                  } });

    int roundsReached = 0;

    for (int round = 0; round < 40; ++round)
    {
        auto instance = std::make_unique<Instance>();
        auto* raw = instance.get();

        registry.add (owner[1], [raw] (const juce::String&, int, float)
                      {
                          if (raw->gone)
                              ++raw->lateCalls;

                          ++raw->calls; });

        // A round counts once its instance got a call within a second, showing delivery kept
        // working from round to round.
        roundsReached += ORV::test::pumpUntil ([raw]
                                               { return raw->calls > 0; },
                                               1000)
                             ? 1
                             : 0;

        registry.remove (owner[1]);
        // Set only after remove() returns, so a call that sees gone set came after the removal.
        raw->gone = true;

        // Changes for the removed instance may still be waiting in the message queue.
        registry.deliverPendingMirrors();
        ORV::test::pumpFor (1);

        ASSERT_EQ (raw->lateCalls, 0) << "round " << round;
    }

    stop.store (true);
    for (auto& thread : mirrors)
        thread.join();

    EXPECT_EQ (roundsReached, 40);
}
} // namespace
