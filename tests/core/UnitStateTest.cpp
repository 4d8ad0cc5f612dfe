// The processor applying the unit's state texts to its parameters and tree, and its reactions to
// the other state properties, driven through the state tree as the stream receiver drives it.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

namespace
{
using ORV::PluginProcessor;
namespace IDs = ORV::IDs;

const juce::String unitAddress ("127.0.0.2");

/** One element of "knobs" as the unit writes it. */
std::string element (const std::string& value, const std::string& flag = "false")
{
    return "[" + value + ",0,0,0," + flag + "]";
}

std::string knobsText (const std::vector<std::string>& elements)
{
    std::string text = "{\"knobs\":[";

    for (size_t i = 0; i < elements.size(); ++i)
        text += (i > 0 ? "," : "") + elements[i];

    return text + "]}";
}

/** A processor bound to a unit address, with a clock the test moves. */
class UnitState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p.guardClock.setSource ([this]
                                { return now.load(); });
        state().setProperty (IDs::DEVICE_IP, unitAddress, nullptr);
    }

    juce::ValueTree& state() { return p.apvts.state; }

    void feedKnobs (const std::string& text) { state().setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String::fromUTF8 (text.c_str()), nullptr); }
    void feedComp (const std::string& text) { state().setProperty (IDs::UDP_JSON_DATA_COMP, juce::String::fromUTF8 (text.c_str()), nullptr); }

    float normalised (const juce::String& id) { return p.apvts.getParameter (id)->getValue(); }
    float real (const juce::String& id) { return p.apvts.getRawParameterValue (id)->load(); }

    void setReal (const juce::String& id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The control's override marker: nothing when it has none. */
    std::optional<bool> marker (int index)
    {
        const auto node = state().getChildWithProperty ("id", juce::String (index));
        const auto m = node.getChildWithName (IDs::MANUAL_OVERRIDE);

        if (! m.isValid())
            return std::nullopt;

        return static_cast<bool> (m[IDs::MANUAL_OVERRIDE]);
    }

    bool pullPhase() { return state()[IDs::PLUGIN_INIT]; }

    /** The instance holds the settings of the unit with the held serial and is bound to the unit
        with the serial, as after a commit. */
    void bindUnit (const juce::String& held, const juce::String& serial)
    {
        state().setProperty (IDs::SERIAL, serial, nullptr);
        const std::lock_guard<std::mutex> lock (p.heldLock);
        p.heldSerial = held;
    }

    std::atomic<juce::int64> now { 1000 };
    PluginProcessor p;
};

//==============================================================================
struct ApplyCase
{
    const char* name;
    bool pullPhase;
    bool mouseDrag;
    std::map<juce::String, float> initial; // normalised values set before the texts
    std::string knobs; // empty: none fed
    std::string comp; // empty: none fed
    std::map<juce::String, float> values; // normalised values expected; every other parameter stays 0
    std::map<int, bool> markers; // markers expected; every other control has none
    bool pullPhaseAfter;
    std::optional<int> compAfter;
};

