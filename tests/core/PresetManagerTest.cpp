/*
 * Checks the preset service against a preset folder provided by the fixture: saving the
 * processor's tree to .fxb files, listing them, loading them back, and what a load must leave
 * alone. The fixture helpers presets(), folder(), currentPreset(), stateText() and
 * savePreset(name, value) drive each test. setMarker and marker act on parameter 1's plain value,
 * which is how a load is seen to take effect. Later table-driven suites cover which names are
 * valid, the names derived from chosen files, and malformed files that must be refused, reported
 * through onError and leave the state text unchanged.
 */
#include "core/PresetManager.h"
#include "core/Identifiers.h"
#include "tests/support/PresetFolderFixture.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace IDs = ORV::IDs;
using Service::PresetManager;
using Fixture = ORV::test::PresetFolderFixture;

// Plain values in host order, found by passing each normalised value through convertFrom0to1. This
// assumes every parameter is a RangedAudioParameter, which the processor tests check.
std::vector<float> parameterValues (ORV::PluginProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (parameter->getValue()));
    return values;
}

// Gives each parameter its own normalised value: the seed plus i/13, wrapped into [0, 1). With
// seed 0.6, parameter 5 gets about 0.985, and parameter 6 wraps from 1.0615 to about 0.0615.
void setAllParameters (ORV::PluginProcessor& processor, float seed)
{
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost (std::fmod (seed + static_cast<float> (i) / 13.0f, 1.0f));
}

// Parses the file text directly, without the service, to check exactly what was written to disk.
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file)
{
    return juce::XmlDocument::parse (file.loadFileAsString());
}

//==============================================================================
class PresetService : public Fixture
{
};

// A save records the preset name relative to the folder, subfolders included. A load restores the
// parameters but keeps the live unit's address and serial.
TEST_F (PresetService, SavesListsAndLoadsWithSubFoldersKeepingTheUnit)
{
    auto& state = processor.apvts.state;
    state.setProperty (IDs::DEVICE_IP, "10.77.0.9", nullptr);
    state.setProperty (IDs::SERIAL, "SN00000042", nullptr);

    setAllParameters (processor, 0.1f);
    const auto warmValues = parameterValues (processor);
    ASSERT_TRUE (presets().savePreset (folder().getChildFile ("Vocals/Warm.fxb")).wasOk());
    EXPECT_EQ (currentPreset(), "Vocals/Warm");

    // A file chosen outside the preset folder is saved in it under its base name.
    const juce::TemporaryFile elsewhere;
    setAllParameters (processor, 0.6f);
    const auto bassValues = parameterValues (processor);
    // The temporary path is never created. Saving under it writes Bass.fxb into the preset folder
    // instead, so the temporary path still does not exist afterwards.
    ASSERT_TRUE (presets().savePreset (elsewhere.getFile().getChildFile ("Bass.fxb")).wasOk());
    EXPECT_FALSE (elsewhere.getFile().exists());

    // Names are relative, use "/" between folders and leave out the extension.
    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ({ "Bass", "Vocals/Warm" }));
    EXPECT_TRUE (folder().getChildFile ("Vocals/Warm.fxb").existsAsFile());

    ASSERT_TRUE (presets().loadPreset ("Vocals/Warm"));
    EXPECT_EQ (parameterValues (processor), warmValues);
    EXPECT_EQ (currentPreset(), "Vocals/Warm");
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), "10.77.0.9");
    EXPECT_EQ (state[IDs::SERIAL].toString(), "SN00000042");

    ASSERT_TRUE (presets().loadPreset ("Bass"));
    EXPECT_EQ (parameterValues (processor), bassValues);

    // The file holds the preset's own name and nothing of the unit.
    const auto xml = readPresetFile (folder().getChildFile ("Vocals/Warm.fxb"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VELMORC");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Vocals/Warm");
    EXPECT_FALSE (xml->hasAttribute ("DEVICE_IP"));
    EXPECT_FALSE (xml->hasAttribute ("SERIAL"));
    EXPECT_EQ (xml->getChildByName ("DEVICE_IP_LIST"), nullptr);
    // The written file uses CRLF line endings.
    EXPECT_TRUE (folder().getChildFile ("Vocals/Warm.fxb").loadFileAsString().contains ("\r\n"));
}

