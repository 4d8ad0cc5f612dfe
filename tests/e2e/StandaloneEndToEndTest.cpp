// The built standalone program on a virtual X server of its own, driven through xdotool as a user
// drives it, against two simulated units on the test subnets. What the user sees is read off the
// screen; what the units see is read from their request logs and controls. Screenshots of every
// step are kept in the build folder (test-artefacts/e2e).

#include "tests/e2e/PlateDriver.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/StandaloneProgram.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XvfbDisplay.h"
#include "tools/simunit/SimulatedUnit.h"
#include "tools/simunit/UnitProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

namespace
{
using ORV::sim::SimulatedUnit;
using ORV::test::PlateDriver;
using ORV::test::ScreenDriver;
using MenuEntry = PlateDriver::MenuEntry;

// Generous bounds: the suite also runs the program under the sanitizers on two busy cores.
constexpr int connectTimeoutMs = 90000;
constexpr int screenTimeoutMs = 30000;
// How long a change that must not happen is waited for.
constexpr int quietMs = 1500;
// Less than one step of a drag (12 pixels of the knob's 250 per full turn: 12.24 of 255).
constexpr double minimumTurn = 10.0;

const std::string invalidIpTitle = "^Invalid IP$";
const std::string promptTitle = "^Discard current settings\\?$";

// Buttons of the program's message windows (340 x 200): one "OK" in the middle, or the second
// button left and "OK" right of the middle, 44 pixels above the bottom edge.
juce::Point<int> onlyButton (juce::Rectangle<int> window) { return { window.getCentreX(), window.getBottom() - 32 }; }
juce::Point<int> okButton (juce::Rectangle<int> window) { return { window.getCentreX() + 43, window.getBottom() - 32 }; }
juce::Point<int> secondButton (juce::Rectangle<int> window) { return { window.getCentreX() - 43, window.getBottom() - 32 }; }
// The text field of the address dialog, and the file name field of the preset save dialog.
juce::Point<int> addressField (juce::Rectangle<int> dialog) { return { dialog.getCentreX(), dialog.getY() + 87 }; }
juce::Point<int> fileNameField (juce::Rectangle<int> dialog) { return { dialog.getCentreX(), dialog.getBottom() - 64 }; }

/** The values a unit was sent for one control with their times of receipt (steady milliseconds),
    in the order the requests came. */
std::vector<std::pair<double, int64_t>> timedSends (const SimulatedUnit& unit, int id)
{
    std::vector<std::pair<double, int64_t>> sends;

    for (const auto& request : unit.requests())
        if (request.kind == "http")
            if (const auto changes = ORV::sim::detail::parseKnobTarget (request.target))
                for (const auto& [control, value] : *changes)
                    if (control == id)
                        sends.emplace_back (value, request.steadyMs);

    return sends;
}

/** The values a unit was sent for one control, in the order the requests came. */
std::vector<double> valuesSent (const SimulatedUnit& unit, int id)
{
    std::vector<double> values;

    for (const auto& send : timedSends (unit, id))
        values.push_back (send.first);

    return values;
}

/** The same with their times, for failure messages: "1@0 0@302 ...", in milliseconds from the first. */
std::string timedValuesSent (const SimulatedUnit& unit, int id)
{
    const auto sends = timedSends (unit, id);
    std::string text;

    for (const auto& [value, ms] : sends)
        text += juce::String (value).toStdString() + "@" + std::to_string (ms - sends.front().second) + " ";

    return text;
}

/** The last requests a unit received, with their times, for failure messages. */
std::string recentRequests (const SimulatedUnit& unit, size_t count = 30)
{
    const auto requests = unit.requests();
    std::string text;

    for (auto i = requests.size() > count ? requests.size() - count : 0; i < requests.size(); ++i)
        text += "\n  " + std::to_string (requests[i].steadyMs) + " " + requests[i].kind + " " + requests[i].peer + " " + requests[i].target.substr (0, 80);

    return text;
}

/** Every control change a unit was sent since its log was cleared. */
int changesSent (const SimulatedUnit& unit)
{
    int count = 0;

    for (int id = 0; id < 14; ++id)
        count += static_cast<int> (valuesSent (unit, id).size());

    return count;
}

/** The parameter values a preset file holds, by parameter id. */
std::map<int, double> presetValues (const juce::File& file)
{
    std::map<int, double> values;

    if (const auto xml = juce::XmlDocument::parse (file))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getIntAttribute ("id")] = param->getDoubleAttribute ("value");

