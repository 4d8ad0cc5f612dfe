#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
using ORV::PluginProcessor;
namespace IDs = ORV::IDs;

/** A clock the test moves by hand, shared by the instances of one test. */
struct ManualClock
{
    std::atomic<juce::int64> now { 1000 };

    void attach (PluginProcessor& p)
    {
        p.guardClock.setSource ([this]
                                { return now.load(); });
    }
};

void bindToUnit (PluginProcessor& p, const juce::String& address, int port = 8080)
{
    p.apvts.state.setProperty (IDs::HTTP_PORT, port, nullptr);
    p.apvts.state.setProperty (IDs::DEVICE_IP, address, nullptr);
    p.apvts.state.setProperty (IDs::PLUGIN_INIT, false, nullptr);
}

/** [message] Sets a parameter as the host would, then lets the knob sender's tick start take
    the noted change and the registry deliver what it mirrored (the message loop would do both a
    moment later). */
void setReal (PluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    p.takeNotedChanges();
    p.registry->deliverPendingMirrors();
}

float real (PluginProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

//==============================================================================
class ParameterListener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.attach (a);
        clock.attach (b);
    }

    ManualClock clock;
    PluginProcessor a, b;
};

TEST_F (ParameterListener, PullPhaseSendsAndMirrorsNothing)
{
    bindToUnit (a, "127.0.0.2");
    bindToUnit (b, "127.0.0.2");
    a.apvts.state.setProperty (IDs::PLUGIN_INIT, true, nullptr);

    setReal (a, "3", 200.0f);

    EXPECT_EQ (a.knobBatchProcessor.getNumPending(), 0);
    EXPECT_EQ (real (b, "3"), 0.0f);
}

TEST_F (ParameterListener, EmptyAddressReachesTheSenderButIsMirroredToNobody)
{
    bindToUnit (a, {});
    bindToUnit (b, {});

    setReal (a, "3", 200.0f);

    EXPECT_EQ (a.knobBatchProcessor.getNumPending(), 1);
    EXPECT_EQ (real (b, "3"), 0.0f);

    a.knobBatchProcessor.timerCallback();
    EXPECT_EQ (a.knobBatchProcessor.getStats().batchesDropped, 1) << "nothing goes out without an address";
    EXPECT_EQ (a.knobBatchProcessor.getStats().requestsStarted, 0);
}

TEST_F (ParameterListener, MirrorGuardHoldsBackTheOtherInstanceFor50Ms)
{
    bindToUnit (a, "127.0.0.2");
    bindToUnit (b, "127.0.0.2");

    setReal (a, "3", 127.5f);
    a.knobBatchProcessor.timerCallback(); // A's request leaves; A's pending map is empty again

    clock.now += 49;
    setReal (b, "3", 10.0f);
    EXPECT_EQ (b.knobBatchProcessor.getNumPending(), 0) << "guarded: not sent";
    EXPECT_EQ (real (a, "3"), 127.5f) << "guarded: not mirrored";

    setReal (b, "5", 10.0f);
    EXPECT_EQ (b.knobBatchProcessor.getNumPending(), 1) << "the guard holds only the mirrored index";
    EXPECT_EQ (real (a, "5"), 10.0f);

    clock.now += 1;
    setReal (b, "3", 20.0f);
    EXPECT_EQ (b.knobBatchProcessor.getNumPending(), 2) << "the guard has run out after 50 ms";
    EXPECT_EQ (real (a, "3"), 20.0f);
}

TEST_F (ParameterListener, GuardSetJustBefore32BitWrapLastsOnly50Ms)
{
    bindToUnit (a, "127.0.0.2");
    bindToUnit (b, "127.0.0.2");

    clock.now = (juce::int64 { 1 } << 32) - 10;
    setReal (a, "7", 30.0f);

    clock.now = (juce::int64 { 1 } << 32) + 39;
    setReal (b, "7", 40.0f);
    EXPECT_EQ (b.knobBatchProcessor.getNumPending(), 0);

    clock.now = (juce::int64 { 1 } << 32) + 40;
    setReal (b, "7", 50.0f);
    EXPECT_EQ (b.knobBatchProcessor.getNumPending(), 1);
    EXPECT_EQ (real (a, "7"), 50.0f);
}