// The 27 runtime keys describe the connected unit and the session. A save leaves them all out, and
// a load neither overwrites nor removes them, whatever the file holds.
TEST_F (PresetService, RuntimeStateIsNeverSavedAndStaysLiveAcrossALoad)
{
    auto& state = processor.apvts.state;
    const juce::Identifier runtime[] = { IDs::SERIAL, IDs::SERIAL_ALERT_WRONG_SERIAL, IDs::DEVICE_IP, IDs::DEVICE_PORT, IDs::SLAVE_CONNECTED_IP, IDs::SLAVE_INDEX, IDs::DEVICE_COUNT, IDs::DEVICE_CHECKER, IDs::DEVICE_FINDER, IDs::DEVICE_FINDER_RESULT, IDs::DEVICE_FINDER_SEARCHING, IDs::DEVICE_NAME, IDs::DEVICE_ORV_TYPE, IDs::CONNECTION, IDs::BROADCAST, IDs::BROADCAST_DOWN, IDs::SEARCHING_DEVICE_NUMBER, IDs::UDP_CONNECTED, IDs::UDP_CONNECTION_REASON, IDs::UDP_JSON_DATA, IDs::UDP_JSON_DATA_KNOBS, IDs::UDP_JSON_DATA_COMP, IDs::PLUGIN_INIT, IDs::MOUSE_DRAG, IDs::APPDATA_PATH, IDs::HTTP_PORT, IDs::MANUAL_OVERRIDE };
    ASSERT_EQ (std::size (runtime), 27u);

    // Each key gets its own string value, so any overwrite by the load would show.
    for (const auto& key : runtime)
        state.setProperty (key, "live " + key.toString(), nullptr);

    // COMP and ARBITRATION_REASON are not runtime keys, so they must be saved.
    state.setProperty (IDs::COMP, 7, nullptr);
    state.setProperty (ORV::LocalIDs::ARBITRATION_REASON, "busy", nullptr);

    juce::ValueTree unit (IDs::DEVICE_IP);
    unit.setProperty (IDs::DEVICE_IP, "10.77.0.9", nullptr);
    state.getChildWithName (IDs::DEVICE_IP_LIST).appendChild (unit, nullptr);

    // Three SERIAL_ARRAY children holding S0, S1 and S2 are added. Only S1 and S2 reach the file,
    // so the first child is dropped.
    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree serials (IDs::SERIAL_ARRAY);
        serials.appendChild (juce::ValueTree (IDs::SERIAL_ARRAY_ITEM).setProperty (IDs::SERIAL, "S" + juce::String (i), nullptr), nullptr);
        state.appendChild (serials, nullptr);
    }

    // A MANUAL_OVERRIDE child under parameter 3's node must not be written, not even as a child.
    state.getChildWithProperty ("id", "3").appendChild (juce::ValueTree (IDs::MANUAL_OVERRIDE).setProperty (IDs::MANUAL_OVERRIDE, true, nullptr), nullptr);

    ASSERT_TRUE (presets().savePreset (folder().getChildFile ("Live.fxb")).wasOk());

    const auto file = folder().getChildFile ("Live.fxb");
    auto xml = readPresetFile (file);
    ASSERT_NE (xml, nullptr);

    for (const auto& key : runtime)
        EXPECT_FALSE (xml->hasAttribute (key.toString())) << key.toString();

    EXPECT_EQ (xml->getStringAttribute ("COMP"), "7");
    EXPECT_EQ (xml->getStringAttribute ("ARBITRATION_REASON"), "busy");
    EXPECT_EQ (xml->getChildByName ("DEVICE_IP_LIST"), nullptr);
    EXPECT_EQ (xml->getChildByName ("DNAME_ARRAY"), nullptr);
    EXPECT_FALSE (file.loadFileAsString().contains ("MANUAL_OVERRIDE"));

    juce::StringArray savedSerials;
    for (auto* child : xml->getChildWithTagNameIterator ("SERIAL_ARRAY"))
        savedSerials.add (child->getChildElement (0)->getStringAttribute ("SERIAL"));
    EXPECT_EQ (savedSerials, juce::StringArray ({ "S1", "S2" }));

    // A file edited by hand to carry a unit, a connection and a runtime key the live state lacks.
    xml->setAttribute ("DEVICE_IP", "192.0.2.1");
    xml->setAttribute ("CONNECTION", "1");
    xml->setAttribute ("DEVICE_ORV_TYPE", "from the file");

    // Two found-unit lists offering a unit that was never found.
    for (int i = 0; i < 2; ++i)
        xml->createNewChildElement ("DEVICE_IP_LIST")->createNewChildElement ("DEVICE_IP")->setAttribute ("DEVICE_IP", "192.0.2.66");

    // With DEVICE_ORV_TYPE missing from the live tree, the load must not add it from the file's
    // hand-written value.
    state.removeProperty (IDs::DEVICE_ORV_TYPE, nullptr);
    ASSERT_TRUE (xml->writeTo (file));

    // The processor answers some of the writes above with writes of its own: what counts is the
    // live state as the load finds it.
    std::map<juce::String, juce::var> live;
    // The live values are collected after all the writes above, because the processor may have
    // answered them with writes of its own.
    for (const auto& key : runtime)
        if (state.hasProperty (key))
            live[key.toString()] = state[key];

    // 26 and not 27, because DEVICE_ORV_TYPE was just removed.
    ASSERT_EQ (live.size(), 26u);
    ASSERT_TRUE (presets().loadPreset ("Live"));

    for (const auto& key : runtime)
    {
        if (key == IDs::DEVICE_ORV_TYPE)
            EXPECT_FALSE (state.hasProperty (key));
        else
            EXPECT_EQ (state[key], live[key.toString()]) << key.toString();
    }

    int lists = 0;
    for (const auto& child : state)
        lists += child.hasType (IDs::DEVICE_IP_LIST) ? 1 : 0;
    EXPECT_EQ (lists, 1);
    EXPECT_EQ (state.getChildWithName (IDs::DEVICE_IP_LIST).getNumChildren(), 1);
    EXPECT_EQ (state.getChildWithName (IDs::DEVICE_IP_LIST).getChild (0)[IDs::DEVICE_IP].toString(), "10.77.0.9");
    EXPECT_FALSE (state.getChildWithName (IDs::DNAME_ARRAY).isValid());

    int serialArrays = 0;
    for (const auto& child : state)
        serialArrays += child.hasType (IDs::SERIAL_ARRAY) ? 1 : 0;
    EXPECT_EQ (serialArrays, 1) << "the file's second entry stays, the live ones go";

    // After the load, parameter 3's node has no MANUAL_OVERRIDE child.
    EXPECT_FALSE (state.getChildWithProperty ("id", "3").getChildWithName (IDs::MANUAL_OVERRIDE).isValid());
}

