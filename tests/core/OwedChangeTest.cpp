// A control change whose request the unit did not take: its value stays owed to that unit and goes
// again at a bounded rate, unless the unit changes the control itself or another unit takes over.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace
{
using ORV::PluginProcessor;
using ORV::sim::Fault;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::test::pumpFor;
using ORV::test::pumpUntil;
namespace IDs = ORV::IDs;

constexpr int withinMs = 5000;

/** Once the unit's pages answer again, it holds the plate's value within one heartbeat of the
    stream receiver. */
constexpr int heldWithinMs = 3000;

/** Long enough for two retries: what is not sent by then is not sent at all. */
constexpr int twoRetriesMs = 2 * KnobBatchProcessor::owedRetryMs + 500;

bool isKnobRequest (const RequestRecord& r)
{
    return r.kind == "http" && r.target.rfind ("/knob?", 0) == 0;
}

/** Whether any change request the unit applied carried the control's value ("3/140"), in any
    position. Requests the unit logged but did not apply (hung ones, say) do not count. */
bool unitTookPair (const SimulatedUnit& unit, const std::string& pair)
{
    for (const auto& r : unit.requests())
    {
        if (! isKnobRequest (r) || ! r.applied)
            continue;

        // "/knob?3/140/5/77" carries the pairs "3/140" and "5/77".
        const auto fields = juce::StringArray::fromTokens (juce::String (r.target.substr (6)), "/", {});

        for (int i = 0; i + 1 < fields.size(); i += 2)
            if (fields[i] + "/" + fields[i + 1] == juce::String (pair))
                return true;
    }

    return false;
}

std::unique_ptr<SimulatedUnit> startUnit (const std::string& address, const std::string& serial)
{
    ORV::sim::UnitConfig config;
    config.address = address;
    config.serial = serial;
    config.streamIntervalMs = 20;
    config.streamPort = ORV::sim::freeUdpPort();
    auto unit = std::make_unique<SimulatedUnit> (config);
    return unit->start() ? std::move (unit) : nullptr;
}

/** The unit on 127.0.0.2 streaming every 20 ms to a processor bound to it as a commit leaves it,
    with the pull phase over and control 3 at 128 on both. */
class OwedChange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit = startUnit ("127.0.0.2", "VLM0000001");
        ASSERT_NE (unit, nullptr);
        unit->setStreamTarget ("127.0.0.1");
        unit->turnKnob (3, 128.0, false);

        // The periodic sweep would add its own requests to the unit's pages.
        p.lastSweepMs = juce::Time::currentTimeMillis();

        state().setProperty (IDs::DEVICE_IP, juce::String (unit->config().address), nullptr);
        state().setProperty (IDs::DEVICE_PORT, unit->streamPort(), nullptr);
        state().setProperty (IDs::CONNECTION, true, nullptr);
        state().setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);

        ASSERT_TRUE (pumpUntil ([&]
                                { return static_cast<bool> (state()[IDs::UDP_CONNECTED]) && ! static_cast<bool> (state()[IDs::PLUGIN_INIT])
                                         && real ("3") == 128.0f; },
                                withinMs));

        // The unit's value holds the parameter back for a moment after it was applied.
        ASSERT_TRUE (pumpUntil ([&]
                                { return p.mirrorGuardUntil[3].load() <= p.guardClock.now(); },
                                withinMs));
    }

    juce::ValueTree& state() { return p.apvts.state; }
    float real (const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

    void setReal (const char* id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** Three wheel steps on control 3 (130, 135, 140), each sent alone and each not taken by
        the unit: the sender owes it the latest. */
    void threeFailedSteps()
    {
        auto& sender = p.knobBatchProcessor;

        for (const float value : { 130.0f, 135.0f, 140.0f })
        {
            const auto started = sender.getStats().requestsStarted;
            setReal ("3", value);
            ASSERT_TRUE (pumpUntil ([&]
                                    { return sender.getStats().requestsStarted > started; },
                                    withinMs));
            ASSERT_TRUE (pumpUntil ([&]
                                    { return ! sender.isRequestInFlight() && sender.isOwed ("3", juce::String (unit->config().address)); },
                                    withinMs))
                << "the change to " << value << " was not left owed";
        }

        ASSERT_EQ (real ("3"), 140.0f);
        ASSERT_EQ (sender.getNumOwed(), 1);
    }

    PluginProcessor p;
    std::unique_ptr<SimulatedUnit> unit;
};

//==============================================================================
// The unit's pages fail for a while, its stream goes on repeating its old value. Once they answer
// again, the unit gets the plate's value; the plate never showed the unit's old one meanwhile.
struct OutageCase
{
    const char* name;
    Fault fault;
};

void PrintTo (const OutageCase& c, std::ostream* out) { *out << c.name; }

class OwedChangeOutage : public OwedChange
    , public ::testing::WithParamInterface<OutageCase>
{
};

TEST_P (OwedChangeOutage, UnitHoldsThePlatesValueSoonAfterItsPagesAnswerAgain)
{
    unit->setFault (GetParam().fault);
    ASSERT_NO_FATAL_FAILURE (threeFailedSteps());

    // The unit changes another control meanwhile: its report repeats its old value of control 3,
    // which must not replace the change it still owes.
    unit->turnKnob (5, 77.0, false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return real ("5") == 77.0f; },
                            withinMs));
    EXPECT_EQ (real ("3"), 140.0f) << "the plate went back to a value the unit merely repeated";

    unit->setFault (Fault::none);
    EXPECT_TRUE (pumpUntil ([&]
                            { return unit->controls()[3] == 140.0; },
                            heldWithinMs))
        << "the unit holds " << unit->controls()[3];

    ASSERT_TRUE (pumpUntil ([&]
                            { return p.knobBatchProcessor.getNumOwed() == 0 && ! p.knobBatchProcessor.isRequestInFlight(); },
                            withinMs));
    EXPECT_EQ (real ("3"), 140.0f);
    EXPECT_FALSE (unitTookPair (*unit, "3/130")) << "only the latest value is owed";
}

