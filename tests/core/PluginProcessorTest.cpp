/*
 * Exercises the plugin processor from construction to teardown: the value tree it builds, its
 * thirteen host parameters and front-plate descriptors, start values taken from the environment,
 * audio pass-through, the host bypass path, the timer that marks it ready, teardown with a running
 * connection job, and saving and restoring state. Most tests build a fresh processor and read its
 * public tree and atomics directly. Work meant for the message thread is driven by the pumpUntil
 * and pumpFor helpers, while audio or host calls come from a separate std::thread. Tests that
 * change environment variables put them back or unset them at their end.
 */
#include "core/PluginProcessor.h"
#include "core/Identifiers.h"
#include "core/SafeXml.h"
#include "link/orv_device_finder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using ORV::PluginProcessor;
namespace IDs = ORV::IDs;

// The tree type and twelve fixed properties are checked exactly, and APPDATA_PATH is checked by
// prefix and suffix because it depends on the environment; that one extra property is why the
// count is expected.size() + 1.
TEST (PluginProcessor, FreshTreeHoldsExactlyTheStartProperties)
{
    PluginProcessor processor;
    const auto& state = processor.apvts.state;

    EXPECT_EQ (state.getType().toString(), "VELMORC");

    const std::map<juce::Identifier, juce::var> expected {
        { IDs::PORT, 21 },
        { IDs::DEVICE_NAME, "VELMORC" },
        { IDs::PLUGIN_INIT, true },
        { IDs::MOUSE_DRAG, false },
        { IDs::HTTP_PORT, 80 },
        { IDs::MANUAL_OVERRIDE, false },
        { IDs::BRIGHTNESS_SCREEN_AND_LED, 0.5 },
        { IDs::DEVICE_FINDER_SEARCHING, true },
        { IDs::DEVICE_IP, juce::String() },
        { IDs::SLAVE_CONNECTED_IP, juce::String() },
        { IDs::DEVICE_PORT, 0 },
        { IDs::CONNECTION, false },
    };

    // Property names are gathered only for the failure message, so a count mismatch shows which
    // property is extra or missing.
    juce::StringArray names;
    for (int i = 0; i < state.getNumProperties(); ++i)
        names.add (state.getPropertyName (i).toString());

    EXPECT_EQ (state.getNumProperties(), static_cast<int> (expected.size()) + 1) << names.joinIntoString (" ");

    for (const auto& [key, value] : expected)
    {
        // ASSERT stops here on a missing key, so the value comparison never reads an absent
        // property.
        ASSERT_TRUE (state.hasProperty (key)) << key.toString();
        EXPECT_EQ (state[key], value) << key.toString();
    }

    const auto appData = state[IDs::APPDATA_PATH].toString();
    EXPECT_TRUE (appData.endsWith ("/Orvane/VELMORC")) << appData;
    // The "?" fallback makes startsWith fail when XDG_CONFIG_HOME is unset, rather than matching
    // an empty prefix.
    EXPECT_TRUE (appData.startsWith (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", "?"))) << appData;
    EXPECT_FALSE (juce::File (appData).exists()) << "the folder is created only when something is written there";

    // The children are thirteen PARAM nodes, one per host parameter, followed by the two empty
    // lists in this order, so their positions are fixed.
    ASSERT_EQ (state.getNumChildren(), 15);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (state.getChild (i).getType().toString(), "PARAM");
    EXPECT_EQ (state.getChild (13).getType(), IDs::DEVICE_IP_LIST);
    EXPECT_EQ (state.getChild (13).getNumChildren(), 0);
    EXPECT_EQ (state.getChild (14).getType(), IDs::DNAME_ARRAY);
    EXPECT_EQ (state.getChild (14).getNumChildren(), 0);
}

// These texts are what saved state and preset files carry, so a constant may be renamed but its
// text must stay; BRIGHTNESS_SCREEN_AND_LED is stored under the shorter text checked here.
TEST (PluginProcessor, IdentifiersKeepTheirSavedTexts)
{
    EXPECT_EQ (IDs::BRIGHTNESS_SCREEN_AND_LED.toString(), "BRIGHTNESS_SCREEN_LED");
    EXPECT_EQ (IDs::PARAID22.toString(), "22");
    EXPECT_EQ (IDs::HTTP_PORT, juce::Identifier ("HTTP_PORT"));
    EXPECT_EQ (ORV::LocalIDs::ARBITRATION_REASON.toString(), "ARBITRATION_REASON");

    PluginProcessor processor;
    // createXml turns each tree property into an attribute, so this shows the saved attribute name
    // directly.
    const auto xml = processor.apvts.state.createXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasAttribute ("BRIGHTNESS_SCREEN_LED"));
}

TEST (PluginProcessor, ParametersInHostOrderWithRangesAndDefaults)
{
    PluginProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 13);

    const char* names[] = { "Low Boost", "Low Freq", "High Freq", "Hi Boost", "Output", "Threshold", "Attack", "Release", "Ratio", "Bypass", "60 Hz", "120 Hz", "Routing" };
    // Host order is not ID order: the knobs alternate odd IDs 1 to 9 with even IDs 2 to 8, and the
    // switches take 0 and 10 to 12.
    const char* ids[] = { "1", "3", "5", "7", "9", "2", "4", "6", "8", "0", "10", "11", "12" };

    for (int i = 0; i < 13; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getName (64), names[i]);
        EXPECT_EQ (parameter->getParameterID(), ids[i]);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getDefaultValue(), 0.0f);

        // The last four parameters are switches (AudioParameterBool), for which the test expects
        // 0.5 and 1 to map to 1. The knobs span 0 to 255, so 0.5 maps to 127.5 and 1 maps to 255.
        const bool isSwitch = i >= 9;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, isSwitch);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (0.5f), isSwitch ? 1.0f : 127.5f);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (1.0f), isSwitch ? 1.0f : 255.0f);
    }

    // IDs stop at 12, so asking for "13" finds no parameter.
    EXPECT_EQ (processor.apvts.getParameter ("13"), nullptr);
    EXPECT_EQ (processor.getName(), "VELMORC");
    EXPECT_EQ (processor.getProgramName (5), "VELMORC");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_TRUE (processor.hasEditor());
}