// The listing ignores case ("a" comes before "B") and compares numbers by value ("Preset 2" comes
// before "Preset 10"). Every listed name must load.
TEST_F (PresetService, ListsInNaturalOrderAndRoundTripsEveryListedName)
{
    for (const auto* name : { "B", "a", "Preset 10", "Preset 2", "Vocals/Warm", "Mix.v2", "Mix", ".hidden" })
        savePreset (name, 1.0f);

    // Not presets: another extension, a folder named like a preset, a name that cannot be loaded back.
    folder().getChildFile ("notes.txt").replaceWithText ("x");
    folder().getChildFile ("Folder.fxb").createDirectory();
    folder().getChildFile ("back\\slash.fxb").replaceWithText ("<VELMORC/>");

    const juce::StringArray expected { ".hidden", "a", "B", "Mix", "Mix.v2", "Preset 2", "Preset 10", "Vocals/Warm" };
    EXPECT_EQ (presets().getAllPresets(), expected);

    for (const auto& name : expected)
        EXPECT_TRUE (presets().loadPreset (name)) << name;
}

// Links that lead back to a folder already walked are skipped, so the walk ends and Vocals/Warm is
// listed once. These are loop, Vocals/up, the x to y to "." chain, and Alias to Vocals. A link to
// a folder outside is followed, which gives Shared/Lib.
TEST_F (PresetService, ListingEndsOnSymbolicLinkCyclesAndFollowsOtherLinksOnce)
{
    savePreset ("Real", 1.0f);
    savePreset ("Vocals/Warm", 2.0f);

    const juce::TemporaryFile outside;
    outside.getFile().createDirectory();
    outside.getFile().getChildFile ("Lib.fxb").replaceWithText (folder().getChildFile ("Real.fxb").loadFileAsString());

    // Relative link targets such as "." or ".." are resolved from the folder the link sits in.
    const auto link = [this] (const char* target, const char* name)
    { ASSERT_EQ (symlink (target, folder().getChildFile (name).getFullPathName().toRawUTF8()), 0) << name; };

    link (".", "loop");
    link ("..", "Vocals/up");
    link ("y", "x"); // a chain of links back to the folder
    link (".", "y");
    link ("Vocals", "Alias"); // a second way into a folder that is listed already
    link (outside.getFile().getFullPathName().toRawUTF8(), "Shared");

    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ({ "Real", "Shared/Lib", "Vocals/Warm" }));
    EXPECT_TRUE (presets().loadPreset ("Shared/Lib"));
    // deleteRecursively removes the outside folder together with the Lib.fxb inside it.
    outside.getFile().deleteRecursively();
}