INSTANTIATE_TEST_SUITE_P (Table,
                          OwedChangeOutage,
                          ::testing::Values (OutageCase { "PagesRefused", Fault::refuseHttp },
                                             OutageCase { "RequestTimesOut", Fault::hangHttp },
                                             // Reset before any answer: the request may never have reached the unit.
                                             OutageCase { "ConnectionReset", Fault::resetHttp }),
                          [] (const ::testing::TestParamInfo<OutageCase>& c)
                          { return std::string (c.param.name); });

//==============================================================================
// Someone turns the control on the unit after the failed change: the unit's value wins, on the
// plate and on the unit, and the owed value never goes.
TEST_F (OwedChange, UnitsOwnChangeWins)
{
    unit->setFault (Fault::refuseHttp);
    ASSERT_NO_FATAL_FAILURE (threeFailedSteps());

    unit->turnKnob (3, 60.0, false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return real ("3") == 60.0f; },
                            withinMs));

    unit->setFault (Fault::none);
    pumpFor (twoRetriesMs);

    EXPECT_EQ (unit->controls()[3], 60.0);
    EXPECT_EQ (real ("3"), 60.0f);
    EXPECT_FALSE (unitTookPair (*unit, "3/140"));
}

//==============================================================================
// Another unit takes over, or the unit is released: what was owed goes to neither unit.
struct TakeOverCase
{
    const char* name;
    std::function<void (PluginProcessor&, const SimulatedUnit& other)> takeOver;
};

void PrintTo (const TakeOverCase& c, std::ostream* out) { *out << c.name; }

class OwedChangeTakeOver : public OwedChange
    , public ::testing::WithParamInterface<TakeOverCase>
{
};