void PrintTo (const ApplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnitStateApply : public UnitState
    , public ::testing::WithParamInterface<ApplyCase>
{
};

TEST_P (UnitStateApply, TextSetsParametersMarkersCompAndThePullPhase)
{
    const auto& c = GetParam();
    state().setProperty (IDs::PLUGIN_INIT, c.pullPhase, nullptr);
    state().setProperty (IDs::MOUSE_DRAG, c.mouseDrag, nullptr);

    for (const auto& [id, value] : c.initial)
        p.apvts.getParameter (id)->setValueNotifyingHost (value);

    if (! c.knobs.empty())
        feedKnobs (c.knobs);

    if (! c.comp.empty())
        feedComp (c.comp);

    for (auto* parameter : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        const auto expected = c.values.count (id) > 0 ? c.values.at (id) : 0.0f;
        EXPECT_NEAR (parameter->getValue(), expected, 1.0e-6f) << "parameter " << id;
    }

    for (int i = 0; i <= 13; ++i)
    {
        const auto expected = c.markers.count (i) > 0 ? std::optional<bool> (c.markers.at (i)) : std::nullopt;
        EXPECT_EQ (marker (i), expected) << "marker " << i;
    }

    EXPECT_EQ (pullPhase(), c.pullPhaseAfter);
    EXPECT_EQ (state().hasProperty (IDs::COMP) ? std::optional<int> (state()[IDs::COMP]) : std::nullopt, c.compAfter);
    EXPECT_EQ (static_cast<double> (state()[IDs::BRIGHTNESS_SCREEN_AND_LED]), 0.5);
}

const std::string hostileDeep = "{\"knobs\":" + std::string (65000, '[') + element ("1") + std::string (65000, ']') + "}";
const std::string hostileHuge = "{\"knobs\":[" + element ("1") + "],\"pad\":\"" + std::string (70000, 'x') + "\"}";

INSTANTIATE_TEST_SUITE_P (
    Table,
    UnitStateApply,
    ::testing::Values (
        ApplyCase { "TwoElementsEndThePullPhase", true, false, {}, knobsText ({ element ("1"), element ("128") }), "", { { "0", 1.0f }, { "1", 128.0f / 255.0f } }, { { 0, false }, { 1, false } }, false, std::nullopt },
        ApplyCase { "MouseDragHoldsValuesButNotMarkers", true, true, {}, knobsText ({ element ("1"), element ("128") }), "", {}, { { 0, false }, { 1, false } }, false, std::nullopt },
        ApplyCase { "OverrideWinsOverMouseDrag", false, true, {}, knobsText ({ element ("1"), element ("128", "true") }), "", { { "1", 128.0f / 255.0f } }, { { 0, false }, { 1, true } }, false, std::nullopt },
        ApplyCase { "EmptyArrayKeepsThePullPhase", true, false, {}, "{\"knobs\":[]}", "", {}, {}, true, std::nullopt },
        ApplyCase { "KnobsThatIsNoArrayIsAbsent", true, false, {}, "{\"knobs\":{\"0\":[1,0,0,0,true]},\"comp\":3}", "", {}, {}, true, 3 },
        ApplyCase { "ElementThatIsNoArrayStopsEverything", true, false, {}, "{\"knobs\":[" + element ("1") + ",5," + element ("20") + "],\"comp\":9}", "", { { "0", 1.0f } }, { { 0, false } }, true, std::nullopt },
        ApplyCase { "KnobValuesClampToTheirRange", false, false, { { "2", 0.5f } }, knobsText ({ element ("0"), element ("300"), element ("-5"), element ("1e300") }), "", { { "1", 1.0f }, { "3", 1.0f } }, { { 0, false }, { 1, false }, { 2, false }, { 3, false } }, false, std::nullopt },
        ApplyCase { "SwitchValuesClampToZeroAndOne", false, false, { { "10", 1.0f } }, knobsText ({ element ("5"), "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", element ("-1"), element ("0.7"), element ("1") }), "", { { "0", 1.0f }, { "11", 0.7f }, { "12", 1.0f } }, { { 0, false }, { 10, false }, { 11, false }, { 12, false } }, false, std::nullopt },
        ApplyCase { "ShortElementsGiveTheirValueAndNoFlag", true, false, {}, knobsText ({ "[]", "[77]", "[88,0,0,0]", "[99,0,0,0,true,5,6]" }), "", { { "1", 77.0f / 255.0f }, { "2", 88.0f / 255.0f }, { "3", 99.0f / 255.0f } }, { { 3, true } }, false, std::nullopt },
        ApplyCase { "WrongTypesAreNotValues", true, false, {}, knobsText ({ "[\"1\",0,0,0,true]", "[null,0,0,0,\"yes\"]", "[true,0,0,0,0]", "[{\"a\":1},0,0,0,1]" }), "", {}, { { 0, true }, { 2, false }, { 3, true } }, false, std::nullopt },
        ApplyCase { "LaterElementsAreNotLookedAt", true, false, {}, knobsText ({ element ("1"), element ("2"), element ("3"), element ("4"), element ("5"), element ("6"), element ("7"), element ("8"), element ("9"), element ("10"), element ("1"), element ("1"), element ("1"), element ("200"), "99", "\"x\"" }), "", { { "0", 1.0f }, { "1", 2.0f / 255.0f }, { "2", 3.0f / 255.0f }, { "3", 4.0f / 255.0f }, { "4", 5.0f / 255.0f }, { "5", 6.0f / 255.0f }, { "6", 7.0f / 255.0f }, { "7", 8.0f / 255.0f }, { "8", 9.0f / 255.0f }, { "9", 10.0f / 255.0f }, { "10", 1.0f }, { "11", 1.0f }, { "12", 1.0f } }, { { 0, false }, { 1, false }, { 2, false }, { 3, false }, { 4, false }, { 5, false }, { 6, false }, { 7, false }, { 8, false }, { 9, false }, { 10, false }, { 11, false }, { 12, false } }, false, std::nullopt },
        ApplyCase { "CompInteger", true, false, {}, "", "{\"comp\":37}", {}, {}, true, 37 },
        ApplyCase { "CompWithAFractionIsIgnored", true, false, {}, "", "{\"comp\":37.5}", {}, {}, true, std::nullopt },
        ApplyCase { "CompAsTextIsIgnored", true, false, {}, "", "{\"comp\":\"37\"}", {}, {}, true, std::nullopt },
        ApplyCase { "CompBeyond32BitsIsIgnored", true, false, {}, "", "{\"comp\":4294967296}", {}, {}, true, std::nullopt },
        ApplyCase { "TextThatIsNoObject", true, false, {}, "[" + element ("1") + "]", "[37]", {}, {}, true, std::nullopt },
        ApplyCase { "TextThatDoesNotParse", true, false, {}, "{\"knobs\":[" + element ("1"), "{\"comp\":", {}, {}, true, std::nullopt },
        ApplyCase { "SixtyFiveThousandNestedBrackets", true, false, {}, hostileDeep, "{\"comp\":" + std::string (65000, '[') + "1}", {}, {}, true, std::nullopt },
        ApplyCase { "TextLargerThanAnyDatagram", true, false, {}, hostileHuge, "", {}, {}, true, std::nullopt },
        ApplyCase { "IntegerThatWouldOverflowTheParser", true, false, {}, knobsText ({ element ("1"), element ("99999999999999999999") }), "{\"comp\":1e99999999999}", {}, {}, true, std::nullopt }),
    [] (const ::testing::TestParamInfo<ApplyCase>& testCase)
    { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (UnitState, OnlyTheUnitAtDeviceIpIsApplied)
{
    p.updateAPVTSFromJSON (knobsText ({ element ("1") }), "127.0.0.3");
    EXPECT_EQ (normalised ("0"), 0.0f);
    EXPECT_TRUE (pullPhase());

    p.updateAPVTSFromJSON (knobsText ({ element ("1") }), unitAddress);
    EXPECT_EQ (normalised ("0"), 1.0f);
}

/** Counts the host's notifications per host index. */
struct HostSpy : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[static_cast<size_t> (index)]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ended[static_cast<size_t> (index)]; }

    std::array<int, 13> begun {}, ended {};
};

// A knob value from the unit is neither sent back nor mirrored for 50 ms; a switch value is sent
// and mirrored once, since switches get no mirror guard.
TEST_F (UnitState, KnobsFromTheUnitStayHomeSwitchesGoBackOnce)
{
    PluginProcessor other;
    other.apvts.state.setProperty (IDs::DEVICE_IP, unitAddress, nullptr);
    other.apvts.state.setProperty (IDs::PLUGIN_INIT, false, nullptr);
    state().setProperty (IDs::PLUGIN_INIT, false, nullptr);

    HostSpy spy;
    p.addListener (&spy);
    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("200"), "[]", "[]", "[]", "[]", "[]", "[]", element ("1") }));
    p.removeListener (&spy);

    const auto hostIndex = [this] (const char* id)
    { return static_cast<size_t> (p.apvts.getParameter (id)->getParameterIndex()); };
    EXPECT_EQ (spy.begun[hostIndex ("3")], 1);
    EXPECT_EQ (spy.ended[hostIndex ("3")], 1);
    EXPECT_EQ (spy.begun[hostIndex ("10")], 1);

    p.takeNotedChanges();
    p.registry->deliverPendingMirrors();

    EXPECT_EQ (real ("3"), 200.0f);
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 1) << "only the switch goes back to the unit";
    EXPECT_EQ (other.apvts.getRawParameterValue ("10")->load(), 1.0f);
    EXPECT_EQ (other.apvts.getRawParameterValue ("3")->load(), 0.0f);

    // Once the 50 ms have passed, the knob is the host's again.
    now += PluginProcessor::mirrorGuardMs;
    setReal ("3", 10.0f);
    p.takeNotedChanges();
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 2);
}