//==============================================================================
struct NameCase
{
    const char* name;
    // Expected answer of both isValidPresetName and getPresetFile for this name.
    bool valid;
};

class PresetNames : public Fixture
    , public ::testing::WithParamInterface<NameCase>
{
};

// Validity and getPresetFile must agree. An invalid name gives the empty File, and a valid name
// gives a file inside the folder.
TEST_P (PresetNames, OnlyNamesInsideTheFolderNameAFile)
{
    const auto& [name, valid] = GetParam();
    const auto file = presets().getPresetFile (name);

    EXPECT_EQ (PresetManager::isValidPresetName (name), valid);
    EXPECT_EQ (file != juce::File(), valid);

    if (valid)
    {
        EXPECT_TRUE (file.isAChildOf (folder())) << file.getFullPathName();
    }
}

// Refused: empty names, "." or ".." segments, empty segments, a trailing slash, a leading "/" or
// "~/", and backslashes. A name that merely starts with dots, such as "..hidden", is an ordinary
// name.
INSTANTIATE_TEST_SUITE_P (Table,
                          PresetNames,
                          ::testing::Values (NameCase { "Warm", true },
                                             NameCase { "Vocals/Warm", true },
                                             NameCase { "Mix.v2", true },
                                             NameCase { "..hidden", true },
                                             NameCase { "", false },
                                             NameCase { ".", false },
                                             NameCase { "..", false },
                                             NameCase { "../Outside", false },
                                             NameCase { "Vocals/../../Outside", false },
                                             NameCase { "Vocals/./Warm", false },
                                             NameCase { "Vocals//Warm", false },
                                             NameCase { "Vocals/", false },
                                             NameCase { "/etc/passwd", false },
                                             NameCase { "~/Outside", false },
                                             NameCase { "..\\Outside", false }));

TEST_F (PresetService, NamesOutsideTheFolderAreNeitherLoadedNorWritten)
{
    // A well-formed preset right next to the preset folder.
    savePreset ("Good", 99.0f);
    // A well-formed preset sits just outside the folder, so a failed load of "../Outside" shows
    // the name was refused, not that the file was unreadable.
    const auto outsideFile = folder().getParentDirectory().getChildFile ("Outside.fxb");
    ASSERT_TRUE (folder().getChildFile ("Good.fxb").copyFileTo (outsideFile));

    // A marker value that differs from the saved 99 makes any load show up in the state text.
    setMarker (5.0f);
    const auto before = stateText();

    for (const auto* name : { "../Outside", "Vocals/../../Outside", "", "Missing", "Folder" })
        EXPECT_FALSE (presets().loadPreset (name)) << name;

    // A directory named like a preset file still does not load.
    folder().getChildFile ("Folder.fxb").createDirectory();
    EXPECT_FALSE (presets().loadPreset ("Folder"));
    EXPECT_EQ (stateText(), before);

    const auto refused = presets().savePreset (folder().getChildFile ("back\\slash.fxb"));
    EXPECT_TRUE (refused.failed());
    EXPECT_FALSE (folder().getChildFile ("back\\slash.fxb").exists());
    // ".fxb" gives an empty preset name (see the ChosenFiles table), so the save fails.
    EXPECT_TRUE (presets().savePreset (folder().getChildFile (".fxb")).failed());
    EXPECT_EQ (currentPreset(), "Good");
    outsideFile.deleteFile();
}