TEST_P (OwedChangeTakeOver, OwedValueGoesToNoUnit)
{
    const auto other = startUnit ("127.0.0.3", "VLM0000002");
    ASSERT_NE (other, nullptr);

    unit->setFault (Fault::refuseHttp);
    ASSERT_NO_FATAL_FAILURE (threeFailedSteps());
    ASSERT_EQ (p.knobBatchProcessor.getNumOwed(), 1);

    GetParam().takeOver (p, *other);
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.knobBatchProcessor.getNumOwed() == 0; },
                            withinMs));

    unit->setFault (Fault::none);
    pumpFor (twoRetriesMs);

    EXPECT_FALSE (unitTookPair (*unit, "3/140"));
    EXPECT_FALSE (unitTookPair (*other, "3/140"));
    EXPECT_EQ (unit->controls()[3], 128.0);
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    OwedChangeTakeOver,
    ::testing::Values (TakeOverCase { "AnotherUnitSelected",
                                      [] (PluginProcessor& p, const SimulatedUnit& other)
                                      { p.setIPAddress (juce::String (other.config().address)); } },
                       TakeOverCase { "AnotherUnitCommitted",
                                      [] (PluginProcessor& p, const SimulatedUnit& other)
                                      { p.commitDeviceConnection (juce::String (other.config().address), juce::String (other.config().serial), other.streamPort()); } },
                       TakeOverCase { "HostBypass",
                                      [] (PluginProcessor& p, const SimulatedUnit&)
                                      { p.applyBypassChange (true); } }),
    [] (const ::testing::TestParamInfo<TakeOverCase>& c)
    { return std::string (c.param.name); });

//==============================================================================
// A unit whose pages stay away gets the owed value again about once a retry period, not once a
// tick, and the sender's tick does not run in between.
TEST_F (OwedChange, RetriesAtMostOncePerRetryPeriod)
{
    unit->setFault (Fault::refuseHttp);
    ASSERT_NO_FATAL_FAILURE (threeFailedSteps());

    auto& sender = p.knobBatchProcessor;
    const auto startedBefore = sender.getStats().requestsStarted;
    constexpr int windowMs = 4 * KnobBatchProcessor::owedRetryMs + 200;

    // Samples the sender every few milliseconds while the loop runs. Once a request has ended,
    // the tick that settles it still runs for about one tick, so only a longer stretch of ticking
    // with nothing in flight and nothing pending is a tick that runs between retries.
    int idleSamples = 0;
    int stoppedWhileIdle = 0;
    double idleTickingSinceMs = -1.0;
    double longestIdleTickingMs = 0.0;

    const auto sampleSender = [&]
    {
        const bool idle = ! sender.isRequestInFlight() && sender.getNumPending() == 0;
        const bool ticking = sender.isTicking();
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (idle && ticking)
        {
            if (idleTickingSinceMs < 0.0)
                idleTickingSinceMs = now;

            longestIdleTickingMs = juce::jmax (longestIdleTickingMs, now - idleTickingSinceMs);
        }
        else
        {
            idleTickingSinceMs = -1.0;
        }

        idleSamples += idle ? 1 : 0;
        stoppedWhileIdle += idle && ! ticking ? 1 : 0;
    };

    // Never true: runs the loop for the whole window and samples between its slices.
    pumpUntil ([&]
               {
                   sampleSender();
                   return false; },
               windowMs);

    const auto retries = sender.getStats().requestsStarted - startedBefore;

    EXPECT_GE (retries, 2) << "the owed value is sent again";
    EXPECT_LE (retries, windowMs / KnobBatchProcessor::owedRetryMs + 1);
    ASSERT_GT (idleSamples, 0) << "the sender was never seen idle";
    EXPECT_GT (stoppedWhileIdle, idleSamples / 2) << "the tick runs while there is nothing to send";
    EXPECT_LT (longestIdleTickingMs, KnobBatchProcessor::owedRetryMs / 4)
        << "the tick ran with nothing in flight and nothing pending";
    EXPECT_EQ (sender.getNumOwed(), 1);
    EXPECT_EQ (real ("3"), 140.0f);
}

//==============================================================================
// The control is changed to 60 while a request carrying 140 waits in vain for the unit's answer
// (a retry of the owed 140, or its first attempt): by a turn on the unit, or by another instance
// on the same unit. The request's failure must not make 140 owed: the unit and the plate stay on
// the latest change.
enum class ChangeSource
{
    unitKnob,
    otherInstance
};