    return values;
}

/** Where the needle is: the mean x of the pixels that are brighter in one picture than in the other. */
double meanXOfBrighter (const juce::Image& in, const juce::Image& than)
{
    double sum = 0.0;
    int count = 0;

    for (int y = 0; y < in.getHeight(); ++y)
        for (int x = 0; x < in.getWidth(); ++x)
            if (in.getPixelAt (x, y).getBrightness() > than.getPixelAt (x, y).getBrightness() + 0.15f)
            {
                sum += x;
                ++count;
            }

    return count > 0 ? sum / count : -1.0;
}

class StandaloneEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenDriver::xdotoolAvailable()) << "xdotool is missing (tools/scripts/setup-debian.sh installs it)";

        // Wide enough for the plate at its native size, at the resolution the framework draws at scale 1.
        display = std::make_unique<ORV::test::XvfbDisplay> ("2560x1200x24", 96);
        ASSERT_TRUE (display->isRunning()) << "no virtual X server (Xvfb)";
        screen = std::make_unique<ScreenDriver> (display->name());
    }

    void TearDown() override
    {
        // The program goes first, so that it never sees the units vanish.
        program.reset();
        units.clear();
    }

    /** Starts two units on the two test subnets, with the given fault shown from the start. */
    void startUnits (ORV::sim::Fault fault = ORV::sim::Fault::none)
    {
        for (const auto& [address, serial] : { std::pair { "10.77.0.2", "VLM0000001" }, std::pair { "10.77.1.2", "VLM0000002" } })
        {
            ORV::sim::UnitConfig config;
            config.address = address;
            config.serial = serial;
            config.answerDiscovery = true;
            auto unit = std::make_unique<SimulatedUnit> (config);
            unit->setFault (fault);
            ASSERT_TRUE (unit->start()) << unit->lastError();
            units.push_back (std::move (unit));
        }
    }

    /** Starts the program with a home of its own and finds its plate on the screen. */
    void startProgram()
    {
        programLog().getParentDirectory().createDirectory();
        programHome = ORV::test::testHome().getChildFile ("program-home");
        programHome.createDirectory();
        const auto homePath = programHome.getFullPathName().toStdString();

        program = std::make_unique<ORV::test::StandaloneProgram> (ORV_STANDALONE_PROGRAM,
                                                                  std::vector<std::pair<std::string, std::string>> {
                                                                      { "DISPLAY", display->name() },
                                                                      { "HOME", homePath },
                                                                      { "XDG_CONFIG_HOME", homePath + "/.config" },
                                                                      { "ORV_EDITOR_SETTINGS_FOLDER", homePath + "/settings" } },
                                                                  programLog().getFullPathName().toStdString());
        ASSERT_TRUE (program->isRunning());

        const auto window = screen->findWindow ("^VelmoRCv2$", connectTimeoutMs);
        ASSERT_TRUE (window.has_value()) << "the program's window did not appear";

        // The plate fills the window's width inside its border and sits at its bottom; the title
        // bar and the framework's notice are above it.
        const auto border = (window->getWidth() - PlateDriver::width) / 2;
        ASSERT_GE (border, 0) << "the window is narrower than the plate at scale 1";
        const juce::Rectangle<int> area { window->getX() + border, window->getBottom() - border - PlateDriver::height, PlateDriver::width, PlateDriver::height };
        plate = std::make_unique<PlateDriver> (*screen,
                                               area,
                                               juce::File (ORV_TEST_ARTEFACTS).getChildFile ("e2e"),
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    juce::StringArray addresses() const
    {
        juce::StringArray list;

        for (const auto& unit : units)
            list.add (unit->config().address);

        return list;
    }

    static juce::String addressOf (const SimulatedUnit& unit) { return unit.config().address; }

    SimulatedUnit& otherThan (const SimulatedUnit& unit) const { return units[0].get() == &unit ? *units[1] : *units[0]; }

    /** Whether the plate shows a unit fully connected: no banner, controls enabled, an address. */
    std::optional<juce::String> connectedAddress (const juce::Image& shot) const
    {
        if (PlateDriver::showsBanner (shot) || ! PlateDriver::showsControlsEnabled (shot))
            return std::nullopt;

        return PlateDriver::shownAddress (shot, addresses());
    }

    /** Waits until the plate shows one of the units connected; returns that unit. */
    SimulatedUnit* waitUntilFollowingAny (int timeoutMs) const
    {
        SimulatedUnit* followed = nullptr;
        const auto follows = [&]
        {
            if (const auto address = connectedAddress (plate->capture()))
                for (const auto& unit : units)
                    if (addressOf (*unit) == *address)
                        followed = unit.get();

            return followed != nullptr;
        };

        plate->waitUntil (follows, timeoutMs);
        return followed;
    }

    /** Waits until the plate shows this unit connected. */
    bool waitUntilFollowing (const SimulatedUnit& unit, int timeoutMs) const
    {
        return plate->waitUntil ([&]
                                 { return connectedAddress (plate->capture()) == addressOf (unit); },
                                 timeoutMs);
    }

    /** Turns a knob on the plate by a long drag (down when it stands high, else up) and expects
        the change at one unit only.

        The unit turns at least one step of the drag's way. It need not end where the drag did:
        the unit's reports are applied while a knob is dragged, and one that is older than the
        knob's position turns the knob back and keeps the drag's changes of the next 50 ms from
        being sent; a slow program can lose the end of a drag so. */
    void expectKnobChangeReaches (SimulatedUnit& to, SimulatedUnit& notTo, int id, const char* when) const
    {
        to.clearRequests();
        notTo.clearRequests();
        const auto before = to.controls()[static_cast<size_t> (id)];
        const auto way = before > 127.0 ? -1.0 : 1.0;
        ASSERT_TRUE (plate->dragKnob (id, static_cast<int> (120.0 * way)));

        EXPECT_TRUE (plate->waitUntil ([&]
                                       { return (to.controls()[static_cast<size_t> (id)] - before) * way >= minimumTurn; },
                                       screenTimeoutMs))
            << when << ": control " << id << " of " << addressOf (to) << " stayed at " << to.controls()[static_cast<size_t> (id)];
        EXPECT_EQ (changesSent (notTo), 0) << when << ": " << addressOf (notTo) << " was sent changes too";
    }

    /** The program is still running and quits cleanly when asked: no crash and no sanitizer
        report on the way out. */
    void expectCleanQuit() const
    {
        EXPECT_TRUE (program->isRunning()) << "the program ended by itself";
        EXPECT_EQ (program->quit (connectTimeoutMs), 0) << "the program did not quit cleanly; it wrote:\n"
                                                        << programOutput();
    }

    /** Where the program's output goes: beside the screenshots. */
    static juce::File programLog()
    {
        return juce::File (ORV_TEST_ARTEFACTS).getChildFile ("e2e").getChildFile (juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-program.log");
    }

    /** The program's output but for the framework's complaints about the window manager that a
        bare X server lacks. */
    static juce::String programOutput()
    {
        juce::StringArray lines;
        lines.addLines (programLog().loadFileAsString());
        lines.removeString ("ERROR: X returned BadAtom (invalid Atom parameter) for operation X_GetProperty");
        return lines.joinIntoString ("\n");
    }

    /** Types an address into the menu's "Set IP Manually" dialog and confirms it. */
    void typeAddress (const std::string& text) const
    {
        juce::String failure;
        ASSERT_TRUE (plate->chooseMenuEntry (MenuEntry::setIpManually, failure)) << failure;
        ASSERT_TRUE (plate->clickInWindow ("^Set IP Address$", addressField, "set-ip-" + juce::String (text), screenTimeoutMs))
            << "no address dialog";
        ASSERT_TRUE (screen->key ("ctrl+a"));
        ASSERT_TRUE (screen->type (text));
        ASSERT_TRUE (screen->key ("Return"));
        ASSERT_TRUE (plate->waitUntilWindowGone ("^Set IP Address$", screenTimeoutMs));
    }

    std::unique_ptr<ORV::test::XvfbDisplay> display;
    std::unique_ptr<ScreenDriver> screen;
    std::vector<std::unique_ptr<SimulatedUnit>> units;
    juce::File programHome;
    std::unique_ptr<ORV::test::StandaloneProgram> program;
    std::unique_ptr<PlateDriver> plate;
};

// Units that never answer: the plate keeps searching, its knobs send nothing.
TEST_F (StandaloneEndToEnd, WhileNoUnitAnswersThePlateSearchesAndItsKnobsSendNothing)
{
    startUnits (ORV::sim::Fault::silent);
    startProgram();
    ASSERT_FALSE (HasFatalFailure());

    const auto bannerShown = plate->waitUntil ([&]
                                               { return PlateDriver::showsBanner (plate->capture()); },
                                               screenTimeoutMs);
    // The knobs appear once their film strip is decoded (in the background, after the window opens).
    const auto lowBoost = PlateDriver::knobArea (1);
    ASSERT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::meanBrightness (plate->capture(), lowBoost.withSizeKeepingCentre (40, 40)) > 90.0; },
                                   screenTimeoutMs))
        << "no knob drawn";
    ASSERT_TRUE (plate->waitUntilStill (lowBoost, screenTimeoutMs)) << "the knob keeps changing";
    const auto searching = plate->keep ("searching");
    ASSERT_TRUE (bannerShown) << "no search banner on the plate";
    EXPECT_FALSE (PlateDriver::showsControlsEnabled (searching));
    EXPECT_FALSE (PlateDriver::shownAddress (searching, addresses()).has_value());

    ASSERT_TRUE (plate->dragKnob (1, 120));
    ORV::sim::RequestRecord found;

    for (auto& unit : units)
        EXPECT_FALSE (unit->waitForRequest ([] (const auto& r)
                                            { return r.target.rfind ("/knob?", 0) == 0; },
                                            quietMs,
                                            &found))
            << "a disabled knob sent " << found.target;

    // The disabled knob did not turn either.
    EXPECT_LT (ScreenDriver::differingShare (searching.getClippedImage (lowBoost), plate->keep ("dragged").getClippedImage (lowBoost)), 0.01);
    expectCleanQuit();
}

