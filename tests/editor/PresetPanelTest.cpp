/*
 * Drives the preset bar over a preset-folder fixture and checks its list menu, layout, stepping
 * with < and >, deleting, saving and its dialogs. The PresetBar fixture builds the panel with
 * injected dialogs: the save chooser always parks its callback in pendingChoice, and unless real
 * windows are asked for, the replace question parks its answer in pendingAnswer and is recorded in
 * questions while reports go to told, so each test answers later. Clicks arrive as posted messages
 * and the test pumps the message loop until they ran. Each preset is saved with its own marker
 * value, so the marker tells which one was loaded.
 */
#include "editor/WindowOwner.h"
#include "editor/orv_info_window.h"
#include "editor/orv_preset_panel.h"
#include "tests/support/PresetFolderFixture.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XdgOpenStandIn.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using Gui::PresetPanel;

/** A preset bar whose dialogs answer as the test says. */
class PresetBar : public ORV::test::PresetFolderFixture
{
protected:
    // The bar goes first, before the fixture tears down the presets it was built from.
    void TearDown() override
    {
        bar.reset();
        PresetFolderFixture::TearDown();
    }

    /** Builds the bar; its question and report go to the test unless systemWindows is true. */
    void makeBar (bool systemWindows = false)
    {
        bar = std::make_unique<PresetPanel> (presets());
        // The layout test's rectangles follow from this 2385 × 50 size.
        bar->setBounds (0, 0, 2385, 50);

        PresetPanel::Dialogs dialogs;
        // The chooser is always replaced: Save only parks its callback, and saveThroughBar later
        // calls it with the file a user would have picked.
        dialogs.chooseSaveFile = [this] (std::function<void (const juce::File&)> onChosen)
        { pendingChoice = std::move (onChosen); };
        // With systemWindows, confirm and tell stay unset in this Dialogs value, so the bar opens
        // its own message windows, as the system-window test needs.
        if (! systemWindows)
        {
            dialogs.confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& yes, std::function<void (bool)> onAnswer)
            {
                // Title, message and button text joined with '|' into one string, so a test checks
                // a whole question in one comparison.
                questions.add (title + "|" + message + "|" + yes);
                pendingAnswer = std::move (onAnswer);
            };
            dialogs.tell = [this] (const juce::String& title, const juce::String& message)
            { told.add (title + "|" + message); };
        }

        bar->setDialogs (dialogs);
    }

    juce::TextButton& button (const juce::String& text)
    {
        // Searches only direct children by text and throws instead of returning null, so a missing
        // button fails the test rather than crashing it.
        for (auto* child : bar->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return *b;

        throw std::runtime_error ("no button " + text.toStdString());
    }

    juce::ComboBox& list()
    {
        // The first combo box among the children is taken as the preset list.
        for (auto* child : bar->getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child))
                return *box;

        throw std::runtime_error ("no list");
    }

    /** Clicks a button the way the framework does (a posted message) and waits until it ran. */
    void click (const juce::String& text)
    {
        // triggerClick only posts the click; a message posted after it runs only once the click
        // has run, so waiting up to 5000 ms for done waits for the click.
        button (text).triggerClick();
        bool done = false;
        juce::MessageManager::callAsync ([&done]
                                         { done = true; });
        ASSERT_TRUE (ORV::test::pumpUntil ([&done]
                                           { return done; },
                                           5000));
    }

    /** Picks a list item as a user does; the list reports it at once. */
    void pick (int id) { list().setSelectedId (id, juce::sendNotificationSync); }

    /** Saves through the bar's "Save" with the given file chosen in the dialog. */
    void saveThroughBar (const juce::File& chosen)
    {
        click ("Save");
        ASSERT_TRUE (pendingChoice != nullptr);
        // The callback is taken out before it is called, so it never runs twice and a Save it
        // starts can park its own; the assert above fails when Save asked for no file.
        std::exchange (pendingChoice, nullptr) (chosen);
    }

    std::unique_ptr<PresetPanel> bar;
    std::function<void (const juce::File&)> pendingChoice;
    std::function<void (bool)> pendingAnswer;
    // Every question and report, in the order the bar raised them.
    juce::StringArray questions, told;
};