// The identify blink sends the bypass switch raw, past the host parameter. A report of the switch
// from before such a send, applied late, would put the old value back on the unit if it went
// back: for two seconds after a raw send the unit's reports of the switch reach the host only.
TEST_F (UnitState, BypassReportsStayHomeForTwoSecondsAfterARawSend)
{
    PluginProcessor other;
    other.apvts.state.setProperty (IDs::DEVICE_IP, unitAddress, nullptr);
    other.apvts.state.setProperty (IDs::PLUGIN_INIT, false, nullptr);
    state().setProperty (IDs::PLUGIN_INIT, false, nullptr);
    ASSERT_EQ (real ("0"), 0.0f);

    p.sendRawBypassValue (0.0f, unitAddress, 80);
    // The raw value leaves; what is queued after it waits for the request in flight.
    p.knobBatchProcessor.timerCallback();
    ASSERT_EQ (p.knobBatchProcessor.getNumPending(), 0);

    now += PluginProcessor::echoGuardMs - 1;
    feedKnobs (knobsText ({ element ("1") }));
    p.takeNotedChanges();
    p.registry->deliverPendingMirrors();
    EXPECT_EQ (real ("0"), 1.0f) << "the host sees what the unit reports";
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 0) << "the report went back to the unit";
    EXPECT_EQ (other.apvts.getRawParameterValue ("0")->load(), 0.0f) << "the report was mirrored";

    // Once the two seconds, and the 50 ms the last report holds the switch, have passed, the
    // switch goes back once again.
    now += PluginProcessor::mirrorGuardMs;
    feedKnobs (knobsText ({ element ("0") }));
    p.takeNotedChanges();
    EXPECT_EQ (real ("0"), 0.0f);
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 1);
}