// The program finds one of the two units and follows it both ways: knobs dragged on the plate turn
// the unit's, knobs turned on the unit turn the plate's, the unit's override flag lights the lamp
// and locks the knob, and its gain reduction swings the needle.
TEST_F (StandaloneEndToEnd, FollowsTheUnitItFindsBothWays)
{
    startUnits();
    startProgram();
    ASSERT_FALSE (HasFatalFailure());

    auto* followed = waitUntilFollowingAny (connectTimeoutMs);
    plate->keep ("connected");
    ASSERT_NE (followed, nullptr) << "the plate never showed a unit connected";
    auto& unit = *followed;
    auto& other = otherThan (unit);
    EXPECT_FALSE (unit.streamTarget().empty()) << "the unit shown was never asked for its stream";
    EXPECT_TRUE (other.streamTarget().empty()) << "the other unit was asked for its stream too";

    // Dragged on the plate: "Low Boost" (control 1) turns on the unit, and on it only.
    expectKnobChangeReaches (unit, other, 1, "a drag on the plate");

    // Turned on the unit: "Low Freq" (control 3) goes to its minimum, and back.
    const auto lowFreq = PlateDriver::knobArea (3), highFreq = PlateDriver::knobArea (5);
    ASSERT_TRUE (plate->waitUntilStill (lowFreq, screenTimeoutMs));
    const auto lowFreqBefore = plate->capture (lowFreq), highFreqBefore = plate->capture (highFreq);
    const auto lowFreqValue = unit.controls()[3];
    unit.clearRequests();
    unit.turnKnob (3, 0.0, false);

    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (lowFreqBefore, plate->capture (lowFreq)) > 0.02; },
                                   screenTimeoutMs))
        << "the plate's knob did not turn";
    ASSERT_TRUE (plate->waitUntilStill (lowFreq, screenTimeoutMs));
    plate->keep ("low-freq-turned-on-the-unit");
    EXPECT_LT (ScreenDriver::differingShare (highFreqBefore, plate->capture (highFreq)), 0.01) << "another knob turned";

    unit.turnKnob (3, lowFreqValue, false);
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (lowFreqBefore, plate->capture (lowFreq)) < 0.01; },
                                   screenTimeoutMs))
        << "the plate's knob did not come back to where it was";
    EXPECT_TRUE (valuesSent (unit, 3).empty()) << "the plate sent the unit's own change back to it";

    // Hardware override of "High Freq" (control 5): the lamp lights and the knob takes no drag.
    EXPECT_FALSE (PlateDriver::showsLampLit (plate->capture(), 5));
    unit.turnKnob (5, 60.0, true);
    ASSERT_TRUE (plate->waitUntil ([&]
                                   { return PlateDriver::showsLampLit (plate->capture(), 5); },
                                   screenTimeoutMs))
        << "no override lamp";
    plate->keep ("high-freq-override");
    const auto highFreqOverridden = plate->capture (highFreq);
    unit.clearRequests();
    ASSERT_TRUE (plate->dragKnob (5, 120));
    EXPECT_FALSE (unit.waitForRequest ([] (const auto& r)
                                       { return r.target.rfind ("/knob?", 0) == 0; },
                                       quietMs))
        << "a knob under override sent a change";
    EXPECT_EQ (unit.controls()[5], 60.0);
    EXPECT_LT (ScreenDriver::differingShare (highFreqOverridden, plate->capture (highFreq)), 0.01) << "the knob under override turned";

    // The override ends: the lamp goes out and the knob takes drags again.
    unit.turnKnob (5, 60.0, false);
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return ! PlateDriver::showsLampLit (plate->capture(), 5); },
                                   screenTimeoutMs))
        << "the lamp stayed lit";
    expectKnobChangeReaches (unit, other, 5, "after the override");

    // Gain reduction: the needle swings from the left end towards the right.
    ASSERT_TRUE (plate->waitUntilStill (PlateDriver::needleArea, screenTimeoutMs));
    const auto needleAtRest = plate->capture (PlateDriver::needleArea);
    unit.setCompression (230);
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (needleAtRest, plate->capture (PlateDriver::needleArea)) > 0.002; },
                                   screenTimeoutMs))
        << "the needle did not move";
    ASSERT_TRUE (plate->waitUntilStill (PlateDriver::needleArea, screenTimeoutMs));
    const auto needleSwung = plate->capture (PlateDriver::needleArea);
    plate->keep ("compressing");
    const auto wasAt = meanXOfBrighter (needleAtRest, needleSwung), isAt = meanXOfBrighter (needleSwung, needleAtRest);
    EXPECT_GT (isAt, wasAt + 30.0) << "the needle did not swing right";
    expectCleanQuit();
}