// One item of a flattened popup menu, with how many sub-menus deep it sits.
struct MenuEntry
{
    int id;
    juce::String text;
    int depth;
};

// Depth first: each sub-menu's items follow the item that opens it, one level deeper, and
// separators appear as '---'.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu, int depth = 0)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.isSeparator ? "---" : item.text, depth });

        if (item.subMenu != nullptr)
            for (const auto& inner : entriesOf (*item.subMenu, depth + 1))
                entries.push_back (inner);
    }

    return entries;
}

// One line per entry, indented two spaces per level, text then id, e.g. '  Air 2' for an item
// inside a sub-menu.
juce::String describe (const std::vector<MenuEntry>& entries)
{
    juce::StringArray lines;
    for (const auto& e : entries)
        lines.add (juce::String::repeatedString ("  ", e.depth) + e.text + " " + juce::String (e.id));
    return lines.joinIntoString ("\n");
}

//==============================================================================
TEST_F (PresetBar, ListsFoldersAsSubMenusAndSelectsTheCurrentPreset)
{
    makeBar();
    // The framework's menu drops a separator that would come first.
    EXPECT_EQ (describe (entriesOf (*list().getRootMenu())), "Open Presets Folder... 1000000");
    // Id 0 means no item is selected, so the list shows its placeholder text.
    EXPECT_EQ (list().getSelectedId(), 0);
    EXPECT_EQ (list().getTextWhenNothingSelected(), "No Preset Selected");

    savePreset ("Vocals/Warm", 1.0f);
    savePreset ("Bass", 2.0f);
    savePreset ("Vocals/Air", 3.0f);
    ASSERT_TRUE (presets().loadPreset ("Vocals/Air"));
    bar->loadPresetList();

    // The folder comes before loose presets and its header has id 0; ids 1, 2, 3 follow the sorted
    // full names Bass, Vocals/Air, Vocals/Warm, so the loaded Vocals/Air is id 2 and the list
    // shows just 'Air'.
    EXPECT_EQ (describe (entriesOf (*list().getRootMenu())),
               "Vocals 0\n  Air 2\n  Warm 3\nBass 1\n--- 0\nOpen Presets Folder... 1000000");
    EXPECT_EQ (list().getSelectedId(), 2);
    EXPECT_EQ (list().getText(), "Air");

    // Id 3 is Vocals/Warm, and its saved marker 1.0 shows the pick loaded it at once.
    pick (3);
    EXPECT_EQ (currentPreset(), "Vocals/Warm");
    EXPECT_FLOAT_EQ (marker(), 1.0f);
}

TEST_F (PresetBar, LaysOutItsFiveControls)
{
    makeBar();
    // 8-pixel margins and gaps: 8 + 467 + 8 + 229 + 8 + 942 + 8 + 229 + 8 + 470 + 8 = 2385, the
    // bar's width, and 34 is its height of 50 less two margins.
    EXPECT_EQ (button ("Save").getBounds(), juce::Rectangle<int> (8, 8, 467, 34));
    EXPECT_EQ (button ("<").getBounds(), juce::Rectangle<int> (483, 8, 229, 34));
    EXPECT_EQ (list().getBounds(), juce::Rectangle<int> (720, 8, 942, 34));
    EXPECT_EQ (button (">").getBounds(), juce::Rectangle<int> (1670, 8, 229, 34));
    EXPECT_EQ (button ("Delete").getBounds(), juce::Rectangle<int> (1907, 8, 470, 34));
}

//==============================================================================
struct StepCase
{
    const char* label;
    // Saved in this order, which is not the sorted order the bar steps through.
    std::vector<const char*> names;
    // Loaded before the bar is built; an empty string leaves nothing current.
    const char* current;
    const char* button;
    const char* expected; // "" when nothing is current afterwards
};

class PresetSteps : public PresetBar
    , public ::testing::WithParamInterface<StepCase>
{
};

