// The front plate's menu: its entries for each state, what each entry does, the Rescan writes,
// the unit list's ids, the address check, and the windows the menu opens going with the plate.

#include "core/Identifiers.h"
#include "editor/orv_about_us.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XdgOpenStandIn.h"

#include <gtest/gtest.h>

namespace
{
using ORV::VelmoEditor;
using ORV::test::PlateFixture;
namespace IDs = ORV::IDs;

void listUnits (juce::ValueTree root, int count)
{
    auto list = root.getChildWithName (IDs::DEVICE_IP_LIST);
    list.removeAllChildren (nullptr);

    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree unit (IDs::DEVICE_IP);
        unit.setProperty (IDs::DEVICE_IP, "10.77.0." + juce::String (10 + i), nullptr);
        unit.setProperty (IDs::SERIAL, "VLM" + juce::String (i).paddedLeft ('0', 7), nullptr);
        list.appendChild (unit, nullptr);
    }
}

/** One line per entry: "id text" with "(off)" when disabled and the sub-menu's lines indented. */
juce::StringArray describe (const juce::PopupMenu& menu, const juce::String& indent = {})
{
    juce::StringArray lines;

    // The iterator walks one level only. Sub-menus are handled by the recursion below, which adds
    // two spaces of indent per level, so the output matches the expected strings line by line.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Example: a disabled entry with id 0 and text Change Device becomes "0 Change Device
        // (off)".
        lines.add (indent + juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (off)"));

        if (item.subMenu != nullptr)
            lines.addArray (describe (*item.subMenu, indent + "  "));
    }

    return lines;
}

/** The desktop window with the given title, or null. */
juce::Component* windowTitled (const juce::String& title)
{
    // Matches the component's name, which the windows under test carry as their title, and returns
    // the first match.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == title)
            return c;

    return nullptr;
}

// Used where a second window of the same title must be ruled out, which windowTitled alone cannot
// show.
int countWindowsTitled (const juce::String& title)
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += desktop.getComponent (i)->getName() == title ? 1 : 0;

    return n;
}

TEST (EditorMenu, EntriesFollowTheUnitListAndTheConnection)
{
    PlateFixture f;
    auto& plate = f.open();

    // With no units and no connection, Change Device has no sub-menu and is off, and Identify
    // Device is off as well.
    EXPECT_EQ (describe (plate.buildMenu()).joinIntoString ("\n"),
               "1 ShowIP\n"
               "2 Website\n"
               "3 Check for available Updates\n"
               "0 Change Device (off)\n"
               "5 About Us\n"
               "6 Set IP Manually\n"
               "100 Rescan Devices\n"
               "102 Identify Device (off)");

    // Two units plus CONNECTION as the integer 1 enable both entries. The units appear as sub-menu
    // ids 1000 and 1001.
    listUnits (f.root(), 2);
    f.root().setProperty (IDs::CONNECTION, 1, nullptr);

    EXPECT_EQ (describe (plate.buildMenu()).joinIntoString ("\n"),
               "1 ShowIP\n"
               "2 Website\n"
               "3 Check for available Updates\n"
               "0 Change Device\n"
               "  1000 10.77.0.10\n"
               "  1001 10.77.0.11\n"
               "5 About Us\n"
               "6 Set IP Manually\n"
               "100 Rescan Devices\n"
               "102 Identify Device");
}

TEST (EditorMenu, UnitIdsNeverMeetTheFixedIds)
{
    PlateFixture f;
    auto& plate = f.open();
    // A current address is set, so a Rescan that clears it can be seen.
    f.root().setProperty (IDs::DEVICE_IP, "10.77.0.200", nullptr);
    // 100 units take ids deviceMenuIdBase to deviceMenuIdBase + 99.
    listUnits (f.root(), 100);
    plate.buildMenu();

    // 100 is "Rescan Devices", not the 94th unit.
    plate.handleMenuResult (VelmoEditor::rescanId);
    // Rescan clears the address and writes no serial. Had id 100 picked a unit, SERIAL would hold
    // that unit's serial.
    EXPECT_EQ (f.root()[IDs::SERIAL].toString(), "");
    EXPECT_EQ (f.root()[IDs::DEVICE_IP].toString(), "");

    // Ids beyond the list choose nothing.
    plate.handleMenuResult (VelmoEditor::deviceMenuIdBase + 100);
    plate.handleMenuResult (VelmoEditor::deviceMenuIdBase - 1);
    plate.handleMenuResult (-5);
    EXPECT_EQ (f.root()[IDs::SERIAL].toString(), "");

    // The last valid id, base + 99, stores the 100th unit's serial, VLM0000099.
    plate.handleMenuResult (VelmoEditor::deviceMenuIdBase + 99);
    EXPECT_EQ (f.root()[IDs::SERIAL].toString(), "VLM0000099");
}