// The menu: "Change Device" moves the plate to the other unit, "Set IP Manually" takes a valid
// address and refuses an invalid one with a message, "Rescan Devices" searches and comes back, and
// "Identify Device" blinks the unit's Bypass and puts it back.
TEST_F (StandaloneEndToEnd, MenuChangesTypesRescansAndIdentifies)
{
    startUnits();
    startProgram();
    ASSERT_FALSE (HasFatalFailure());

    auto* found = waitUntilFollowingAny (connectTimeoutMs);
    ASSERT_NE (found, nullptr) << "the plate never showed a unit connected";
    auto& first = *found;
    auto& second = otherThan (first);

    // "Change Device" lists both units; the other one takes over.
    juce::String failure;
    ASSERT_TRUE (plate->chooseDevice (addressOf (second), addresses(), failure)) << failure;
    EXPECT_TRUE (waitUntilFollowing (second, connectTimeoutMs)) << "the plate did not move to " << addressOf (second);
    plate->keep ("changed-device");
    expectKnobChangeReaches (second, first, 1, "after Change Device");

    // "Set IP Manually" with the first unit's address: back to it.
    typeAddress (addressOf (first).toStdString());
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (waitUntilFollowing (first, connectTimeoutMs)) << "the plate did not move to the typed address";
    plate->keep ("typed-address");
    expectKnobChangeReaches (first, second, 3, "after Set IP Manually");

    // An address with two dots: "Invalid IP", and the plate stays with its unit.
    typeAddress ("10.77.1");
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (plate->clickInWindow (invalidIpTitle, onlyButton, "invalid-ip", screenTimeoutMs)) << "no \"Invalid IP\" message";
    EXPECT_TRUE (plate->waitUntilWindowGone (invalidIpTitle, screenTimeoutMs)) << "the message did not close on OK";
    EXPECT_TRUE (waitUntilFollowing (first, screenTimeoutMs));
    expectKnobChangeReaches (first, second, 1, "after an invalid address");

    // "Rescan Devices": the plate searches, and comes back to its unit. The units keep quiet until
    // the search has been seen (both answer at once, and a busy machine could miss the banner),
    // the other one until the plate is back (a search that heard it alone would offer it).
    for (auto& unit : units)
        unit->setFault (ORV::sim::Fault::silent);

    ASSERT_TRUE (plate->chooseMenuEntry (MenuEntry::rescan, failure)) << failure;
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return PlateDriver::showsBanner (plate->capture()); },
                                   screenTimeoutMs))
        << "no search banner after the rescan";
    plate->keep ("rescanning");
    first.clearRequests();

    first.setFault (ORV::sim::Fault::none);
    EXPECT_TRUE (first.waitForRequest ([] (const auto& r)
                                       { return r.kind == "http" && r.target == "/dinfo"; },
                                       connectTimeoutMs))
        << "the search did not ask the unit who it is";
    EXPECT_TRUE (waitUntilFollowing (first, connectTimeoutMs)) << "the plate did not come back after the rescan";
    second.setFault (ORV::sim::Fault::none);

    // "Identify Device" with the unit's Bypass on: 20 toggles, then on again.
    const auto bypass = juce::Rectangle<int> (215, 126, 80, 80);
    ASSERT_TRUE (plate->waitUntilStill (bypass, screenTimeoutMs));
    const auto bypassOff = plate->capture (bypass);
    first.turnKnob (0, 1.0, false);
    ASSERT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (bypassOff, plate->capture (bypass)) > 0.05; },
                                   screenTimeoutMs))
        << "the plate's Bypass did not follow the unit's";
    first.clearRequests();
    second.clearRequests();
    ASSERT_TRUE (plate->chooseMenuEntry (MenuEntry::identify, failure))
        << failure << "; the unit's Bypass is " << first.controls()[0] << ", its last requests:" << recentRequests (first);
    ASSERT_TRUE (plate->clickInWindow ("^Identify Device$", okButton, "identify", screenTimeoutMs)) << "no identify confirmation";

    // The unit's report of the Bypass turned on it goes back to it once, and may do so after the
    // log was cleared: the first value may come twice. The blink's own values are not sent back.
    std::vector<double> expected;

    for (int i = 0; i < 20; ++i)
        expected.push_back (i % 2 == 0 ? 1.0 : 0.0);

    expected.push_back (1.0);
    const auto blink = [&]
    {
        const auto sent = valuesSent (first, 0);
        std::vector<double> values;
        std::unique_copy (sent.begin(), sent.end(), std::back_inserter (values));
        return values;
    };

    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return blink().size() >= expected.size(); },
                                   connectTimeoutMs))
        << "sent: " << timedValuesSent (first, 0);
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return first.controls()[0] == 1.0; },
                                   screenTimeoutMs))
        << "the unit's Bypass was not put back on; sent: " << timedValuesSent (first, 0);
    // Nothing else follows the blink.
    EXPECT_FALSE (plate->waitUntil ([&]
                                    { return blink().size() > expected.size(); },
                                    quietMs));
    EXPECT_EQ (blink(), expected) << "sent: " << timedValuesSent (first, 0);
    EXPECT_EQ (changesSent (second), 0);
    plate->keep ("identified");
    expectCleanQuit();
}