TEST_P (PresetSteps, WrapAroundTheSortedList)
{
    const auto& step = GetParam();

    // The i-th preset gets marker 10 × (i + 1), so the marker after the click tells which one was
    // loaded.
    for (size_t i = 0; i < step.names.size(); ++i)
        savePreset (step.names[i], 10.0f * static_cast<float> (i + 1));

    // Cleared so that only the case's own current preset, if any, counts.
    presets().currentPreset = juce::String();

    if (*step.current != 0)
    {
        ASSERT_TRUE (presets().loadPreset (step.current));
    }

    setMarker (200.0f); // a load shows in this value
    makeBar();
    click (step.button);

    EXPECT_EQ (currentPreset(), step.expected);

    // Nothing loaded: the marker keeps 200 and the list selects nothing.
    if (*step.expected == 0)
    {
        EXPECT_FLOAT_EQ (marker(), 200.0f);
        EXPECT_EQ (list().getSelectedId(), 0);
        return;
    }

    // Position in the saved order, e.g. 'Preset 10' is index 0 and so was saved with marker 10.
    const auto index = std::find_if (step.names.begin(), step.names.end(), [&] (const char* n)
                                     { return juce::String (n) == step.expected; })
                       - step.names.begin();
    EXPECT_FLOAT_EQ (marker(), 10.0f * static_cast<float> (index + 1));
    // The list shows only the part after the last '/', e.g. 'Air' for 'Vocals/Air'.
    EXPECT_EQ (list().getText(), juce::String (step.expected).fromLastOccurrenceOf ("/", false, false));
}

// The rows fix the stepping order: letters regardless of case (A, b, c), numbers by value (Preset
// 1, 2, 10), sub-folder presets among the rest by full name, wrapping at both ends, and with
// nothing current > loads the first and < the last.
INSTANTIATE_TEST_SUITE_P (
    Table,
    PresetSteps,
    ::testing::Values (StepCase { "empty_next", {}, "", ">", "" },
                       StepCase { "empty_previous", {}, "", "<", "" },
                       StepCase { "one_next", { "Only" }, "Only", ">", "Only" },
                       StepCase { "one_previous", { "Only" }, "Only", "<", "Only" },
                       StepCase { "none_current_next", { "b", "A", "c" }, "", ">", "A" },
                       StepCase { "none_current_previous", { "b", "A", "c" }, "", "<", "c" },
                       StepCase { "first_previous", { "b", "A", "c" }, "A", "<", "c" },
                       StepCase { "last_next", { "b", "A", "c" }, "c", ">", "A" },
                       StepCase { "middle_next", { "Preset 10", "Preset 2", "Preset 1" }, "Preset 2", ">", "Preset 10" },
                       StepCase { "into_folder", { "Bass", "Vocals/Air" }, "Bass", ">", "Vocals/Air" }),
    [] (const auto& testCase)
    { return std::string (testCase.param.label); });

TEST_F (PresetBar, ShowsWhatWasLoadedAfterTheFolderChangedOutside)
{
    // Markers 10, 20 and 30 tell the three apart.
    savePreset ("A", 10.0f);
    savePreset ("B", 20.0f);
    savePreset ("C", 30.0f);
    ASSERT_TRUE (presets().loadPreset ("A"));
    makeBar();

    // Outside the bar: B goes, AA comes, and D is a file that does not load.
    folder().getChildFile ("B.fxb").deleteFile();
    // AA sorts between A and C; being a copy of A, only its name shows that it was loaded.
    folder().getChildFile ("A.fxb").copyFileTo (folder().getChildFile ("AA.fxb"));
    folder().getChildFile ("D.fxb").replaceWithText ("not a preset");

    // The list was built before these changes, yet > reaches AA, so the step follows the folder as
    // it is now.
    click (">");
    EXPECT_EQ (currentPreset(), "AA");
    EXPECT_EQ (list().getText(), "AA");

    click (">");
    EXPECT_EQ (currentPreset(), "C");
    click (">"); // steps over D
    EXPECT_EQ (currentPreset(), "A");
    EXPECT_EQ (list().getText(), "A");

    // An item of the list whose file went away meanwhile loads nothing and the list says so.
    const auto entries = entriesOf (*list().getRootMenu());
    // C's id is taken from the list built before its file is deleted.
    const auto c = std::find_if (entries.begin(), entries.end(), [] (const MenuEntry& e)
                                 { return e.text == "C"; });
    ASSERT_NE (c, entries.end());
    folder().getChildFile ("C.fxb").deleteFile();
    // The stale id loads nothing: A stays current, the list falls back to its name and the marker
    // keeps A's 10.
    pick (c->id);
    EXPECT_EQ (currentPreset(), "A");
    EXPECT_EQ (list().getText(), "A");
    EXPECT_FLOAT_EQ (marker(), 10.0f);
}