//==============================================================================
struct ChosenFileCase
{
    const char* chosen; // relative to the preset folder; "OUT/" marks a folder outside it
    // Expected result of presetNameFor for the chosen file.
    const char* name;
};

class ChosenFiles : public Fixture
    , public ::testing::WithParamInterface<ChosenFileCase>
{
};

// Inside the folder, the name is the relative path with a trailing .fxb removed, in any case.
// Outside the folder, only the file name is kept. Any other extension stays part of the name.
TEST_P (ChosenFiles, GiveTheirPresetName)
{
    juce::String chosen (GetParam().chosen);
    // Files marked OUT/ are placed under testHome()/elsewhere, which lies outside the preset
    // folder.
    const auto file = chosen.startsWith ("OUT/") ? ORV::test::testHome().getChildFile ("elsewhere").getChildFile (chosen.substring (4))
                                                 : folder().getChildFile (chosen);
    EXPECT_EQ (presets().presetNameFor (file), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          ChosenFiles,
                          ::testing::Values (ChosenFileCase { "Warm.fxb", "Warm" },
                                             ChosenFileCase { "Warm", "Warm" },
                                             ChosenFileCase { "Warm.FXB", "Warm" },
                                             ChosenFileCase { "Mix.v2", "Mix.v2" },
                                             ChosenFileCase { "Mix.old.fxb", "Mix.old" },
                                             ChosenFileCase { "Vocals/Warm.fxb", "Vocals/Warm" },
                                             ChosenFileCase { "Vocals/Deep/Air", "Vocals/Deep/Air" },
                                             ChosenFileCase { "OUT/Take.fxb", "Take" },
                                             ChosenFileCase { "OUT/Sub/Take.v2", "Take.v2" },
                                             ChosenFileCase { ".fxb", "" }));

// Saving "Mix.v2" gives a preset of its own instead of replacing Mix, so both names are listed.
TEST_F (PresetService, ADottedNameDoesNotReplaceItsStem)
{
    savePreset ("Mix", 10.0f);
    ASSERT_TRUE (presets().savePreset (folder().getChildFile ("Mix.v2")).wasOk());

    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ({ "Mix", "Mix.v2" }));
    ASSERT_TRUE (presets().loadPreset ("Mix"));
    EXPECT_EQ (currentPreset(), "Mix");
}

TEST_F (PresetService, AFailedWriteChangesNothing)
{
    savePreset ("Kept", 40.0f);
    const auto keptText = folder().getChildFile ("Kept.fxb").loadFileAsString();

    const ORV::test::ReadOnlyFolder readOnly (folder());

    // Where the folder cannot be made read-only, the test is skipped and the reason is reported.
    if (! readOnly.isReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << readOnly.failure();

    // The marker is moved to 200, so a write that got through would differ from the kept file's
    // text.
    setMarker (200.0f);
    const auto failedNew = presets().savePreset (folder().getChildFile ("New.fxb"));
    const auto failedOver = presets().savePreset (folder().getChildFile ("Kept.fxb"));
    const auto failedSub = presets().savePreset (folder().getChildFile ("Sub/New.fxb"));

    EXPECT_TRUE (failedNew.failed());
    EXPECT_TRUE (failedOver.failed());
    EXPECT_TRUE (failedSub.failed());
    // The error message names the file that could not be written.
    EXPECT_TRUE (failedNew.getErrorMessage().contains ("New.fxb")) << failedNew.getErrorMessage();
    EXPECT_EQ (currentPreset(), "Kept") << "the name changes only with a written file";
    EXPECT_EQ (folder().getChildFile ("Kept.fxb").loadFileAsString(), keptText);
    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ("Kept"));

    // Reading still works.
    ASSERT_TRUE (presets().loadPreset ("Kept"));
    // The marker is back at 40 from the Kept file, not the 200 set before the failed saves.
    EXPECT_FLOAT_EQ (marker(), 40.0f);
}