// Every datagram repeats every control. Only a control the unit really moved is guarded: a host
// change to another knob right after the unit moved one still reaches the unit.
TEST_F (UnitState, HostChangeRightAfterTheUnitMovedAnotherKnobIsSent)
{
    state().setProperty (IDs::PLUGIN_INIT, false, nullptr);
    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("10"), "[]", element ("20") }));
    now += PluginProcessor::mirrorGuardMs;

    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("11"), "[]", element ("20") }));
    setReal ("5", 99.0f);
    setReal ("3", 98.0f);
    p.takeNotedChanges();

    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 1) << "knob 5 goes out, knob 3 is still guarded";
}

// After a restore the unit's report of a knob is ignored until the knob has been pushed and for
// 2000 ms after that, unless the unit flags hardware override.
TEST_F (UnitState, EchoGuardHoldsReportsUntilTwoSecondsAfterThePush)
{
    // As a restore with a serial leaves the instance: the guard armed and the push owed, here to
    // the unit the instance is bound to.
    bindUnit ("VLM0000001", "VLM0000001");
    p.echoGuardArmed = true;
    p.pushHeldOnCommit = true;
    setReal ("3", 42.0f);

    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("50"), "[]", element ("60", "true") }));
    EXPECT_EQ (real ("3"), 42.0f) << "not pushed yet";
    EXPECT_EQ (real ("5"), 60.0f) << "hardware override";
    EXPECT_FALSE (pullPhase()) << "a held-back value still ends the pull phase";

    p.pushParameterValues (unitAddress, 80);
    EXPECT_EQ (p.lastSentMs[3].load(), now.load());
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 13);

    now += PluginProcessor::echoGuardMs - 1;
    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("51") }));
    EXPECT_EQ (real ("3"), 42.0f);

    now += 1;
    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("52") }));
    EXPECT_EQ (real ("3"), 52.0f);
}

// The guard armed but no push owed to the unit the instance is bound to: none owed any more (a
// selection dropped it without a send, and the address stayed the same), or one owed to the held
// unit while the instance is on another. No send will ever come to end the hold, so the unit is
// followed; a real send to it still holds its reports for the guard's window.
struct NoPushCase
{
    const char* name;
    bool pushOwed;
    const char* boundSerial; // the held serial is VLM0000001
};

void PrintTo (const NoPushCase& c, std::ostream* os)
{
    *os << c.name;
}

class EchoGuardWithoutAPushToThisUnit : public UnitState
    , public ::testing::WithParamInterface<NoPushCase>
{
};