/** Records the names of the root's property changes and the processor's fields at each. */
struct WriteRecorder : juce::ValueTree::Listener
{
    // Records each watched property change as its name, tagged with the processor flags that are
    // set at that moment. This shows in which order Rescan clears the flags relative to its
    // writes.
    explicit WriteRecorder (ORV::PluginProcessor& p)
        : processor (p)
    {
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        // Other listeners follow some of these with writes of their own.
        if (property != IDs::DEVICE_FINDER_SEARCHING && property != IDs::DEVICE_IP && property != IDs::DEVICE_PORT && property != IDs::CONNECTION)
            return;

        // Example: a write of DEVICE_IP while only reconnectInFlight is set is recorded as
        // "DEVICE_IP inflight".
        writes.add (property.toString() + (processor.echoGuardArmed ? " guard" : "") + (processor.lastKickMs.load() != 0 ? " kicked" : "") + (processor.reconnectInFlight ? " inflight" : ""));
    }

    ORV::PluginProcessor& processor;
    juce::StringArray writes;
};

TEST (EditorMenu, RescanReleasesTheUnitInOrderAndKicksAReconnect)
{
    PlateFixture f;
    auto& plate = f.open();
    auto& p = f.processor;
    // All four properties and all three flags start from values that Rescan must change, so every
    // clear and every write shows in the record.
    f.root().setProperty (IDs::DEVICE_IP, "10.77.0.2", nullptr);
    f.root().setProperty (IDs::DEVICE_PORT, 5000, nullptr);
    f.root().setProperty (IDs::CONNECTION, true, nullptr);
    f.root().setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);
    p.echoGuardArmed = true;
    p.lastKickMs = 12345;
    p.reconnectInFlight = true;

    WriteRecorder recorder (p);
    // The recorder listens only while the result is handled. The record is checked right after the
    // call returns, so the writes must happen within the call.
    f.root().addListener (&recorder);
    plate.handleMenuResult (VelmoEditor::rescanId);
    f.root().removeListener (&recorder);

    // The guard and the kick time are cleared before the writes, the in-flight flag after them.
    EXPECT_EQ (recorder.writes.joinIntoString (","),
               "DEVICE_FINDER_SEARCHING inflight,DEVICE_IP inflight,DEVICE_PORT inflight,CONNECTION inflight");
    EXPECT_FALSE (p.reconnectInFlight.load());
    EXPECT_FALSE (p.echoGuardArmed.load());
    // The port is reset to the integer 0, not to a string or a double.
    EXPECT_TRUE (f.root()[IDs::DEVICE_PORT].isInt());
    EXPECT_EQ (static_cast<int> (f.root()[IDs::DEVICE_PORT]), 0);
    // After a Rescan, the searching banner is shown.
    EXPECT_TRUE (f.label ("searching").isVisible());
}

// Fixture for tests that open real desktop windows. It skips without a virtual X server, and after
// each test it closes every window through WindowOwner so none is left for the next test.
class EditorMenuWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! ORV::test::ensureTestDesktop())
            GTEST_SKIP() << "no virtual X server";
    }

    void TearDown() override { ORV::WindowOwner::everyWindow().closeAll(); }

    // A member, so the plate fixture is built before SetUp runs and destroyed after TearDown.
    PlateFixture f;
};

// One menu id chosen with a given current address, plus the xdg-open call and the window it must
// lead to.
struct ActionCase
{
    const char* name;
    int id;
    const char* address;
    const char* opened; // the one argument xdg-open gets, or ""
    const char* window; // title of the window that opens, or ""
};