// Each descriptor places a control on the front-plate image as a pixel rectangle. Each one is also
// compared with the APVTS parameter of the same ID, so a descriptor and its parameter cannot drift
// apart in ID or name.
TEST (PluginProcessor, DescriptorsMatchTheFrontPlate)
{
    PluginProcessor processor;

    struct Expected
    {
        const char* id;
        const char* name;
        juce::Rectangle<int> bounds;
    };

    const Expected knobs[] = {
        { "1", "Low Boost", { 363, 71, 194, 179 } },
        { "3", "Low Freq", { 647, 71, 194, 179 } },
        { "5", "High Freq", { 925, 71, 194, 179 } },
        { "7", "Hi Boost", { 1205, 71, 194, 179 } },
        { "9", "Output", { 1485, 71, 194, 179 } },
        { "2", "Threshold", { 503, 251, 194, 179 } },
        { "4", "Attack", { 787, 251, 194, 179 } },
        { "6", "Release", { 1067, 251, 194, 179 } },
        { "8", "Ratio", { 1348, 251, 194, 179 } },
    };

    const Expected switches[] = {
        { "0", "Bypass", { 215, 126, 80, 80 } },
        { "10", "60 Hz", { 215, 300, 80, 80 } },
        { "11", "120 Hz", { 316, 300, 80, 80 } },
        { "12", "Routing", { 1644, 300, 80, 80 } },
    };

    ASSERT_EQ (processor.knobParameters.size(), 9);
    ASSERT_EQ (processor.buttonParameters.size(), 4);

    // The descriptors must come in the same order as the host parameters: knobs first, then
    // switches.
    for (int i = 0; i < 9; ++i)
    {
        const auto* knob = processor.knobParameters[i];
        SCOPED_TRACE (knobs[i].name);
        EXPECT_EQ (knob->paramID, knobs[i].id);
        EXPECT_EQ (knob->name, knobs[i].name);
        EXPECT_EQ (knob->bounds, knobs[i].bounds);
        EXPECT_EQ (knob->version, 1);
        EXPECT_EQ (knob->minValue, 0.0f);
        EXPECT_EQ (knob->maxValue, 255.0f);
        EXPECT_EQ (knob->defaultValue, 0.0f);
        ASSERT_NE (processor.apvts.getParameter (knob->paramID), nullptr);
        EXPECT_EQ (processor.apvts.getParameter (knob->paramID)->getName (64), knob->name);
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto* button = processor.buttonParameters[i];
        SCOPED_TRACE (switches[i].name);
        EXPECT_EQ (button->paramID, switches[i].id);
        EXPECT_EQ (button->name, switches[i].name);
        EXPECT_EQ (button->bounds, switches[i].bounds);
        EXPECT_EQ (button->version, 1);
        EXPECT_FALSE (button->defaultValue);
        ASSERT_NE (processor.apvts.getParameter (button->paramID), nullptr);
        EXPECT_EQ (processor.apvts.getParameter (button->paramID)->getName (64), button->name);
    }
}

