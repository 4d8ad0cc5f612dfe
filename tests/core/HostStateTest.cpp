// The host state: what a restore takes from a block, a restore into an instance whose unit is
// there, and the side file of found units written with every save.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using ORV::PluginProcessor;
using ORV::test::pumpUntil;
namespace IDs = ORV::IDs;

constexpr int withinMs = 5000;

/** A host-state block made by a processor with the given real values, serial and address. */
juce::MemoryBlock savedState (const std::map<juce::String, float>& values, const juce::String& serial, const juce::String& address)
{
    PluginProcessor source;

    for (const auto& [id, value] : values)
    {
        auto* parameter = source.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    source.apvts.state.setProperty (IDs::SERIAL, serial, nullptr);
    source.apvts.state.setProperty (IDs::DEVICE_IP, address, nullptr);

    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

std::pair<juce::String, juce::String> heldUnit (PluginProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.heldLock);
    return { p.heldSerial, p.heldAddress };
}

TEST (HostState, HeldAddressIsTakenOnlyAsAStrictUnitAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        { "127.0.0.9", "127.0.0.9" },
        { "10.77.0.2", "10.77.0.2" },
        { "127.000.0.9", "" },
        { " 127.0.0.9", "" },
        { "0.0.0.0", "" },
        { "255.255.255.255", "" },
        { "unit.example", "" },
        { "127.0.0.9/../x", "" },
        { "", "" },
    };

    for (const auto& [saved, held] : cases)
    {
        SCOPED_TRACE (saved);
        const auto block = savedState ({}, "SN00000042", saved);
        PluginProcessor target;
        target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_EQ (heldUnit (target), std::make_pair (juce::String ("SN00000042"), juce::String (held)));
    }
}

//==============================================================================
/** A processor connected to the simulated unit as a commit leaves it: address, serial, stream. */
class RestoreIntoConnected : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORV::sim::UnitConfig config;
        config.streamIntervalMs = 20;
        config.streamPort = ORV::sim::freeUdpPort();
        unit = std::make_unique<ORV::sim::SimulatedUnit> (config);
        ASSERT_TRUE (unit->start()) << unit->lastError();
        unit->setStreamTarget ("127.0.0.1");

        for (int index = 1; index <= 9; ++index)
            unit->turnKnob (index, 100.0, false);

        p.guardClock.setSource ([this]
                                { return now.load(); });

        auto& state = p.apvts.state;
        state.setProperty (IDs::SERIAL, juce::String (config.serial), nullptr);
        state.setProperty (IDs::DEVICE_IP, juce::String (config.address), nullptr);
        state.setProperty (IDs::DEVICE_PORT, unit->streamPort(), nullptr);
        state.setProperty (IDs::CONNECTION, true, nullptr);

        ASSERT_TRUE (pumpUntil ([this]
                                { return real ("3") == 100.0f && ! static_cast<bool> (p.apvts.state[IDs::PLUGIN_INIT]); },
                                withinMs));
        now += 1000;
    }

    float real (const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

    bool unitHolds (const std::map<juce::String, float>& values)
    {
        const auto controls = unit->controls();

        for (const auto& [id, value] : values)
            if (controls[static_cast<size_t> (id.getIntValue())] != value)
                return false;

        return true;
    }

    std::atomic<juce::int64> now { 1000 };
    std::unique_ptr<ORV::sim::SimulatedUnit> unit;
    PluginProcessor p;
};

/** Notes whether the tree was ever written on a thread other than the message thread. */
struct OffThreadWrites : juce::ValueTree::Listener
{
    explicit OffThreadWrites (juce::ValueTree& t)
        : tree (t)
    {
        tree.addListener (this);
    }

    ~OffThreadWrites() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            seen.add (property.toString());
    }

    juce::ValueTree& tree;
    juce::StringArray seen;
};

