#include "link/StateMirror.h"
#include "tests/support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
const juce::Identifier key ("DEVICE_IP");

struct IdleListener : public juce::ValueTree::Listener
{
};

// Workers publish while the message thread's listeners come and go on handles of the root (an
// editor opening, a receiver closing): the closures on their way must leave the tree's own
// records alone (the thread sanitizer build sees it when they do), and the tree ends on the last
// value published.
TEST (StateMirror, PublishesFromWorkersWhileListenersComeAndGo)
{
    juce::ValueTree state ("VELMORC");
    ORV::StateMirror mirror (state, { key });
    constexpr int changes = 300;
    std::atomic<bool> published { false };

    std::thread worker ([&]
                        {
                            for (int i = 1; i <= changes; ++i)
                                mirror.publishProperty (key, juce::String (i));

                            published = true; });

    IdleListener listener;

    while (! published.load())
    {
        juce::ValueTree handle (state);
        handle.addListener (&listener);
        handle.removeListener (&listener);
    }

    worker.join();
    EXPECT_EQ (mirror.get (key), juce::String (changes)) << "the worker's own value is there at once";
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return state[key].toString() == juce::String (changes); },
                                       5000));
}
} // namespace
