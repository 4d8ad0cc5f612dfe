// The knob sender's tick runs only while there is work: an idle sender leaves the message thread
// alone, the first change after idle leaves at once, later ones keep to one request per tick, and
// changes made together still leave together. Changes noted on other threads are never stranded
// by the tick stopping.

#include "core/Identifiers.h"
#include "core/KnobBatchProcessor.h"
#include "core/PluginProcessor.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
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

std::vector<std::string> knobTargets (const SimulatedUnit& unit)
{
    std::vector<std::string> targets;
    for (const auto& r : unit.requests())
        if (r.kind == "http" && r.target.rfind ("/knob?", 0) == 0)
            targets.push_back (r.target);
    return targets;
}

/** A sender on a clock the test moves, with a tick start that counts its runs and notes how many
    requests had started before each run. */
class KnobSenderTick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit = startUnit ("127.0.0.2");
        ASSERT_NE (unit, nullptr) << "the simulated unit did not start";

        sender = std::make_unique<KnobBatchProcessor> (ORV::KnobRequest::Timeouts {}, [this]
                                                       { return nowMs.load(); });
        sender->setTickStart ([this]
                              { startedAtTickStart.push_back (sender->getStats().requestsStarted); });
    }

    void TearDown() override
    {
        if (sender != nullptr)
            sender->setTickStart (nullptr);
    }

    void change (const juce::String& id, float value)
    {
        sender->parameterChanged (id, value, juce::String (unit->config().address), unit->httpPort());
    }

    /** How many tick-start runs saw fewer than the given number of requests started: 1 when the
        request that made the count came with the wake, more when it waited for a tick. */
    size_t runsBefore (juce::int64 requests) const
    {
        return static_cast<size_t> (std::count_if (startedAtTickStart.begin(), startedAtTickStart.end(), [requests] (juce::int64 started)
                                                   { return started < requests; }));
    }

    /** Pumps until the sender has sent what it had and stopped its tick. */
    bool settle()
    {
        return ORV::test::pumpUntil ([this]
                                     { return sender->getNumPending() == 0 && ! sender->isRequestInFlight() && ! sender->isTicking(); },
                                     5000);
    }

    std::unique_ptr<SimulatedUnit> unit;
    std::unique_ptr<KnobBatchProcessor> sender;
    std::atomic<double> nowMs { 100000.0 };
    std::vector<juce::int64> startedAtTickStart;
};

TEST_F (KnobSenderTick, IdleSenderRunsNoTick)
{
    EXPECT_FALSE (sender->isTicking());
    ORV::test::pumpFor (50);
    EXPECT_FALSE (sender->isTicking());
    EXPECT_TRUE (startedAtTickStart.empty()) << "no tick ran";
    EXPECT_EQ (sender->getStats().requestsStarted, 0);
}

TEST_F (KnobSenderTick, FirstChangeAfterIdleLeavesAtOnceAndTheTickStopsAfterwards)
{
    change ("3", 128.0f);
    EXPECT_EQ (sender->getNumPending(), 1) << "nothing is sent from inside the caller's call";

    ASSERT_TRUE (ORV::test::pumpUntil ([this]
                                       { return sender->getStats().requestsStarted == 1; },
                                       5000));
    EXPECT_EQ (runsBefore (1), 1u) << "sent by the wake, before any tick ran";

    ASSERT_TRUE (settle()) << "the tick stops once nothing is left";
    EXPECT_EQ (knobTargets (*unit), std::vector<std::string> { "/knob?3/128" });
    EXPECT_EQ (sender->getStats().requestsStarted, 1);
}

TEST_F (KnobSenderTick, ChangesMadeTogetherAfterIdleLeaveAsOneRequest)
{
    change ("3", 127.5f);
    change ("10", 1.0f);
    change ("4", 0.5f);
    change ("3", 100.0f);

    ASSERT_TRUE (settle());
    EXPECT_EQ (knobTargets (*unit), std::vector<std::string> { "/knob?3/100/4/0.5/10/1" });
}

TEST_F (KnobSenderTick, AWakeWithinATickOfTheLastRequestWaitsForTheTick)
{
    change ("3", 1.0f);
    ASSERT_TRUE (settle());
    ASSERT_EQ (sender->getStats().requestsStarted, 1);

    // The clock has not moved: the last request started less than a tick ago.
    startedAtTickStart.clear();
    change ("3", 2.0f);
    ASSERT_TRUE (settle());

    ASSERT_EQ (sender->getStats().requestsStarted, 2);
    EXPECT_GE (runsBefore (2), 2u) << "the wake sent nothing; a tick did";

    // A tick later the next change leaves with the wake again.
    nowMs = nowMs.load() + KnobBatchProcessor::tickMs;
    startedAtTickStart.clear();
    change ("3", 3.0f);
    ASSERT_TRUE (ORV::test::pumpUntil ([this]
                                       { return sender->getStats().requestsStarted == 3; },
                                       5000));
    EXPECT_EQ (runsBefore (3), 1u);
    ASSERT_TRUE (settle());

    EXPECT_EQ (knobTargets (*unit), (std::vector<std::string> { "/knob?3/1", "/knob?3/2", "/knob?3/3" }));
}

//==============================================================================
// Through the processor: the parameter listener notes a change on the thread that makes it and
// wakes the sender, which stops again once the change is out. Changes made at any moment of the
// tick's stopping are never left behind.
TEST (KnobSenderTickOnInstance, ChangesFromAnotherThreadWakeAnIdleInstanceEveryTime)
{
    auto unit = startUnit ("127.0.0.3");
    ASSERT_NE (unit, nullptr);

    ORV::PluginProcessor p;
    p.apvts.state.setProperty (ORV::IDs::HTTP_PORT, unit->httpPort(), nullptr);
    p.apvts.state.setProperty (ORV::IDs::DEVICE_IP, juce::String (unit->config().address), nullptr);
    p.apvts.state.setProperty (ORV::IDs::PLUGIN_INIT, false, nullptr);

    ORV::test::pumpFor (20);
    EXPECT_FALSE (p.knobBatchProcessor.isTicking());

    auto* parameter = p.apvts.getParameter ("5");

    for (int round = 0; round < 60; ++round)
    {
        const auto value = static_cast<float> (1 + round);
        const auto expected = "/knob?5/" + juce::String (value).toStdString();

        // Every few rounds the change comes while the tick is stopping or stopped.
        std::thread automation ([&]
                                { std::this_thread::sleep_for (std::chrono::microseconds ((round * 997) % 6000));
                                  parameter->setValueNotifyingHost (parameter->convertTo0to1 (value)); });

        const bool arrived = ORV::test::pumpUntil ([&]
                                                   { for (const auto& t : knobTargets (*unit))
                                                         if (t == expected)
                                                             return true;
                                                     return false; },
                                                   5000);
        automation.join();
        ASSERT_TRUE (arrived) << "round " << round << ": " << expected << " never left";
    }

    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return ! p.knobBatchProcessor.isTicking(); },
                                       5000));
}
} // namespace