struct ChangeWhileRequestHangsCase
{
    const char* name;
    ChangeSource source;
    bool firstAttempt; // 140 has not failed before: the hanging request is its first
};

void PrintTo (const ChangeWhileRequestHangsCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangeWhileRequestHangs : public OwedChange
    , public ::testing::WithParamInterface<ChangeWhileRequestHangsCase>
{
protected:
    void SetUp() override
    {
        OwedChange::SetUp();

        // An instance on the same unit, out of its pull phase: its change goes to the unit and is
        // mirrored here. Made before any request hangs, so that the change comes soon after.
        if (! HasFatalFailure() && GetParam().source == ChangeSource::otherInstance)
        {
            other = std::make_unique<PluginProcessor>();
            other->apvts.state.setProperty (IDs::DEVICE_IP, juce::String (unit->config().address), nullptr);
            other->apvts.state.setProperty (IDs::PLUGIN_INIT, false, nullptr);
        }
    }

    void changeTo60()
    {
        if (other == nullptr)
        {
            unit->turnKnob (3, 60.0, false);
            return;
        }

        auto* parameter = other->apvts.getParameter ("3");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (60.0f));
    }

    std::unique_ptr<PluginProcessor> other;
};

TEST_P (ChangeWhileRequestHangs, FailureDoesNotBringTheOlderValueBack)
{
    auto& sender = p.knobBatchProcessor;

    if (! GetParam().firstAttempt)
    {
        unit->setFault (Fault::refuseHttp);
        ASSERT_NO_FATAL_FAILURE (threeFailedSteps());
    }

    // The request carrying 140 reaches pages that read it (the unit logs it) and never answer: it
    // stays in flight until its reply time-out.
    const auto requestRead = [this]
    {
        const auto log = unit->requests();
        return std::any_of (log.begin(), log.end(), [] (const RequestRecord& r)
                            { return isKnobRequest (r) && r.target == "/knob?3/140"; });
    };

    unit->setFault (Fault::hangHttp);

    if (GetParam().firstAttempt)
        setReal ("3", 140.0f);

    ASSERT_TRUE (pumpUntil ([&]
                            { return sender.isRequestInFlight() && requestRead(); },
                            withinMs))
        << "no request carrying 140 reached the pages";

    // The pages answer new requests again; the request they hold stays unanswered.
    unit->setFault (Fault::none);
    changeTo60();

    ASSERT_TRUE (pumpUntil ([&]
                            { return real ("3") == 60.0f; },
                            withinMs))
        << "the plate shows " << real ("3");
    ASSERT_TRUE (sender.isRequestInFlight()) << "the request ended before the plate showed 60";
    ASSERT_FALSE (sender.isOwed ("3", juce::String (unit->config().address))) << "the change to 60 left 140 owed";

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! sender.isRequestInFlight(); },
                            withinMs))
        << "the request never ended";

    EXPECT_TRUE (pumpUntil ([&]
                            { return unit->controls()[3] == 60.0 && real ("3") == 60.0f; },
                            withinMs))
        << "the unit holds " << unit->controls()[3] << ", the plate shows " << real ("3");
    EXPECT_FALSE (pumpUntil ([&]
                             { return unit->controls()[3] != 60.0 || real ("3") != 60.0f; },
                             twoRetriesMs))
        << "the unit went to " << unit->controls()[3] << ", the plate to " << real ("3");
}

INSTANTIATE_TEST_SUITE_P (Table,
                          ChangeWhileRequestHangs,
                          ::testing::Values (ChangeWhileRequestHangsCase { "RetryTurnedOnTheUnit", ChangeSource::unitKnob, false },
                                             ChangeWhileRequestHangsCase { "RetryMirroredFromAnotherInstance", ChangeSource::otherInstance, false },
                                             ChangeWhileRequestHangsCase { "FirstAttemptTurnedOnTheUnit", ChangeSource::unitKnob, true }),
                          [] (const ::testing::TestParamInfo<ChangeWhileRequestHangsCase>& c)
                          { return std::string (c.param.name); });
} // namespace