//==============================================================================
TEST_F (PresetBar, DeletesOnlyTheCurrentPresetOfTheList)
{
    savePreset ("Keep", 10.0f);
    savePreset ("Gone", 20.0f);
    // Outside the presets folder, reachable as '../Victim' from inside it.
    const auto victim = folder().getParentDirectory().getChildFile ("Victim.fxb");
    ASSERT_TRUE (folder().getChildFile ("Keep.fxb").copyFileTo (victim));

    makeBar();

    // Nothing current: only the list is rebuilt.
    presets().currentPreset = juce::String();
    // Added behind the bar's back; with nothing current, Delete only makes the list pick it up.
    folder().getChildFile ("Keep.fxb").copyFileTo (folder().getChildFile ("New.fxb"));
    click ("Delete");
    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ({ "Gone", "Keep", "New" }));
    // Three presets plus the folder item.
    EXPECT_EQ (list().getNumItems(), 4);

    // A name that is not in the list is not deleted, whatever it points at.
    for (const auto* name : { "../Victim", "Ghost" })
    {
        // Set without loading; neither name is a listed preset, so Delete removes nothing and the
        // name stays current.
        presets().currentPreset = name;
        click ("Delete");
        EXPECT_EQ (currentPreset(), name);
    }
    EXPECT_TRUE (victim.existsAsFile());

    // A listed preset that is a link: the link goes, not what it points at.
    ASSERT_EQ (symlink ("../Victim.fxb", folder().getChildFile ("Link.fxb").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (presets().loadPreset ("Link"));
    click ("Delete");
    EXPECT_FALSE (folder().getChildFile ("Link.fxb").existsAsFile());
    EXPECT_TRUE (victim.existsAsFile());

    ASSERT_TRUE (presets().loadPreset ("Gone"));
    // Deleting the current preset keeps the live values, so the marker must not move.
    const auto valuesBefore = marker();
    click ("Delete");
    EXPECT_FALSE (folder().getChildFile ("Gone.fxb").exists());
    EXPECT_EQ (currentPreset(), "");
    EXPECT_EQ (list().getSelectedId(), 0);
    EXPECT_FLOAT_EQ (marker(), valuesBefore);
    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ({ "Keep", "New" }));
    // The file outside the fixture's folder is removed by the test itself.
    victim.deleteFile();
}