// The environment variable replaces the default HTTP port 80 when it is a valid port. 70000 is
// above the 16-bit port range, so the processor falls back to 80.
TEST (PluginProcessor, HttpPortComesFromTheEnvironment)
{
    setenv ("ORV_DEVICE_HTTP_PORT", "8080", 1);
    {
        PluginProcessor processor;
        EXPECT_EQ (static_cast<int> (processor.apvts.state[IDs::HTTP_PORT]), 8080);
    }
    setenv ("ORV_DEVICE_HTTP_PORT", "70000", 1);
    {
        PluginProcessor processor;
        EXPECT_EQ (static_cast<int> (processor.apvts.state[IDs::HTTP_PORT]), 80);
    }
    // Unset here so processors built by later tests get the default port.
    unsetenv ("ORV_DEVICE_HTTP_PORT");
}

// HOME points at a path that does not exist and XDG_CONFIG_HOME is unset. The app data path then
// falls back to HOME/.config/Orvane/VELMORC, and construction must still succeed because the
// folder is not created at construction.
TEST (PluginProcessor, ConstructsWithoutAWritableHome)
{
    const auto savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto savedConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    setenv ("HOME", "/nonexistent/orv-home", 1);
    unsetenv ("XDG_CONFIG_HOME");

    {
        PluginProcessor processor;
        EXPECT_EQ (processor.apvts.state[IDs::APPDATA_PATH].toString(), "/nonexistent/orv-home/.config/Orvane/VELMORC");
    }

    // Both variables are put back so later tests see the real home and config paths.
    setenv ("HOME", savedHome.toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", savedConfig.toRawUTF8(), 1);
}

//==============================================================================
juce::AudioBuffer<float> makeRamp (int channels, int samples)
{
    // Sample s of channel c holds 0.001 × (s + 1), negated on odd channels, so no sample is zero
    // and the two channels differ: channel 0 sample 0 is 0.001, and channel 1 sample 255 is
    // -0.256.
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < samples; ++s)
            buffer.setSample (c, s, 0.001f * static_cast<float> (s + 1) * (c % 2 == 0 ? 1.0f : -1.0f));
    return buffer;
}

// Both processBlock and processBlockBypassed must leave audio and MIDI unchanged. Only output
// channels that have no matching input are cleared.
TEST (PluginProcessor, PassesAudioThroughAndClearsOnlySurplusOutputs)
{
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    auto buffer = makeRamp (2, 256);
    const auto original = buffer;
    juce::MidiBuffer midi;
    // A note-on at offset 3 shows MIDI is passed on as it is, even though acceptsMidi() is false.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);

    processor.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 256; ++s)
            ASSERT_EQ (buffer.getSample (c, s), original.getSample (c, s));
    EXPECT_EQ (midi.getNumEvents(), 1);

    processor.processBlockBypassed (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 256; ++s)
            ASSERT_EQ (buffer.getSample (c, s), original.getSample (c, s));

    // With the input bus disabled both output channels carry silence.
    auto layout = processor.getBusesLayout();
    // With the only input bus disabled, both outputs have no input behind them. Every sample of
    // the 64-sample ramp must then be cleared, giving a magnitude of 0.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    auto silent = makeRamp (2, 64);
    processor.processBlock (silent, midi);
    EXPECT_EQ (silent.getMagnitude (0, 64), 0.0f);
}

