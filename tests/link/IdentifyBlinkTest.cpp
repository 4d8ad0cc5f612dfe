// The identify blink as the unit sees it: twenty toggles of its bypass switch 300 ms apart, then
// the value the switch had; only for the unit selected when the blink began.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

namespace
{
using ORV::PluginProcessor;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::test::pumpUntil;
namespace IDs = ORV::IDs;

constexpr int wholeBlinkMs = (PluginProcessor::IdentifyBlinker::toggles + 1) * PluginProcessor::IdentifyBlinker::periodMs;

std::unique_ptr<SimulatedUnit> startUnit (const std::string& address)
{
    ORV::sim::UnitConfig config;
    config.address = address;
    config.announceIntervalMs = 0;
    auto unit = std::make_unique<SimulatedUnit> (config);

    if (! unit->start())
        ADD_FAILURE() << unit->lastError();

    return unit;
}

/** The values of the unit's bypass control ("0") in the control changes it received, in order. */
std::vector<std::string> bypassSends (const SimulatedUnit& unit, std::vector<int64_t>* times = nullptr)
{
    const std::string prefix = "/knob?0/";
    std::vector<std::string> values;

    for (const auto& r : unit.requests())
    {
        if (r.kind != "http" || r.target.rfind (prefix, 0) != 0)
            continue;

        values.push_back (r.target.substr (prefix.size()));

        if (times != nullptr)
            times->push_back (r.steadyMs);
    }

    return values;
}

std::vector<std::string> toggles (int count)
{
    std::vector<std::string> values;

    for (int i = 0; i < count; ++i)
        values.push_back (i % 2 == 0 ? "1" : "0");

    return values;
}

/** A processor selected on the unit at 127.0.0.2 and still pulling the unit's values, so that
    nothing but the blink reaches the unit. */
class IdentifyBlink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit = startUnit ("127.0.0.2");
        state().setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    }

    juce::ValueTree& state() { return p.apvts.state; }

    void setBypass (float value)
    {
        auto* parameter = p.apvts.getParameter ("0");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    bool waitForSends (const SimulatedUnit& on, size_t count, int timeoutMs)
    {
        return pumpUntil ([&]
                          { return bypassSends (on).size() >= count; },
                          timeoutMs);
    }

    std::unique_ptr<SimulatedUnit> unit;
    PluginProcessor p;
};

TEST_F (IdentifyBlink, TwentyTogglesThenTheValueTheSwitchHad)
{
    setBypass (1.0f);
    ASSERT_TRUE (p.startIdentifyBlink());

    ASSERT_TRUE (waitForSends (*unit, 21, wholeBlinkMs + 10000));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.identifyBlinker->isBlinking(); },
                            5000));
    ORV::test::pumpFor (50);

    std::vector<int64_t> times;
    auto expected = toggles (20);
    expected.push_back ("1");
    EXPECT_EQ (bypassSends (*unit, &times), expected);
    EXPECT_EQ (p.apvts.getRawParameterValue ("0")->load(), 1.0f) << "the host parameter is not touched";

    // Twenty periods between the first and the last send (6 s; the first comes 300 ms after the start).
    ASSERT_EQ (times.size(), 21u);
    EXPECT_GE (times.back() - times.front(), 20 * PluginProcessor::IdentifyBlinker::periodMs - 300);
    EXPECT_LE (times.back() - times.front(), 20 * PluginProcessor::IdentifyBlinker::periodMs + 6000);
}

// Once the selected unit changes, the blink ends without a further send: neither the old unit nor
// the new one gets the rest of the toggles or the restore value.
TEST_F (IdentifyBlink, EndsWithoutASendWhenTheUnitAddressChanges)
{
    const auto other = startUnit ("127.0.0.3");
    ASSERT_TRUE (p.startIdentifyBlink());
    ASSERT_TRUE (waitForSends (*unit, 3, 5000));

    state().setProperty (IDs::DEVICE_IP, "127.0.0.3", nullptr);
    const auto sentBefore = bypassSends (*unit).size();
    EXPECT_FALSE (p.identifyBlinker->isBlinking());

    ORV::test::pumpFor (4 * PluginProcessor::IdentifyBlinker::periodMs);
    EXPECT_LE (bypassSends (*unit).size(), sentBefore + 1) << "at most a send already on its way";
    EXPECT_TRUE (bypassSends (*other).empty());
}

// Without a unit address nothing starts; a new blink discards the running one without its
// restore and puts back the value the switch has when it begins.
TEST_F (IdentifyBlink, NewBlinkReplacesTheRunningOneAndNoneStartsWithoutAnAddress)
{
    state().setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    EXPECT_FALSE (p.startIdentifyBlink());
    EXPECT_EQ (p.identifyBlinker, nullptr);
    state().setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);

    setBypass (1.0f);
    ASSERT_TRUE (p.startIdentifyBlink());

    // The loop runs no timer between seeing the second send and the replacement (the third toggle
    // would be due 300 ms after the second).
    ASSERT_TRUE (waitForSends (*unit, 2, 5000));
    setBypass (0.0f);
    ASSERT_TRUE (p.startIdentifyBlink());

    ASSERT_TRUE (waitForSends (*unit, 23, wholeBlinkMs + 10000));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.identifyBlinker->isBlinking(); },
                            5000));
    ORV::test::pumpFor (50);

    auto expected = toggles (2);
    const auto second = toggles (20);
    expected.insert (expected.end(), second.begin(), second.end());
    expected.push_back ("0");
    EXPECT_EQ (bypassSends (*unit), expected);
}
} // namespace