//==============================================================================
TEST_F (PresetBar, SavesTheChosenFileAndAsksBeforeReplacingAnotherPreset)
{
    savePreset ("Old", 10.0f);
    const auto oldText = folder().getChildFile ("Old.fxb").loadFileAsString();
    presets().currentPreset = juce::String();
    makeBar();

    // Cancelled: nothing happens.
    saveThroughBar (juce::File());
    EXPECT_TRUE (questions.isEmpty());
    EXPECT_EQ (presets().getAllPresets(), juce::StringArray ("Old"));

    setMarker (50.0f);
    // A new name is saved at once, becomes current and shows in the list.
    saveThroughBar (folder().getChildFile ("New.fxb"));
    EXPECT_EQ (currentPreset(), "New");
    EXPECT_EQ (list().getText(), "New");
    EXPECT_TRUE (questions.isEmpty());

    // Another preset's name: asked first; "Cancel" keeps the file and the current preset.
    saveThroughBar (folder().getChildFile ("Old.fxb"));
    ASSERT_EQ (questions, juce::StringArray ("Replace preset?|A preset named \"Old\" exists already. Do you want to replace it?|Replace"));
    // false is the Cancel answer.
    std::exchange (pendingAnswer, nullptr) (false);
    EXPECT_EQ (folder().getChildFile ("Old.fxb").loadFileAsString(), oldText);
    EXPECT_EQ (currentPreset(), "New");

    // Chosen without its extension yet still the preset Old: asked again and, accepted, Old is
    // replaced.
    saveThroughBar (folder().getChildFile ("Old"));
    ASSERT_EQ (questions.size(), 2);
    std::exchange (pendingAnswer, nullptr) (true);
    EXPECT_EQ (currentPreset(), "Old");
    // Loading New first means the marker 50 read after loading Old comes from Old's file, not from
    // what was left set.
    ASSERT_TRUE (presets().loadPreset ("New"));
    ASSERT_TRUE (presets().loadPreset ("Old"));
    EXPECT_FLOAT_EQ (marker(), 50.0f);

    // Saving the current preset again asks nothing.
    setMarker (60.0f);
    // Old is current now, so it is overwritten without a question and the count stays at 2.
    saveThroughBar (folder().getChildFile ("Old.fxb"));
    EXPECT_EQ (questions.size(), 2);
    ASSERT_TRUE (presets().loadPreset ("New"));
    ASSERT_TRUE (presets().loadPreset ("Old"));
    EXPECT_FLOAT_EQ (marker(), 60.0f);
    EXPECT_TRUE (told.isEmpty());
}

TEST_F (PresetBar, AnswersThatArriveAfterTheBarWentAreDropped)
{
    savePreset ("Old", 10.0f);
    const auto oldText = folder().getChildFile ("Old.fxb").loadFileAsString();
    presets().currentPreset = juce::String();
    makeBar();

    // The replace question stays unanswered, and a second Save leaves its chooser open.
    saveThroughBar (folder().getChildFile ("Old.fxb"));
    ASSERT_TRUE (pendingAnswer != nullptr);
    click ("Save");
    ASSERT_TRUE (pendingChoice != nullptr);

    bar.reset();
    // Both callbacks run after the bar is gone; neither writes a file nor makes a preset current.
    std::exchange (pendingAnswer, nullptr) (true);
    std::exchange (pendingChoice, nullptr) (folder().getChildFile ("Late.fxb"));

    EXPECT_EQ (folder().getChildFile ("Old.fxb").loadFileAsString(), oldText);
    EXPECT_FALSE (folder().getChildFile ("Late.fxb").exists());
    EXPECT_EQ (currentPreset(), "");
}

TEST_F (PresetBar, AFailedSaveIsToldAndLosesNothing)
{
    savePreset ("Old", 10.0f);
    const auto oldText = folder().getChildFile ("Old.fxb").loadFileAsString();
    makeBar();

    const ORV::test::ReadOnlyFolder readOnly (folder());

    // Without a read-only folder the failed saves cannot be produced.
    if (! readOnly.isReadOnly())
        GTEST_SKIP() << "cannot make a read-only folder here: " << readOnly.failure();

    setMarker (90.0f);
    saveThroughBar (folder().getChildFile ("New.fxb"));
    saveThroughBar (folder().getChildFile ("Old.fxb")); // the current preset: no question

    // One report per failed save; the first names the file it could not write.
    ASSERT_EQ (told.size(), 2);
    EXPECT_TRUE (told[0].startsWith ("Preset not saved|")) << told[0];
    EXPECT_TRUE (told[0].contains (folder().getChildFile ("New.fxb").getFullPathName())) << told[0];
    // A failed save changes neither the current preset nor the list.
    EXPECT_EQ (currentPreset(), "Old");
    EXPECT_EQ (list().getText(), "Old");
    EXPECT_EQ (folder().getChildFile ("Old.fxb").loadFileAsString(), oldText);
    EXPECT_FLOAT_EQ (marker(), 90.0f) << "the live setting stays for another try";
}

