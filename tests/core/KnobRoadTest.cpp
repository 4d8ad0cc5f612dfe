// The road of a control change to the simulated unit on loopback: the request text, batching
// within a tick, the address of a batch, a slow and an unreachable unit, and instances that mirror
// while one of them goes away.

#include "core/Identifiers.h"
#include "core/KnobBatchProcessor.h"
#include "core/PluginProcessor.h"
#include "tests/core/BlackHoleListener.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace
{
using ORV::sim::Fault;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;

std::unique_ptr<SimulatedUnit> startUnit (const std::string& address)
{
    ORV::sim::UnitConfig config;
    config.address = address;
    config.httpPort = 0;
    auto unit = std::make_unique<SimulatedUnit> (config);
    return unit->start() ? std::move (unit) : nullptr;
}

bool isKnob (const RequestRecord& r)
{
    return r.kind == "http" && r.target.rfind ("/knob?", 0) == 0;
}

std::vector<std::string> knobTargets (const SimulatedUnit& unit)
{
    std::vector<std::string> targets;
    for (const auto& r : unit.requests())
        if (isKnob (r))
            targets.push_back (r.target);
    return targets;
}

bool waitForKnob (const SimulatedUnit& unit, const std::string& target, int timeoutMs = 5000)
{
    return unit.waitForRequest ([&target] (const RequestRecord& r)
                                { return isKnob (r) && r.target == target; },
                                timeoutMs);
}

/** Polls the condition from this thread (no message loop needed) until it holds or the time is up. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

void bindToUnit (ORV::PluginProcessor& p, const SimulatedUnit& unit)
{
    p.apvts.state.setProperty (ORV::IDs::HTTP_PORT, unit.httpPort(), nullptr);
    p.apvts.state.setProperty (ORV::IDs::DEVICE_IP, juce::String (unit.config().address), nullptr);
    p.apvts.state.setProperty (ORV::IDs::PLUGIN_INIT, false, nullptr);
}

void setReal (ORV::PluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

class KnobRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit = startUnit ("127.0.0.2");
        ASSERT_NE (unit, nullptr) << "the simulated unit did not start";
    }

    juce::String address() const { return unit->config().address; }
    int port() const { return unit->httpPort(); }

    std::unique_ptr<SimulatedUnit> unit;
};

//==============================================================================
struct Change
{
    const char* id;
    float value;
};

struct BatchCase
{
    const char* name;
    std::vector<Change> changes;
    const char* target;
};

class KnobRoadBatch : public KnobRoad
    , public ::testing::WithParamInterface<BatchCase>
{
};

TEST_P (KnobRoadBatch, OneTickMakesOneRequestWithThePairsInSlotOrder)
{
    KnobBatchProcessor sender;

    for (const auto& change : GetParam().changes)
        sender.parameterChanged (change.id, change.value, address(), port());

    sender.timerCallback();

    ASSERT_TRUE (waitForKnob (*unit, GetParam().target)) << "got: " << ::testing::PrintToString (knobTargets (*unit));
    ASSERT_TRUE (waitUntil ([&]
                            { return ! sender.isRequestInFlight(); },
                            5000));
    EXPECT_EQ (knobTargets (*unit).size(), 1u);
    EXPECT_EQ (sender.getStats().requestsDelivered, 1);
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    KnobRoadBatch,
    ::testing::Values (
        BatchCase { "Example", { { "3", 127.5f }, { "10", 1.0f }, { "4", 0.5f } }, "/knob?3/127.5/4/0.5/10/1" },
        BatchCase { "AllThirteen",
                    { { "1", 1 }, { "3", 3 }, { "5", 5 }, { "7", 7 }, { "9", 9 }, { "2", 2 }, { "4", 4 }, { "6", 6 }, { "8", 8 }, { "0", 0 }, { "10", 1 }, { "11", 0 }, { "12", 1 } },
                    "/knob?0/0/1/1/2/2/3/3/10/1/4/4/11/0/5/5/12/1/6/6/7/7/8/8/9/9" },
        BatchCase { "LatestValueAtFirstPosition", { { "3", 1 }, { "7", 5 }, { "3", 2 }, { "3", 3 } }, "/knob?3/3/7/5" },
        BatchCase { "LaterInASharedSlotFirst", { { "4", 1 }, { "10", 1 } }, "/knob?10/1/4/1" },
        BatchCase { "EarlierInASharedSlotLast", { { "10", 0 }, { "4", 2 } }, "/knob?4/2/10/0" },
        BatchCase { "ThreeBeforeTwelveEitherWay", { { "12", 1 }, { "3", 200 } }, "/knob?3/200/12/1" },
        BatchCase { "ValueTexts", { { "1", 128 }, { "2", 1e-7f }, { "5", 1234567 } }, "/knob?1/128/2/1e-07/5/1.23457e+06" }),
    [] (const ::testing::TestParamInfo<BatchCase>& testCase)
    { return std::string (testCase.param.name); });

// A batch goes to the address and port of the last change queued, and carries only the changes
// queued for that unit: those queued before for another address, or the same address on another
// port, go to nobody.
TEST_F (KnobRoad, BatchGoesToTheUnitOfTheLastChangeWithItsChangesOnly)
{
    const auto other = startUnit ("127.0.0.3");
    ASSERT_NE (other, nullptr);

    struct Before
    {
        const char* name;
        juce::String address;
        int port;
    };

    const Before cases[] = { { "another address", juce::String (other->config().address), other->httpPort() },
                             { "another port", address(), port() == 65535 ? 1 : port() + 1 } };

    for (const auto& before : cases)
    {
        SCOPED_TRACE (before.name);
        unit->clearRequests();

        KnobBatchProcessor sender;
        sender.parameterChanged ("3", 1.0f, before.address, before.port);
        sender.parameterChanged ("4", 2.0f, address(), port());
        sender.timerCallback();

        ASSERT_TRUE (unit->waitForRequest (isKnob, 5000));
        ASSERT_TRUE (waitUntil ([&]
                                { return ! sender.isRequestInFlight(); },
                                5000));
        EXPECT_EQ (knobTargets (*unit), std::vector<std::string> { "/knob?4/2" });
        EXPECT_EQ (sender.getStats().requestsStarted, 1);
    }

    EXPECT_TRUE (knobTargets (*other).empty());
}

//==============================================================================
// Changes held back for unit A while its request hangs belong to A. The next batch to unit B,
// whichever caller queues it (a change, a push of every value, the identify blink's bypass),
// carries B's values only, and A never gets the held values either once B is the target.
//
// A push of every value overwrites the value of each id held back for A, so a change left pending
// for A would show in B's request by its place only: an entry keeps its place in the pending map
// when its value is replaced, and the later of two ids that share a hash slot is sent first. A's
// switch 10 is held back for that: it shares a slot with control 4, which a push queues before it
// ("10/1/4/4"); left pending, A's 10 would be there first and B would get "4/4/10/1".
struct SwitchCase
{
    const char* name;
    std::vector<Change> toB;
    const char* target;
};

class KnobRoadSwitch : public KnobRoad
    , public ::testing::WithParamInterface<SwitchCase>
{
};

TEST_P (KnobRoadSwitch, ChangesHeldBackForOneUnitNeverReachAnother)
{
    const auto other = startUnit ("127.0.0.3");
    ASSERT_NE (other, nullptr);
    unit->setFault (Fault::hangHttp);

    // A reply time-out far beyond the waits below: A's request stays in flight until B's batch.
    KnobBatchProcessor sender ({ 100, 60000 });

    sender.parameterChanged ("3", 1.0f, address(), port());
    sender.timerCallback();
    ASSERT_TRUE (waitForKnob (*unit, "/knob?3/1"));

    sender.parameterChanged ("3", 60.0f, address(), port());
    sender.parameterChanged ("10", 0.0f, address(), port());
    sender.timerCallback();
    ASSERT_EQ (sender.getNumPending(), 2) << "held back while A's request is in flight";

    for (const auto& change : GetParam().toB)
        sender.parameterChanged (change.id, change.value, juce::String (other->config().address), other->httpPort());

    sender.timerCallback();

    ASSERT_TRUE (other->waitForRequest (isKnob, 5000));
    ASSERT_TRUE (waitUntil ([&]
                            { return ! sender.isRequestInFlight(); },
                            5000));
    sender.timerCallback();

    EXPECT_EQ (knobTargets (*other), std::vector<std::string> { GetParam().target });
    EXPECT_EQ (knobTargets (*unit), std::vector<std::string> { "/knob?3/1" });
    EXPECT_EQ (sender.getNumPending(), 0);
    EXPECT_EQ (sender.getStats().requestsStarted, 2);
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    KnobRoadSwitch,
    ::testing::Values (
        SwitchCase { "AnotherControl", { { "5", 7.0f } }, "/knob?5/7" },
        SwitchCase { "TheSameControl", { { "3", 7.0f } }, "/knob?3/7" },
        SwitchCase { "BypassOfTheBlink", { { "0", 1.0f } }, "/knob?0/1" },
        SwitchCase { "PushOfEveryValue",
                     { { "0", 0 }, { "1", 1 }, { "2", 2 }, { "3", 3 }, { "4", 4 }, { "5", 5 }, { "6", 6 }, { "7", 7 }, { "8", 8 }, { "9", 9 }, { "10", 1 }, { "11", 0 }, { "12", 1 } },
                     "/knob?0/0/1/1/2/2/3/3/10/1/4/4/11/0/5/5/12/1/6/6/7/7/8/8/9/9" }),
    [] (const ::testing::TestParamInfo<SwitchCase>& testCase)
    { return std::string (testCase.param.name); });

// The same through an instance: a change held back behind the hanging request to the unit it was
// on, then another unit selected and identified. The blink's first toggle carries the bypass alone.
TEST_F (KnobRoad, IdentifyBlinkOnANewUnitCarriesNoChangeHeldBackForTheOldOne)
{
    const auto other = startUnit ("127.0.0.3");
    ASSERT_NE (other, nullptr);
    unit->setFault (Fault::hangHttp);

    ORV::PluginProcessor p;
    bindToUnit (p, *unit);
    setReal (p, "3", 1.0f);
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return p.knobBatchProcessor.isRequestInFlight(); },
                                       5000));
    ASSERT_TRUE (waitForKnob (*unit, "/knob?3/1"));

    setReal (p, "3", 60.0f);
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return p.knobBatchProcessor.getNumPending() == 1; },
                                       5000));

    bindToUnit (p, *other);
    ASSERT_TRUE (p.startIdentifyBlink());
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return ! knobTargets (*other).empty(); },
                                       5000));

    EXPECT_EQ (knobTargets (*other).front(), "/knob?0/1");
}

//==============================================================================
// A unit that takes a request but does not answer: later changes wait and collapse, and the next
// request, sent only when the first has ended, carries the latest values.
TEST_F (KnobRoad, SlowUnitEndsOnTheLatestValue)
{
    unit->setFault (Fault::hangHttp);
    KnobBatchProcessor sender ({ 100, 300 });

    sender.parameterChanged ("3", 1.0f, address(), port());
    sender.timerCallback();
    ASSERT_TRUE (waitForKnob (*unit, "/knob?3/1"));

    for (int value = 2; value <= 60; ++value)
    {
        sender.parameterChanged ("3", static_cast<float> (value), address(), port());
        sender.parameterChanged ("8", static_cast<float> (100 - value), address(), port());
        sender.timerCallback();
    }

    EXPECT_EQ (sender.getStats().requestsStarted, 1);
    EXPECT_EQ (sender.getNumPending(), 2);

    ASSERT_TRUE (waitUntil ([&]
                            { return ! sender.isRequestInFlight(); },
                            5000));
    unit->setFault (Fault::none);
    sender.timerCallback();

    ASSERT_TRUE (waitForKnob (*unit, "/knob?3/60/8/40"));
    EXPECT_EQ (knobTargets (*unit), (std::vector<std::string> { "/knob?3/1", "/knob?3/60/8/40" }));
}

TEST_F (KnobRoad, NextReachableAddressIsServedAtOnceAfterAnUnreachableOne)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    // A connect time-out far beyond the waits below: the new unit must not wait for it.
    KnobBatchProcessor sender ({ 60000, 1000 });

    for (int value = 0; value < 100; ++value)
    {
        sender.parameterChanged ("5", static_cast<float> (value), "127.0.0.5", blackHole.getPort());
        sender.timerCallback();
    }

    EXPECT_EQ (sender.getStats().requestsStarted, 1);
    EXPECT_EQ (sender.getNumPending(), 1);

    sender.parameterChanged ("3", 42.0f, address(), port());
    sender.timerCallback();

    ASSERT_TRUE (waitForKnob (*unit, "/knob?3/42", 2000));
    EXPECT_TRUE (waitUntil ([&]
                            { return sender.getStats().requestsAbandoned == 1; },
                            2000));
    EXPECT_EQ (sender.getStats().requestsStarted, 2);
}

//==============================================================================
/** Counts the host notifications of one processor. */
struct HostSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[static_cast<size_t> (index)]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::array<std::atomic<int>, 13> changes {};
};