// The unit's own report of the knobs is applied just before the restored values are set, so the
// knobs stand under their 50 ms mirror guard and were never sent; with the echo guard armed the
// unit's later reports were ignored as well, and host and unit disagreed for good. A host may
// restore on any thread; the tree is still only written on the message thread.
TEST_F (RestoreIntoConnected, RestoredValuesArePushedToTheUnit)
{
    for (const bool onHostThread : { false, true })
    {
        SCOPED_TRACE (onHostThread ? "restored on a host thread" : "restored on the message thread");
        const std::map<juce::String, float> values { { "1", onHostThread ? 12.0f : 11.0f },
                                                     { "3", onHostThread ? 34.0f : 33.0f },
                                                     { "9", onHostThread ? 100.5f : 99.0f },
                                                     { "12", onHostThread ? 0.0f : 1.0f } };

        const auto block = savedState (values, juce::String (unit->config().serial), "127.0.0.2");
        OffThreadWrites offThread (p.apvts.state);

        if (onHostThread)
            std::thread ([&]
                         { p.setStateInformation (block.getData(), static_cast<int> (block.getSize())); })
                .join();
        else
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        for (const auto& [id, value] : values)
            EXPECT_EQ (real (id.toRawUTF8()), value) << "the host sees the restored value of " << id << " at once";

        ASSERT_TRUE (pumpUntil ([&]
                                { return unitHolds (values); },
                                withinMs))
            << "the unit has knob 3 at " << unit->controls()[3];

        // Past the echo guard the unit's reports count again; they carry the pushed values. Reports
        // sent before the unit had them may still be queued, so the check waits for one sent after:
        // the unit reports a new gain reduction, and every report carries every control with it.
        // (A knob would not do as the marker: the restore sets and sends every parameter.)
        now += PluginProcessor::echoGuardMs;
        const int marker = onHostThread ? 9 : 7;
        unit->setCompression (marker);
        ASSERT_TRUE (pumpUntil ([&]
                                { return static_cast<int> (p.apvts.state[IDs::COMP]) == marker; },
                                withinMs))
            << "a report sent after the push was applied";

        for (const auto& [id, value] : values)
            EXPECT_EQ (real (id.toRawUTF8()), value) << id;

        EXPECT_FALSE (p.pushHeldOnCommit.load()) << "the held unit has its values";
        EXPECT_TRUE (offThread.seen.isEmpty()) << "written on the host thread: " << offThread.seen.joinIntoString (" ");
        EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::PLUGIN_INIT]));
    }
}

//==============================================================================
// A restored session's unit is committed, and its pages go away just after the commit's probe:
// the push of the restored values is refused and stays owed. The unit's first report after the
// commit repeats what it held all along, which is no change made on the unit: once its pages
// answer again the unit takes the restored value, and the plate shows it.
TEST (HostState, PushRefusedAtTheCommitReachesTheUnitOnceItsPagesAnswer)
{
    ORV::sim::UnitConfig config;
    config.serial = "VLM0000002";
    config.streamIntervalMs = 20;
    config.streamPort = ORV::sim::freeUdpPort();
    ORV::sim::SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();
    unit.turnKnob (3, 128.0, false);

    // Nobody asked for the stream yet: the unit sends none until the test points it here.
    ASSERT_TRUE (unit.streamTarget().empty());

    PluginProcessor p;
    p.lastSweepMs = p.scheduleClock.now(); // the periodic sweep would ask the unit for its stream
    auto& state = p.apvts.state;
    const auto& sender = p.knobBatchProcessor;
    const auto address = juce::String (config.address);
    const auto real = [&p]
    { return p.apvts.getRawParameterValue ("3")->load(); };

    const auto block = savedState ({ { "3", 33.0f } }, juce::String (config.serial), address);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_EQ (real(), 33.0f);

    // The push leaves on a later turn of the message loop, when the pages are gone.
    p.commitDeviceConnection (address, juce::String (config.serial), unit.streamPort());
    unit.setFault (ORV::sim::Fault::refuseHttp);
    ASSERT_TRUE (pumpUntil ([&]
                            { return sender.getStats().requestsFailed > 0 && ! sender.isRequestInFlight() && sender.isOwed ("3", address); },
                            withinMs))
        << "the push was not left owed";
    ASSERT_TRUE (state[IDs::UDP_JSON_DATA_KNOBS].toString().isEmpty()) << "the unit reported before the push failed";

    unit.setStreamTarget ("127.0.0.1");
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! static_cast<bool> (state[IDs::PLUGIN_INIT]); },
                            withinMs))
        << "the unit's first report never came";

    unit.setFault (ORV::sim::Fault::none);
    EXPECT_TRUE (pumpUntil ([&]
                            { return unit.controls()[3] == 33.0 && real() == 33.0f; },
                            withinMs))
        << "the unit holds " << unit.controls()[3] << ", the plate shows " << real();
}