// A host bypass releases the held unit. The audio thread only records the change; the message
// thread then clears address, port and connection, stops the device search and keeps the serial in
// heldSerial.
TEST (PluginProcessor, HostBypassReleasesTheUnitOncePerChange)
{
    PluginProcessor processor;
    auto& state = processor.apvts.state;
    // The processor starts as if a unit with this serial and address were connected.
    state.setProperty (IDs::SERIAL, "AB12345678", nullptr);
    state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    state.setProperty (IDs::CONNECTION, true, nullptr);

    // Counts writes to DEVICE_IP. A count of one after fifty bypassed blocks shows that the
    // release runs once per change, not once per block.
    int searchingWrites = 0;
    struct Counter : juce::ValueTree::Listener
    {
        int& count;
        explicit Counter (int& c)
            : count (c)
        {
        }
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            if (id == IDs::DEVICE_IP)
                ++count;
        }
    } counter (searchingWrites);
    state.addListener (&counter);

    auto buffer = makeRamp (2, 32);
    juce::MidiBuffer midi;

    // Blocks from an audio thread of their own, alternating, then ending bypassed.
    std::thread audio ([&]
                       {
                           for (int i = 0; i < 50; ++i)
                               processor.processBlock (buffer, midi);
                           for (int i = 0; i < 50; ++i)
                               processor.processBlockBypassed (buffer, midi); });
    // The join means every block has been processed before the message thread is pumped, so all
    // fifty bypassed blocks come before the release.
    audio.join();

    // bypassApplied becomes true only once the message thread has applied the change, within the
    // 2000 ms allowed.
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return processor.bypassApplied.load(); },
                                       2000));
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), "");
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_PORT]), 0);
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_FALSE (static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]));
    EXPECT_EQ (processor.heldSerial, "AB12345678");
    EXPECT_EQ (searchingWrites, 1);

    // Further bypassed blocks change nothing; the end of the bypass is applied once: it clears
    // the arbitration text and resets the kick time (a tick may kick again at once).
    processor.processBlockBypassed (buffer, midi);
    // Pumping for 50 ms gives the message thread a chance to act on the extra bypassed block; the
    // count must stay at one.
    ORV::test::pumpFor (50);
    EXPECT_EQ (searchingWrites, 1);

    // The stale kick time and the arbitration text are set by hand, so ending the bypass can be
    // seen resetting the first and clearing the second.
    constexpr juce::int64 staleKick = 12345;
    processor.lastKickMs.store (staleKick);
    state.setProperty (ORV::LocalIDs::ARBITRATION_REASON, "taken elsewhere", nullptr);
    // A single normal block is enough to end the bypass.
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return ! processor.bypassApplied.load(); },
                                       2000));
    EXPECT_NE (processor.lastKickMs.load(), staleKick);
    EXPECT_EQ (state[ORV::LocalIDs::ARBITRATION_REASON].toString(), "");

    state.removeListener (&counter);
}

// ready is false until the first timer tick on the message thread. Because CONNECTION starts
// false, that same tick kicks, which stores a positive lastKickMs.
TEST (PluginProcessor, TimerSetsReadyAndBypassStopsIt)
{
    PluginProcessor processor;
    EXPECT_FALSE (processor.ready.load());
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return processor.ready.load(); },
                                       3000));
    EXPECT_GT (processor.lastKickMs.load(), 0) << "with CONNECTION false the first tick kicks at once";

    // While bypassed a kick is due at every tick, and none comes.
    processor.applyBypassChange (true);
    ASSERT_FALSE (static_cast<bool> (processor.apvts.state[IDs::CONNECTION]));
    // lastKickMs is zeroed so that any kick during the 1200 ms of ticks would show as a nonzero
    // value.
    processor.lastKickMs.store (0);
    ORV::test::pumpFor (1200);
    EXPECT_EQ (processor.lastKickMs.load(), 0) << "a tick kicked while bypassed";

    processor.applyBypassChange (false);
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return processor.lastKickMs.load() > 0; },
                                       3000))
        << "the ticks kick again once the bypass ends";
}

// A connection job that overruns the destructor's first wait is waited for, not abandoned: the
// objects it uses stay until it has ended.
TEST (PluginProcessor, DestructorWaitsForAnOverrunningConnectionJob)
{
    // Held in a unique_ptr so reset() can run the destructor while the job is still sleeping.
    auto processor = std::make_unique<PluginProcessor>();
    // The destructor's first wait is cut to 50 ms, so the 500 ms job is sure to outlast it.
    processor->connectionJobStopWaitMs = 50;

    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    // The job keeps a raw pointer and reads deviceFinder after its sleep. That read only works if
    // the finder still exists after the destructor's first wait has run out.
    processor->connectionPool.addJob ([&started, &finished, raw = processor.get()]
                                      {
                                          started = true;
                                          std::this_thread::sleep_for (std::chrono::milliseconds (500)); // deaf to the stop request
                                          EXPECT_EQ (raw->deviceFinder->getStateText (IDs::DEVICE_NAME), "VELMORC");
                                          finished = true; });

    // The test waits until the job has started, so reset() runs while the job is in its sleep and
    // not before the job is queued.
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return started.load(); },
                                       5000));
    processor.reset();
    // finished must already be true when reset() returns, so the destructor waited for the job to
    // end.
    EXPECT_TRUE (finished.load()) << "the processor went while its job still ran";
}