// Prints only the name, so gtest shows the case name in failures instead of the struct's raw
// bytes.
void PrintTo (const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

class MenuAction : public EditorMenuWindows
    , public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P (MenuAction, OpensWhatTheEntrySays)
{
    const auto& c = GetParam();
    ORV::test::XdgOpenStandIn xdgOpen;
    auto& plate = f.open();
    f.root().setProperty (IDs::DEVICE_IP, juce::String (c.address), nullptr);
    f.root().setProperty (IDs::SERIAL, "VLM0000042", nullptr);
    // The window count before the action, so exactly one new window, or none, can be checked.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    plate.handleMenuResult (c.id);

    if (juce::String (c.opened).isNotEmpty())
    {
        // The call may come after handleMenuResult returns, so the test waits for it.
        ASSERT_TRUE (xdgOpen.waitForCalls (1));
        EXPECT_EQ (xdgOpen.calls().at (0), juce::StringArray (c.opened));
    }

    if (juce::String (c.window).isNotEmpty())
    {
        auto* window = windowTitled (c.window);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore + 1);
    }
    else
    {
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    }

    // After 200 more ms, entries that open nothing have made no call and the others exactly one.
    ORV::test::pumpFor (200);
    if (juce::String (c.opened).isEmpty())
        EXPECT_TRUE (xdgOpen.calls().empty());
    else
        EXPECT_EQ (xdgOpen.calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (
    Entries,
    MenuAction,
    ::testing::Values (ActionCase { "Dismissed", 0, "10.77.0.2", "", "" },
                       ActionCase { "UnusedId", 4, "10.77.0.2", "", "" },
                       ActionCase { "ShowIP", VelmoEditor::showIpId, "10.77.0.2", "", "IP Address" },
                       ActionCase { "ShowIPWithoutAddress", VelmoEditor::showIpId, "", "", "IP Address" },
                       ActionCase { "Website", VelmoEditor::websiteId, "10.77.0.2", "http://10.77.0.2", "" },
                       ActionCase { "WebsiteWithoutAddress", VelmoEditor::websiteId, "", "", "" },
                       ActionCase { "WebsiteWithHostileAddress", VelmoEditor::websiteId, "1.2.3.4\"; touch pwned; \"", "", "" },
                       ActionCase { "Updates", VelmoEditor::updatesId, "", AboutUsContent::webSiteUrl, "" },
                       ActionCase { "About", VelmoEditor::aboutId, "", "", "About Us" },
                       ActionCase { "SetIp", VelmoEditor::setIpId, "10.77.0.2", "", "Set IP Address" }),
    [] (const auto& p)
    { return std::string (p.param.name); });

TEST_F (EditorMenuWindows, ShowIpShowsTheAddressInOneWindowAtATime)
{
    auto& plate = f.open();
    f.root().setProperty (IDs::DEVICE_IP, "10.77.0.2", nullptr);

    plate.handleMenuResult (VelmoEditor::showIpId);
    // Choosing the entry twice still leaves a single window.
    plate.handleMenuResult (VelmoEditor::showIpId);
    EXPECT_EQ (countWindowsTitled ("IP Address"), 1);

    auto* window = dynamic_cast<juce::DocumentWindow*> (windowTitled ("IP Address"));
    ASSERT_NE (window, nullptr);
    // The SafePointer turns null when the window is deleted, which is how its closing is detected.
    juce::Component::SafePointer<juce::Component> safeWindow (window);
    ASSERT_TRUE (ORV::test::clickButtonNamed (*window, "ok"));
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return safeWindow == nullptr; },
                                       3000));

    // Once the first window is gone, the entry opens exactly one new window.
    plate.handleMenuResult (VelmoEditor::showIpId);
    EXPECT_EQ (countWindowsTitled ("IP Address"), 1);
}