TEST_P (EchoGuardWithoutAPushToThisUnit, HoldsOnlyAfterASend)
{
    bindUnit ("VLM0000001", GetParam().boundSerial);
    p.echoGuardArmed = true;
    p.pushHeldOnCommit = GetParam().pushOwed;
    setReal ("3", 42.0f);

    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("50") }));
    EXPECT_EQ (real ("3"), 50.0f) << "nothing was sent, nothing is to come";

    p.pushParameterValues (unitAddress, 80);
    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("51") }));
    EXPECT_EQ (real ("3"), 50.0f) << "a real send holds for its window";

    now += PluginProcessor::echoGuardMs;
    feedKnobs (knobsText ({ "[]", "[]", "[]", element ("52") }));
    EXPECT_EQ (real ("3"), 52.0f);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          EchoGuardWithoutAPushToThisUnit,
                          ::testing::Values (NoPushCase { "noPushOwed", false, "VLM0000001" },
                                             NoPushCase { "pushOwedToTheHeldUnitWhileOnAnother", true, "VLM0000002" }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST_F (UnitState, StartOfAPullPhaseAppliesTheStoredText)
{
    state().setProperty (IDs::PLUGIN_INIT, false, nullptr);
    feedKnobs (knobsText ({ element ("1"), element ("128") }));
    setReal ("1", 5.0f);
    now += PluginProcessor::mirrorGuardMs;

    state().setProperty (IDs::PLUGIN_INIT, true, nullptr);
    EXPECT_EQ (real ("1"), 128.0f);
    EXPECT_FALSE (pullPhase());
}

TEST_F (UnitState, NewUnitAddressGoesToTheHttpClientAndDisarmsTheEchoGuard)
{
    p.echoGuardArmed = true;
    state().setProperty (IDs::DEVICE_IP, "   ", nullptr);
    EXPECT_TRUE (p.echoGuardArmed.load()) << "a blank address does nothing";

    juce::ValueTree listed (IDs::DEVICE_IP);
    state().getOrCreateChildWithName (IDs::DEVICE_IP_LIST, nullptr).appendChild (listed, nullptr);
    listed.setProperty (IDs::DEVICE_IP, "127.0.0.7", nullptr);
    EXPECT_TRUE (p.echoGuardArmed.load()) << "an entry of the device list is no unit address";

    p.committing = true;
    state().setProperty (IDs::DEVICE_IP, "127.0.0.8", nullptr);
    EXPECT_TRUE (p.echoGuardArmed.load()) << "a commit writes the address itself";
    p.committing = false;

    state().setProperty (IDs::DEVICE_IP, "127.0.0.9", nullptr);
    EXPECT_FALSE (p.echoGuardArmed.load());
    EXPECT_EQ (state()[IDs::SLAVE_CONNECTED_IP].toString(), "127.0.0.9");
}

// A change noted for one unit must not reach another: switching units starts a pull phase, and
// the knob sender's tick drops what was noted before it, also once the new unit's values have
// ended that phase.
TEST_F (UnitState, ChangeNotedBeforeASwitchToAnotherUnitIsSentToNobody)
{
    const auto switchTo = [this] (const juce::String& address)
    {
        state().setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
        state().setProperty (IDs::PLUGIN_INIT, true, nullptr);
        state().setProperty (IDs::DEVICE_IP, address, nullptr);
    };

    state().setProperty (IDs::PLUGIN_INIT, false, nullptr);

    // The tick comes while the new unit's values are awaited.
    setReal ("3", 99.0f);
    switchTo ("127.0.0.3");
    setReal ("5", 1.0f); // during the pull phase: never noted
    p.takeNotedChanges();
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 0);

    // The tick comes only after the new unit's values ended the pull phase.
    feedKnobs (knobsText ({ element ("0") }));
    ASSERT_FALSE (pullPhase());
    setReal ("7", 99.0f);
    switchTo ("127.0.0.4");
    feedKnobs (knobsText ({ element ("1") }));
    ASSERT_FALSE (pullPhase());
    p.takeNotedChanges();
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 0);

    setReal ("3", 98.0f);
    p.takeNotedChanges();
    EXPECT_EQ (p.knobBatchProcessor.getNumPending(), 1) << "a change made now reaches the new unit";
}
} // namespace