//==============================================================================
TEST (PluginProcessor, StateRoundTripsParametersAndHeldUnit)
{
    // The block layout checked below is a 4-byte magic text, a 4-byte little-endian length, the
    // XML text and a trailing zero byte. The length field therefore equals the block size minus 9.
    juce::MemoryBlock block;
    {
        PluginProcessor source;
        // Normalised 0.5 on parameter 3 is 127.5 on the 0 to 255 range, and parameter 12 is a
        // switch set fully on.
        source.apvts.getParameter ("3")->setValueNotifyingHost (0.5f);
        source.apvts.getParameter ("12")->setValueNotifyingHost (1.0f);
        source.apvts.state.setProperty (IDs::SERIAL, "SN00000042", nullptr);
        source.apvts.state.setProperty (IDs::DEVICE_IP, "127.0.0.9", nullptr);
        // The source processor is destroyed when this scope ends, so the target restores from the
        // saved bytes alone.
        source.getStateInformation (block);
    }

    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);

    PluginProcessor target;
    // The restore reads serial and address into heldSerial and heldAddress and arms both flags. It
    // does not write DEVICE_IP into the live tree.
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_FLOAT_EQ (target.apvts.getRawParameterValue ("3")->load(), 127.5f);
    EXPECT_FLOAT_EQ (target.apvts.getRawParameterValue ("12")->load(), 1.0f);
    EXPECT_EQ (target.heldSerial, "SN00000042");
    EXPECT_EQ (target.heldAddress, "127.0.0.9");
    EXPECT_TRUE (target.echoGuardArmed.load());
    EXPECT_TRUE (target.pushHeldOnCommit.load());
    EXPECT_EQ (target.apvts.state[IDs::DEVICE_IP].toString(), "") << "the restore does not replace the tree";
}

// Each bad block is refused as a whole. Parameter 1 keeps normalised 0.25, which is 63.75 plain,
// and heldSerial and echoGuardArmed stay as they were.
TEST (PluginProcessor, UnusableStateChangesNothing)
{
    PluginProcessor processor;
    processor.apvts.getParameter ("1")->setValueNotifyingHost (0.25f);

    // Builds a block in the same layout getStateInformation writes. The default magic is the one
    // the restore accepts, as the later blocks built with it show.
    auto makeBlock = [] (const juce::String& xml, juce::uint32 magic = 0x21324356)
    {
        juce::MemoryOutputStream out;
        out.writeInt (static_cast<int> (magic));
        out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8()));
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    // 100000 nested, unclosed elements.
    const auto deep = juce::String::repeatedString ("<a>", 100000);

    // In order: a wrong magic, a wrong root tag, truncated XML, entity expansion in a DOCTYPE,
    // very deep nesting, a header with no length or text, and an empty block.
    const juce::MemoryBlock blocks[] = {
        makeBlock ("<VELMORC><PARAM id=\"1\" value=\"200\"/></VELMORC>", 0x12345678),
        makeBlock ("<OTHER><PARAM id=\"1\" value=\"200\"/></OTHER>"),
        makeBlock ("<VELMORC><PARAM id=\"1\" value=\"200\""),
        makeBlock ("<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><VELMORC SERIAL=\"&b;\"><PARAM id=\"1\" value=\"200\"/></VELMORC>"),
        makeBlock ("<VELMORC><PARAM id=\"1\" value=\"200\"/>" + deep + "</VELMORC>"),
        juce::MemoryBlock ("VC2!", 4),
        juce::MemoryBlock(),
    };

    for (const auto& block : blocks)
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("1")->load(), 63.75f);
    EXPECT_EQ (processor.heldSerial, "");
    EXPECT_FALSE (processor.echoGuardArmed.load());

    // Values that are not numbers leave the parameter as it was.
    const auto notANumber = makeBlock ("<VELMORC><PARAM id=\"1\" value=\"nan\"/><PARAM id=\"3\" value=\"inf\"/></VELMORC>");
    processor.setStateInformation (notANumber.getData(), static_cast<int> (notANumber.getSize()));
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("1")->load(), 63.75f);
    // Parameter 3 had no earlier value, so a refused "inf" leaves it at its default of 0.
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("3")->load(), 0.0f);

    // Out-of-range values are limited to the parameter's range.
    const auto clamped = makeBlock ("<velmorc><PARAM id=\"1\" value=\"9000\"/><PARAM id=\"0\" value=\"0.7\"/><PARAM id=\"77\" value=\"1\"/></velmorc>");
    // The lowercase root tag is accepted, which shows the root name is compared without regard to
    // case. Id 77 names no parameter and is skipped, 9000 is clamped to 255, and 0.7 on a switch
    // reads back as 1.
    processor.setStateInformation (clamped.getData(), static_cast<int> (clamped.getSize()));
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("1")->load(), 255.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("0")->load(), 1.0f);
}