TEST_F (ParameterListener, OtherOrEmptyAddressIgnoresMirroredChanges)
{
    PluginProcessor c, d;
    bindToUnit (a, "127.0.0.2");
    bindToUnit (b, "127.0.0.3");
    bindToUnit (c, "127.0.0.2");
    bindToUnit (d, {});

    setReal (a, "12", 1.0f);

    EXPECT_EQ (real (b, "12"), 0.0f);
    EXPECT_EQ (real (c, "12"), 1.0f);
    EXPECT_EQ (real (d, "12"), 0.0f);
    EXPECT_EQ (a.registry->count(), 4);
}

TEST_F (ParameterListener, SnapshotFollowsTheRootOnlyAndAReplacedTree)
{
    bindToUnit (a, "127.0.0.2");
    bindToUnit (b, "127.0.0.2");

    // A found unit in the list carries DEVICE_IP too; it is not the bound unit.
    juce::ValueTree found (IDs::DEVICE_IP);
    found.setProperty (IDs::DEVICE_IP, "127.0.0.9", nullptr);
    a.apvts.state.getOrCreateChildWithName (IDs::DEVICE_IP_LIST, nullptr).appendChild (found, nullptr);
    EXPECT_EQ (a.unitTarget.address(), "127.0.0.2");

    auto replacement = a.apvts.state.createCopy();
    replacement.setProperty (IDs::DEVICE_IP, "127.0.0.3", nullptr);
    replacement.setProperty (IDs::HTTP_PORT, 8081, nullptr);
    a.apvts.replaceState (replacement);

    EXPECT_EQ (a.unitTarget.target().address, "127.0.0.3");
    EXPECT_EQ (a.unitTarget.target().port, 8081);

    setReal (a, "9", 99.0f);
    EXPECT_EQ (real (b, "9"), 0.0f) << "A is on another unit now";

    a.apvts.state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    setReal (a, "9", 98.0f);
    EXPECT_EQ (real (b, "9"), 98.0f) << "the replaced tree is followed";
}

TEST (ParameterListenerAlone, CountIsOneAndNothingIsMirrored)
{
    PluginProcessor alone;
    bindToUnit (alone, "127.0.0.2");

    EXPECT_EQ (alone.registry->count(), 1);
    setReal (alone, "1", 5.0f);
    EXPECT_EQ (alone.knobBatchProcessor.getNumPending(), 1);
}

//==============================================================================
// Two instances on one unit, each automated on its own thread at the same time. Mirroring from
// inside one parameter's listener straight into the other's would hold each parameter's
// listener lock while waiting for the other's.
TEST (ParameterListenerThreads, TwoInstancesAutomatedAtOnceOnTwoThreads)
{
    PluginProcessor a, b;
    bindToUnit (a, "127.0.0.2");
    bindToUnit (b, "127.0.0.2");

    // Every reading of the clock is 100 ms on: no guard ever holds a change back, so each change
    // mirrors, in both directions.
    std::atomic<juce::int64> ticking { 0 };
    a.guardClock.setSource ([&ticking]
                            { return ticking += 100; });
    b.guardClock.setSource ([&ticking]
                            { return ticking += 100; });

    std::atomic<int> finished { 0 };

    const auto automate = [&finished] (PluginProcessor& p, unsigned seed)
    {
        return std::thread ([&p, &finished, seed]
                            {
                                std::mt19937 random { seed };
                                auto* parameter = p.apvts.getParameter ("3");

                                for (int i = 0; i < 20000; ++i)
                                    parameter->setValueNotifyingHost (static_cast<float> (random() % 256) / 255.0f);

                                ++finished; });
    };

    auto first = automate (a, 1);
    auto second = automate (b, 2);

    const bool done = ORV::test::pumpUntil ([&]
                                            { return finished.load() == 2; },
                                            30000);
    if (! done)
        std::terminate(); // the threads are stuck: nothing can be cleaned up

    first.join();
    second.join();
    EXPECT_TRUE (done);
}
} // namespace