// The unit the plate follows goes away: the plate searches, asks before it takes the other unit
// (and keeps its settings when told to), and follows the unit again when it comes back.
TEST_F (StandaloneEndToEnd, FollowsTheUnitAgainWhenItComesBack)
{
    startUnits();
    startProgram();
    ASSERT_FALSE (HasFatalFailure());

    auto* followed = waitUntilFollowingAny (connectTimeoutMs);
    ASSERT_NE (followed, nullptr) << "the plate never showed a unit connected";
    auto& unit = *followed;
    auto& other = otherThan (unit);

    // The other unit keeps quiet while the plate is looked at: once it answers, the search ends
    // in the question below, and a busy machine could miss the banner in between.
    other.setFault (ORV::sim::Fault::silent);
    unit.stop();
    const auto searching = [&]
    {
        const auto shot = plate->capture();
        return PlateDriver::showsBanner (shot) && ! PlateDriver::showsControlsEnabled (shot) && ! PlateDriver::shownAddress (shot, addresses()).has_value();
    };

    EXPECT_TRUE (plate->waitUntil (searching, connectTimeoutMs))
        << "no search banner while the unit is gone";
    plate->keep ("unit-gone");

    // The other unit answers the search; the plate asks before it replaces the settings it holds.
    other.setFault (ORV::sim::Fault::none);
    ASSERT_TRUE (plate->clickInWindow (promptTitle, secondButton, "discard-settings", connectTimeoutMs)) << "no question before the other unit is taken";
    EXPECT_TRUE (plate->waitUntilWindowGone (promptTitle, screenTimeoutMs));
    EXPECT_FALSE (plate->waitUntil ([&]
                                    { return connectedAddress (plate->capture()).has_value(); },
                                    quietMs))
        << "the plate took a unit after Cancel";

    ASSERT_TRUE (unit.start()) << unit.lastError();
    EXPECT_TRUE (waitUntilFollowing (unit, connectTimeoutMs)) << "the plate did not come back to the unit";
    plate->keep ("unit-back");

    // Followed again both ways.
    const auto lowFreq = PlateDriver::knobArea (3);
    ASSERT_TRUE (plate->waitUntilStill (lowFreq, screenTimeoutMs));
    const auto lowFreqBefore = plate->capture (lowFreq);
    unit.turnKnob (3, unit.controls()[3] > 127.0 ? 0.0 : 255.0, false);
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (lowFreqBefore, plate->capture (lowFreq)) > 0.02; },
                                   screenTimeoutMs))
        << "the plate's knob did not follow the unit's";
    expectKnobChangeReaches (unit, other, 1, "after the unit came back");
    EXPECT_TRUE (screen->windowAreas (promptTitle).empty()) << "asked again about the declined unit";
    expectCleanQuit();
}