// "Identify Device" asks first: "Abort" starts nothing, "OK" starts the blink, and "OK" after
// the unit address was cleared starts nothing either.
TEST_F (EditorMenuWindows, IdentifyStartsTheBlinkOnlyWhenConfirmedForAUnit)
{
    auto& plate = f.open();
    f.root().setProperty (IDs::DEVICE_IP, "10.77.0.2", nullptr);

    struct Case
    {
        const char* button;
        const char* address;
        bool blinks;
    };

    // Three rounds on one plate. The address is changed after the dialog opens, so the address is
    // checked when the answer is handled, not when the entry is chosen.
    for (const auto& c : { Case { "abort", "10.77.0.2", false }, Case { "ok", "", false }, Case { "ok", "10.77.0.2", true } })
    {
        SCOPED_TRACE (juce::String (c.button) + " " + c.address);
        // The blinker is cleared each round, so no round inherits the previous round's result.
        f.processor.identifyBlinker.reset();
        plate.handleMenuResult (VelmoEditor::identifyId);

        auto* window = windowTitled ("Identify Device");
        ASSERT_NE (window, nullptr);
        f.root().setProperty (IDs::DEVICE_IP, juce::String (c.address), nullptr);
        ASSERT_TRUE (ORV::test::clickButtonNamed (*window, c.button));

        // The click arrives through the message loop; the window goes once it has answered.
        ASSERT_TRUE (ORV::test::pumpUntil ([]
                                           { return windowTitled ("Identify Device") == nullptr; },
                                           3000));
        EXPECT_EQ (f.processor.identifyBlinker != nullptr, c.blinks);
    }

    // The last round confirmed with an address, so the blinker is there and blinking.
    EXPECT_TRUE (f.processor.identifyBlinker->isBlinking());
}

TEST_F (EditorMenuWindows, ArbitrationReasonOpensOneDeviceUnavailableWindow)
{
    f.open();
    f.root().setProperty (ORV::LocalIDs::ARBITRATION_REASON, "first", nullptr);
    // Two reasons in a row still give a single window.
    f.root().setProperty (ORV::LocalIDs::ARBITRATION_REASON, "second", nullptr);
    EXPECT_EQ (countWindowsTitled ("Device unavailable"), 1);

    // Clearing the reason does not close the window that is already open.
    f.root().setProperty (ORV::LocalIDs::ARBITRATION_REASON, "", nullptr);
    EXPECT_EQ (countWindowsTitled ("Device unavailable"), 1);
}

TEST_F (EditorMenuWindows, WindowsOpenedFromThePlateCloseWithIt)
{
    auto& plate = f.open();
    plate.handleMenuResult (VelmoEditor::aboutId);
    plate.handleMenuResult (VelmoEditor::showIpId);
    plate.handleMenuResult (VelmoEditor::setIpId);
    // Three entries, three windows.
    ASSERT_EQ (juce::Desktop::getInstance().getNumComponents(), 3);

    f.plate.reset();
    // Deleting the plate closes them at once, without pumping the loop.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
    ORV::test::pumpFor (50);
}

TEST_F (EditorMenuWindows, AMenuLeftOpenWhenThePlateClosesReportsToNobody)
{
    auto& plate = f.open();
    // A bare host window gives the plate a real on-screen parent, so the menu can show. The host
    // is deleted by hand below.
    auto* top = new juce::Component ("host window");
    top->setBounds (0, 0, 2465, 450);
    top->addAndMakeVisible (plate);
    top->addToDesktop (0);
    top->setVisible (true);

    plate.showMenu();
    // The menu appears asynchronously; the test waits until its window joins the desktop.
    ASSERT_TRUE (ORV::test::pumpUntil ([]
                                       { return juce::Desktop::getInstance().getNumComponents() > 1; },
                                       3000));

    // The framework calls the menu's callback with 0 once a menu whose target was deleted goes.
    f.plate.reset();
    // The plate goes first, then its host, then the menu is dismissed, so the menu's callback can
    // only run after the plate is gone.
    delete top;
    juce::PopupMenu::dismissAllActiveMenus();

    std::atomic<bool> queueDrained { false };
    // Once this queued marker has run, the callback that was queued before it has run too.
    juce::MessageManager::callAsync ([&]
                                     { queueDrained = true; });
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return queueDrained.load(); },
                                       3000));
    // In the end every window, the menu included, is gone.
    EXPECT_TRUE (ORV::test::pumpUntil ([]
                                       { return juce::Desktop::getInstance().getNumComponents() == 0; },
                                       3000));
}