// A host change on one instance reaches the unit once, and the other instance on the same unit
// takes it (its host is told) without sending it again.
TEST_F (KnobRoad, HostChangeReachesTheUnitThroughTheTimer)
{
    ORV::PluginProcessor a, b;
    HostSpy spy;
    b.addListener (&spy);
    bindToUnit (a, *unit);
    bindToUnit (b, *unit);

    setReal (a, "3", 127.5f);

    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return a.knobBatchProcessor.getStats().requestsDelivered == 1
                                                && b.apvts.getRawParameterValue ("3")->load() == 127.5f; },
                                       5000));
    EXPECT_EQ (knobTargets (*unit), std::vector<std::string> { "/knob?3/127.5" });
    EXPECT_EQ (b.knobBatchProcessor.getStats().requestsStarted, 0) << "the mirrored instance does not send";
    EXPECT_EQ (b.knobBatchProcessor.getNumPending(), 0);

    const auto hostIndex = static_cast<size_t> (b.apvts.getParameter ("3")->getParameterIndex());
    EXPECT_EQ (spy.changes[hostIndex].load(), 1) << "B's host is told once";
    b.removeListener (&spy);
}

// The parameter listener runs on the host's audio thread, so a host change must not wait for the
// knob sender: while the sender's lock is held on the message thread, a change made on another
// thread returns, and it still reaches the unit and the other instance once the lock is free.
TEST_F (KnobRoad, HostChangeOnAnotherThreadDoesNotWaitForTheSendersLock)
{
    ORV::PluginProcessor a, b;
    bindToUnit (a, *unit);
    bindToUnit (b, *unit);

    std::atomic<bool> returned { false };
    std::thread audio;

    {
        const auto held = a.knobBatchProcessor.holdBatchLock();

        audio = std::thread ([&]
                             {
                                 setReal (a, "3", 127.5f);
                                 returned.store (true); });

        EXPECT_TRUE (waitUntil ([&]
                                { return returned.load(); },
                                5000))
            << "the change waited for the sender's lock";
    }

    audio.join();

    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return a.knobBatchProcessor.getStats().requestsDelivered == 1
                                                && b.apvts.getRawParameterValue ("3")->load() == 127.5f; },
                                       5000));
    EXPECT_EQ (knobTargets (*unit), std::vector<std::string> { "/knob?3/127.5" });
}