//==============================================================================
class SideFile : public ::testing::Test
{
protected:
    void TearDown() override { ownFolder.deleteRecursively(); }

    void addFoundUnit (const juce::String& address, const juce::String& serial)
    {
        juce::ValueTree found (IDs::DEVICE_IP);
        found.setProperty (IDs::DEVICE_IP, address, nullptr);
        found.setProperty (IDs::SERIAL, serial, nullptr);
        p.apvts.state.getOrCreateChildWithName (IDs::DEVICE_IP_LIST, nullptr).appendChild (found, nullptr);
    }

    juce::File folder() { return juce::File (p.apvts.state[IDs::APPDATA_PATH].toString()); }
    juce::File file() { return folder().getChildFile ("device_settings.xml"); }

    void save()
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        ASSERT_GT (block.getSize(), 9u) << "the state block is always made";
    }

    PluginProcessor p;
    const juce::File ownFolder = folder();
};

TEST_F (SideFile, WrittenWithTheFoundUnitsIntoItsOwnFolder)
{
    ASSERT_TRUE (folder().getFullPathName().startsWith (ORV::test::testHome().getFullPathName())) << "tests keep out of the user's home";
    folder().deleteRecursively();

    save();
    EXPECT_FALSE (file().exists()) << "no units found: no file";

    addFoundUnit ("127.0.0.2", "VLM0000001");
    addFoundUnit ("127.0.0.3", "VLM0000002");
    p.apvts.state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    p.apvts.state.setProperty (IDs::SERIAL, "VLM0000001", nullptr);
    save();

    ASSERT_TRUE (file().existsAsFile()) << "the missing folder is created";
    const auto text = file().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("<ORVState DEVICE_IP=\"127.0.0.2\" SERIAL=\"VLM0000001\">")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const auto* list = xml->getChildByName (IDs::DEVICE_IP_LIST.toString());
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->getNumChildElements(), 2);
    EXPECT_EQ (list->getChildElement (1)->getStringAttribute ("DEVICE_IP"), "127.0.0.3");
    EXPECT_EQ (list->getChildElement (1)->getStringAttribute ("SERIAL"), "VLM0000002");

    // A later save without units leaves the last file as it was.
    p.apvts.state.getChildWithName (IDs::DEVICE_IP_LIST).removeAllChildren (nullptr);
    save();
    EXPECT_EQ (file().loadFileAsString(), text);
}

// The folder is the one the processor named when it was made; a path in the tree changed later
// (nothing in the plug-in changes it, but the tree is shared by many parts) moves nothing.
TEST_F (SideFile, NeverWrittenOutsideItsFolder)
{
    const auto elsewhere = ORV::test::testHome().getChildFile ("elsewhere");
    const auto ownFile = file();
    ownFile.deleteFile();

    addFoundUnit ("127.0.0.2", "VLM0000001");
    p.apvts.state.setProperty (IDs::APPDATA_PATH, elsewhere.getFullPathName(), nullptr);

    // Also from a host thread, which saves from the processor's copy of the tree.
    std::thread ([this]
                 { save(); })
        .join();

    EXPECT_TRUE (ownFile.existsAsFile());
    EXPECT_FALSE (elsewhere.exists());
}
} // namespace