TEST_F (EditorMenuWindows, AnotherUnitOrAnAcceptedAddressGetsAFreshPresetBar)
{
    auto& plate = f.open();
    f.root().setProperty (IDs::DEVICE_IP, "10.77.0.10", nullptr);
    listUnits (f.root(), 2);
    plate.buildMenu();

    // Wraps the single preset bar in a SafePointer, which goes null once the plate deletes that
    // bar.
    const auto currentBar = [&plate]
    { return juce::Component::SafePointer<juce::Component> (ORV::test::childrenOfType<Gui::PresetPanel> (plate).at (0)); };

    // The unit already selected, chosen or typed again: nothing changes.
    auto bar = currentBar();
    plate.handleMenuResult (VelmoEditor::deviceMenuIdBase);
    plate.acceptTypedAddress ("10.77.0.10");
    EXPECT_NE (bar, nullptr);
    EXPECT_EQ (f.root()[IDs::SERIAL].toString(), "");

    // Another listed unit: its serial is stored and the bar is built afresh.
    plate.handleMenuResult (VelmoEditor::deviceMenuIdBase + 1);
    EXPECT_EQ (f.root()[IDs::SERIAL].toString(), "VLM0000001");
    EXPECT_EQ (bar, nullptr);

    // A valid typed address: a fresh bar as well, no serial written, no message.
    bar = currentBar();
    plate.acceptTypedAddress ("10.77.0.99");
    EXPECT_EQ (bar, nullptr);
    EXPECT_EQ (f.root()[IDs::SERIAL].toString(), "VLM0000001");
    EXPECT_EQ (countWindowsTitled ("Invalid IP"), 0);

    const auto bars = ORV::test::childrenOfType<Gui::PresetPanel> (plate);
    ASSERT_EQ (bars.size(), 1u);
    // The fresh bar takes the first bar's rectangle: it starts at x 80 and its width of 2385
    // reaches the plate's edge at 2465, with a height of 50.
    EXPECT_EQ (bars[0]->getBounds(), juce::Rectangle<int> (80, 0, 2385, 50));
    EXPECT_TRUE (bars[0]->isVisible());
}

// The address held before, the text typed, and whether an Invalid IP window must open.
struct TypedCase
{
    const char* name;
    const char* current;
    const char* typed;
    bool invalidWindow;
};

void PrintTo (const TypedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedAddress : public EditorMenuWindows
    , public ::testing::WithParamInterface<TypedCase>
{
};

TEST_P (TypedAddress, OnlyADottedQuadIsAccepted)
{
    const auto& c = GetParam();
    auto& plate = f.open();
    f.root().setProperty (IDs::DEVICE_IP, juce::String (c.current), nullptr);

    plate.acceptTypedAddress (c.typed);
    EXPECT_EQ (countWindowsTitled ("Invalid IP"), c.invalidWindow ? 1 : 0);
    // In every listed case the held address stays as it was.
    EXPECT_EQ (f.root()[IDs::DEVICE_IP].toString(), juce::String (c.current));
}

INSTANTIATE_TEST_SUITE_P (
    Rejected,
    TypedAddress,
    ::testing::Values (TypedCase { "TwoDots", "10.77.0.2", "192.168.1", true },
                       TypedCase { "FourDots", "10.77.0.2", "1.2.3.4.5", true },
                       TypedCase { "DotsAlone", "10.77.0.2", "...", true },
                       TypedCase { "OctetTooLarge", "10.77.0.2", "300.1.1.1", true },
                       TypedCase { "Letter", "10.77.0.2", "192.168.1.x", true },
                       TypedCase { "LeadingZero", "10.77.0.2", "010.77.0.2", true },
                       TypedCase { "Broadcast", "10.77.0.2", "255.255.255.255", true },
                       TypedCase { "Shell", "10.77.0.2", "1.2.3.4;reboot", true },
                       TypedCase { "EmptyWithAddress", "10.77.0.2", "", true },
                       TypedCase { "EmptyWithoutAddress", "", "", false },
                       TypedCase { "SameAddress", "10.77.0.2", "10.77.0.2", false },
                       TypedCase { "SameInvalidText", "abc", "abc", false }),
    [] (const auto& p)
    { return std::string (p.param.name); });
} // namespace