// A new DEVICE_IP clears both the current preset and the tree's presetName. Setting the same
// address again is not a change, but clearing the address is.
TEST_F (PresetService, AnAddressChangeEndsTheCurrentPreset)
{
    auto& state = processor.apvts.state;
    savePreset ("Warm", 1.0f);
    ASSERT_TRUE (presets().loadPreset ("Warm")); // the tree is replaced: the bindings must follow
    ASSERT_EQ (state["presetName"].toString(), "Warm");

    state.setProperty (IDs::DEVICE_IP, "10.77.0.5", nullptr);
    EXPECT_EQ (currentPreset(), "");
    EXPECT_EQ (state["presetName"].toString(), "");

    // currentPreset is set by hand so the next checks start from a named preset.
    presets().currentPreset = "Warm";
    state.setProperty (IDs::DEVICE_IP, "10.77.0.5", nullptr);
    EXPECT_EQ (currentPreset(), "Warm") << "the same address again is no change";

    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    EXPECT_EQ (currentPreset(), "");
}

TEST_F (PresetService, AFileWithoutSomeValuesKeepsOrDefaultsThem)
{
    setMarker (77.0f);
    // Normalised 0.5 is 127.5 plain, so a kept value can be told apart from the default 0 and the
    // clamp value 255.
    processor.apvts.getParameter ("3")->setValueNotifyingHost (0.5f);
    for (const auto* id : { "5", "8", "9" })
        processor.apvts.getParameter (id)->setValueNotifyingHost (0.5f);

    // Text content is ignored; "1" has no node (keeps 77), "3" a node without a value (default
    // 0), "5" a value that is no finite number (keeps its value), "7" a value out of range
    // (clamped). The framework reads the value of every node with a parameter's id, of any type,
    // and the last one stays: "8" and "9" keep theirs too.
    folder().getChildFile ("Partial.fxb").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                                           "<VELMORC>text<PARAM id=\"3\">more text</PARAM><PARAM id=\"5\" value=\"nan\"/>"
                                                           "<PARAM id=\"7\" value=\"1000\"/><KNOB id=\"8\" value=\"1e99999999999\"/>"
                                                           "<PARAM id=\"9\" value=\"3\"/><KNOB id=\"9\" value=\"nan\"/></VELMORC>");

    ASSERT_TRUE (presets().loadPreset ("Partial"));
    // Reads a parameter's plain value through convertFrom0to1.
    const auto plain = [this] (const char* id)
    { auto* p = processor.apvts.getParameter (id); return p->convertFrom0to1 (p->getValue()); };

    EXPECT_FLOAT_EQ (plain ("1"), 77.0f);
    EXPECT_FLOAT_EQ (plain ("3"), 0.0f);
    EXPECT_NEAR (plain ("5"), 127.5f, 0.01f);
    EXPECT_FLOAT_EQ (plain ("7"), 255.0f);
    EXPECT_NEAR (plain ("8"), 127.5f, 0.01f);
    EXPECT_NEAR (plain ("9"), 127.5f, 0.01f);
    EXPECT_EQ (currentPreset(), "Partial");
}

// The migrator receives the file and the live tree and returns the tree to load. After the
// migrated load, the listing also holds the name with " (migrated)" appended.
TEST_F (PresetService, AMigratorConvertsWhatIsNoStateTree)
{
    folder().getChildFile ("Old.fxb").replaceWithText ("<OLDFORMAT knob1=\"33\"/>");

    presets().migrator = [] (const juce::File& file, juce::ValueTree live)
    {
        auto xml = juce::XmlDocument::parse (file);
        // Writes knob1 into parameter 1's value, which marker() reads back as 33.
        live.getChildWithProperty ("id", "1").setProperty ("value", xml->getDoubleAttribute ("knob1"), nullptr);
        return live;
    };

    ASSERT_TRUE (presets().loadPreset ("Old"));
    EXPECT_FLOAT_EQ (marker(), 33.0f);
    EXPECT_EQ (currentPreset(), "Old");
    EXPECT_TRUE (presets().getAllPresets().contains ("Old (migrated)"));
}