// A length field that claims more than the block holds: only the bytes present are parsed. They
// hold a whole state here, which is restored; the bytes after the block (0xff, which no UTF-8 text
// holds) would spoil it were they read.
TEST (PluginProcessor, LengthBeyondTheBlockParsesOnlyTheBytesPresent)
{
    const juce::String xml ("<VELMORC><PARAM id=\"1\" value=\"200\"/></VELMORC>");
    constexpr int beyond = 16;

    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length field claims 16 bytes more than the XML holds, and no trailing zero byte is
    // written.
    out.writeInt (static_cast<int> (xml.getNumBytesAsUTF8()) + beyond);
    out << xml;
    // The size is taken before the filler bytes are added, so the 0xff bytes sit in the buffer
    // just past the size passed to the restore.
    const auto blockSize = static_cast<int> (out.getDataSize());

    for (int i = 0; i < beyond; ++i)
        out.writeByte (static_cast<char> (0xff));

    PluginProcessor processor;
    processor.setStateInformation (out.getData(), blockSize);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("1")->load(), 200.0f);
}

// A host may call getStateInformation on its own thread while the message thread edits the tree.
// Each of the 200 saves must still parse and carry parameter 5 at 51 (0.2 × 255).
TEST (PluginProcessor, StateSavedOnAHostThreadWhileTheMessageThreadChangesTheTree)
{
    PluginProcessor processor;
    auto& state = processor.apvts.state;
    processor.apvts.getParameter ("5")->setValueNotifyingHost (0.2f);

    std::atomic<bool> done { false };
    std::atomic<int> good { 0 };

    std::thread host ([&]
                      {
                          for (int i = 0; i < 200; ++i)
                          {
                              juce::MemoryBlock block;
                              processor.getStateInformation (block);
                              // xmlFromBinaryBlock reads the same magic, length and text layout
                              // that getStateInformation writes.
                              const auto xml = ORV::xmlFromBinaryBlock (block.getData(), static_cast<int> (block.getSize()));

                              if (xml != nullptr && xml->getTagName() == "VELMORC")
                                  if (auto* param = xml->getChildByAttribute ("id", "5"))
                                      if (std::abs (param->getDoubleAttribute ("value") - 51.0) < 0.01)
                                          ++good;
                          }
                          done = true; });

    // Meanwhile the message thread writes what the unit's stream and the device list write.
    for (int i = 0; ! done.load(); ++i)
    {
        // Each round rewrites a stream property, replaces the single child of the device list, and
        // runs the dispatch loop for 1 ms so the processor's listeners run between host saves.
        state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String ("[[") + juce::String (i) + "]]", nullptr);
        auto list = state.getChildWithName (IDs::DEVICE_IP_LIST);
        list.removeAllChildren (nullptr);
        juce::ValueTree unit (IDs::DEVICE_IP);
        unit.setProperty (IDs::DEVICE_IP, "127.0.0." + juce::String (2 + i % 200), nullptr);
        list.appendChild (unit, nullptr);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    host.join();
    EXPECT_EQ (good.load(), 200);

    // A save from a host thread carries what the message thread wrote before it.
    state.setProperty (IDs::SERIAL, "SN12345678", nullptr);
    // Saves from a new thread and joins it before parsing, the way a host that saves off the
    // message thread would.
    const auto savedOnAHostThread = [&]
    {
        juce::MemoryBlock block;
        std::thread ([&]
                     { processor.getStateInformation (block); })
            .join();
        return ORV::xmlFromBinaryBlock (block.getData(), static_cast<int> (block.getSize()));
    };
    const auto xml = savedOnAHostThread();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("SERIAL"), "SN12345678");

    // What the unit's stream writes is copied once its datagram is handled, also while nothing
    // else happens (no change to send, no other property).
    state.setProperty (IDs::COMP, 37, nullptr);
    // pumpUntil keeps the message loop running and saves again on each check until a save shows
    // COMP as 37, allowing up to 5 s.
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       {
                                           const auto saved = savedOnAHostThread();
                                           return saved != nullptr && saved->getIntAttribute ("COMP") == 37; },
                                       5000));
}
} // namespace