// Three instances on one unit; one automates from a worker thread while another is destroyed and
// re-created on the message thread. The unit must end on the automation's last value, and the
// remaining instance must still follow.
TEST_F (KnobRoad, InstanceDestroyedWhileAnotherAutomatesFromAWorker)
{
    ORV::PluginProcessor automated, keeper;
    bindToUnit (automated, *unit);
    bindToUnit (keeper, *unit);

    std::atomic<bool> stop { false };
    std::atomic<int> lastValue { -1 };

    std::thread automation ([&]
                            {
                                std::mt19937 random { 11 };
                                auto* parameter = automated.apvts.getParameter ("3");
                                int previous = -1;

                                while (! stop.load())
                                {
                                    auto value = static_cast<int> (random() % 256);
                                    if (value == previous)
                                        continue;

                                    parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (value)));
                                    lastValue.store (value);
                                    previous = value;
                                    std::this_thread::yield();
                                } });

    int victimsReached = 0;

    for (int round = 0; round < 30; ++round)
    {
        auto victim = std::make_unique<ORV::PluginProcessor>();
        bindToUnit (*victim, *unit);

        if (ORV::test::pumpUntil ([&]
                                  { return victim->apvts.getRawParameterValue ("3")->load() != 0.0f; },
                                  500))
            ++victimsReached;

        victim.reset();
    }

    stop.store (true);
    automation.join();

    EXPECT_GT (victimsReached, 0);
    EXPECT_EQ (automated.registry->count(), 2);

    const auto expected = "/knob?3/" + std::to_string (lastValue.load());
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       {
                                           const auto targets = knobTargets (*unit);
                                           return ! targets.empty() && targets.back() == expected
                                                  && ! automated.knobBatchProcessor.isRequestInFlight()
                                                  && automated.knobBatchProcessor.getNumPending() == 0
                                                  && keeper.apvts.getRawParameterValue ("3")->load() == static_cast<float> (lastValue.load()); },
                                       5000))
        << "last request: " << (knobTargets (*unit).empty() ? std::string ("none") : knobTargets (*unit).back());

    EXPECT_EQ (keeper.knobBatchProcessor.getStats().requestsStarted, 0) << "mirrored changes are not sent again";
}
} // namespace