//==============================================================================
struct HostileFile
{
    const char* label;
    // Writes the malformed file at the given path.
    std::function<void (const juce::File&)> make;
};

class HostilePresetFiles : public Fixture
    , public ::testing::WithParamInterface<HostileFile>
{
};

// Each file is still listed, but its load fails. The load calls onError once with a fixed title
// and a message naming the preset, and leaves both state and current preset as they were.
TEST_P (HostilePresetFiles, AreRefusedReportedAndChangeNothing)
{
    // "Before" is loaded so the current preset has a name. The marker is then moved to 34, so any
    // partial restore would show up.
    savePreset ("Before", 12.0f);
    ASSERT_TRUE (presets().loadPreset ("Before"));
    setMarker (34.0f);

    const auto file = folder().getChildFile ("Hostile.fxb");
    GetParam().make (file);

    juce::StringArray reports;
    presets().onError = [&] (const juce::String& title, const juce::String& message)
    { reports.add (title + "|" + message); };

    const auto before = stateText();
    EXPECT_TRUE (presets().getAllPresets().contains ("Hostile"));
    EXPECT_FALSE (presets().loadPreset ("Hostile"));

    EXPECT_EQ (stateText(), before);
    EXPECT_EQ (currentPreset(), "Before");
    EXPECT_EQ (reports,
               juce::StringArray ("Preset could not be loaded|\"Hostile\" could not be loaded. The file may be corrupted or saved by an incompatible version of the plugin."));
}

// A void helper, so ASSERT can stop the case generator when the write fails.
void writeText (const juce::File& file, const juce::String& text) { ASSERT_TRUE (file.replaceWithText (text)); }

// Builds depth nested <a> elements inside the root, closed again in the same order.
juce::String nested (int depth)
{
    std::string text ("<VELMORC>");
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</VELMORC>";
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    HostilePresetFiles,
    ::testing::Values (
        HostileFile { "recursive_entities", [] (const juce::File& f)
                      { writeText (f, "<?xml version=\"1.0\"?><!DOCTYPE VELMORC [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><VELMORC presetName=\"&a;\"/>"); } },
        HostileFile { "external_entity", [] (const juce::File& f)
                      { writeText (f, "<!DOCTYPE VELMORC [<!ENTITY x SYSTEM \"/etc/passwd\">]><VELMORC PORT=\"&x;\"/>"); } },
        HostileFile { "deep_nesting", [] (const juce::File& f)
                      { writeText (f, nested (100000)); } },
        HostileFile { "huge_file", [] (const juce::File& f)
                      {
                          // A valid root followed by 8 MiB of spaces, which is well-formed XML
                          // apart from its size.
                          juce::FileOutputStream out (f);
                          out.writeText ("<VELMORC/>", false, false, nullptr);
                          out.writeRepeatedByte (' ', 8 * 1024 * 1024);
                      } },
        HostileFile { "wrong_root", [] (const juce::File& f)
                      { writeText (f, "<?xml version=\"1.0\"?><OTHER><PARAM id=\"1\" value=\"200\"/></OTHER>"); } },
        HostileFile { "not_xml", [] (const juce::File& f)
                      { writeText (f, "{ \"knobs\": [[1]] }"); } },
        HostileFile { "not_utf8", [] (const juce::File& f)
                      { const char bytes[] = "<VELMORC PORT=\"\xff\xfe\"/>"; f.replaceWithData (bytes, sizeof (bytes) - 1); } },
        HostileFile { "named_pipe", [] (const juce::File& f)
                      { ASSERT_EQ (mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } },
        HostileFile { "link_to_a_device", [] (const juce::File& f)
                      { ASSERT_EQ (symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); } }),
    [] (const auto& testCase)
    { return std::string (testCase.param.label); });
} // namespace