/** The open message window with the given title, or null. */
InfoWindow* messageWindowTitled (const juce::String& title)
{
    // Searches the desktop's top-level components for a message window of that name.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<InfoWindow*> (desktop.getComponent (i)); window != nullptr && window->getName() == title)
            return window;

    return nullptr;
}

TEST_F (PresetBar, AsksAndTellsInTheSystemsMessageWindow)
{
    if (! ORV::test::ensureTestDesktop())
        GTEST_SKIP() << "no virtual X server";

    // The framework connects to a screen once per process: when an earlier test of this process
    // started it without one, windows cannot open here (ctest runs every test on its own).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "the framework started without a screen earlier in this process";

    savePreset ("Old", 10.0f);
    presets().currentPreset = juce::String();
    // Real message windows this time, found through the desktop.
    makeBar (true);

    setMarker (70.0f);
    saveThroughBar (folder().getChildFile ("Old.fxb"));
    auto* question = messageWindowTitled ("Replace preset?");
    ASSERT_NE (question, nullptr);
    // Pressing the window's 'ok' button accepts, the save runs and the window is gone afterwards.
    ASSERT_TRUE (ORV::test::clickButtonNamed (*question, "ok"));
    ASSERT_TRUE (ORV::test::pumpUntil ([this]
                                       { return currentPreset() == "Old"; },
                                       5000));
    EXPECT_EQ (messageWindowTitled ("Replace preset?"), nullptr);

    // A question still open when the bar goes is closed with it, and nothing is written.
    presets().currentPreset = juce::String();
    const auto oldText = folder().getChildFile ("Old.fxb").loadFileAsString();
    setMarker (80.0f);
    saveThroughBar (folder().getChildFile ("Old.fxb"));
    // A SafePointer turns null once the window is deleted, which shows that destroying the bar
    // closed it.
    const juce::Component::SafePointer<InfoWindow> open (messageWindowTitled ("Replace preset?"));
    ASSERT_NE (open, nullptr);
    bar.reset();
    EXPECT_EQ (open, nullptr);
    EXPECT_EQ (folder().getChildFile ("Old.fxb").loadFileAsString(), oldText);

    // A save that fails is told in a message window of its own.
    makeBar (true);
    // A file name with a backslash is expected to fail, so a report window opens.
    saveThroughBar (folder().getChildFile ("back\\slash.fxb"));
    const juce::Component::SafePointer<InfoWindow> report (messageWindowTitled ("Preset not saved"));
    ASSERT_NE (report, nullptr);
    // Closing the report deletes its window.
    report->closeButtonPressed();
    EXPECT_EQ (report, nullptr);
}

//==============================================================================
TEST_F (PresetBar, OpenPresetsFolderStartsTheDesktopOpenerWithTheFolder)
{
    // xdgOpen records each call of the opener, read back through calls and waitForCalls.
    const ORV::test::XdgOpenStandIn xdgOpen;
    savePreset ("Warm", 10.0f);
    makeBar();

    // The folder item opens the folder with its path as the only argument and leaves the list and
    // the current preset on Warm.
    pick (PresetPanel::openFolderItemId);
    ASSERT_TRUE (xdgOpen.waitForCalls (1));
    EXPECT_EQ (xdgOpen.calls().front(), juce::StringArray (folder().getFullPathName()));
    EXPECT_EQ (list().getText(), "Warm");
    EXPECT_EQ (currentPreset(), "Warm");

    // Without the folder its parent is opened.
    folder().deleteRecursively();
    pick (PresetPanel::openFolderItemId);
    ASSERT_TRUE (xdgOpen.waitForCalls (2));

    juce::StringArray targets;
    for (const auto& call : xdgOpen.calls())
    {
        EXPECT_EQ (call.size(), 1);
        targets.addArray (call);
    }
    EXPECT_TRUE (targets.contains (folder().getParentDirectory().getFullPathName())) << targets.joinIntoString ("\n");
}
} // namespace