// A preset saved from the preset bar brings the unit back to its settings after a knob was changed.
TEST_F (StandaloneEndToEnd, LoadedPresetTurnsTheUnitBack)
{
    startUnits();
    startProgram();
    ASSERT_FALSE (HasFatalFailure());

    auto* followed = waitUntilFollowingAny (connectTimeoutMs);
    ASSERT_NE (followed, nullptr) << "the plate never showed a unit connected";
    auto& unit = *followed;

    // The unit's own settings: "Hi Boost" (control 7) low, "Threshold" (control 2) high.
    const auto hiBoost = PlateDriver::knobArea (7);
    ASSERT_TRUE (plate->waitUntilStill (hiBoost, screenTimeoutMs));
    const auto hiBoostBefore = plate->capture (hiBoost);
    unit.turnKnob (7, 40.0, false);
    unit.turnKnob (2, 200.0, false);
    ASSERT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (hiBoostBefore, plate->capture (hiBoost)) > 0.02; },
                                   screenTimeoutMs))
        << "the plate's knob did not follow the unit's";
    ASSERT_TRUE (plate->waitUntilStill (hiBoost, screenTimeoutMs));
    const auto hiBoostSaved = plate->capture (hiBoost);

    // Saved as "Bright".
    ASSERT_TRUE (plate->clickSavePreset());
    ASSERT_TRUE (plate->clickInWindow ("^Please enter the name of the preset to save$", fileNameField, "save-dialog", screenTimeoutMs))
        << "no save dialog";
    ASSERT_TRUE (screen->type ("Bright"));
    ASSERT_TRUE (screen->key ("Return"));
    const auto file = programHome.getChildFile ("Documents/Orvane Audio Kalvander/VELMORC/Presets/Bright.fxb");
    ASSERT_TRUE (plate->waitUntil ([&]
                                   { return presetValues (file).size() == 13; },
                                   screenTimeoutMs))
        << "no preset file with the 13 parameters at " << file.getFullPathName();
    const auto preset = presetValues (file);
    EXPECT_EQ (preset.at (7), 40.0);
    EXPECT_EQ (preset.at (2), 200.0);
    plate->keep ("saved");

    // "Hi Boost" turned up on the plate.
    expectKnobChangeReaches (unit, otherThan (unit), 7, "before the load");
    ASSERT_FALSE (HasFailure());
    ASSERT_TRUE (plate->waitUntilStill (hiBoost, screenTimeoutMs));
    EXPECT_GT (ScreenDriver::differingShare (hiBoostSaved, plate->capture (hiBoost)), 0.005);

    // Loaded (">" with a single preset loads it): the unit and the plate are back on its values.
    unit.clearRequests();
    ASSERT_TRUE (plate->clickNextPreset());
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return unit.controls()[7] == 40.0; },
                                   screenTimeoutMs))
        << "the unit's Hi Boost stayed at " << unit.controls()[7];
    EXPECT_TRUE (plate->waitUntil ([&]
                                   { return ScreenDriver::differingShare (hiBoostSaved, plate->capture (hiBoost)) < 0.01; },
                                   screenTimeoutMs))
        << "the plate's knob did not come back";
    plate->keep ("loaded");

    const auto controls = unit.controls();

    for (const auto& [id, value] : preset)
        EXPECT_EQ (controls[static_cast<size_t> (id)], value) << "control " << id;

    EXPECT_EQ (valuesSent (unit, 7), std::vector<double> { 40.0 });
    expectCleanQuit();
}
} // namespace
