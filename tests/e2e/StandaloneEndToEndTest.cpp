// The built standalone program on a virtual X server of its own, driven through xdotool as a user
// drives it, against simulated units on the test subnets. Screenshots of every step are kept in
// the build folder (test-artefacts/e2e).

#include "tests/support/ScreenDriver.h"
#include "tests/support/StandaloneProgram.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XvfbDisplay.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace
{
using ORV::sim::SimulatedUnit;
using ORV::test::ScreenDriver;

constexpr int plateWidth = 2465, plateHeight = 450;

// Knob rectangles on the plate (host order "1", "3", "5", ...): see the parameter layout.
const juce::Rectangle<int> lowBoostKnob { 363, 71, 194, 179 };
// Where the search banner's text stands (centred in the strip 0, 50, 2465 x 80).
const juce::Rectangle<int> bannerText { 982, 70, 500, 40 };

/** Polls the condition every 50 ms until it holds or the time is up. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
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
        const auto home = ORV::test::testHome().getChildFile ("program-home");
        home.createDirectory();
        const auto homePath = home.getFullPathName().toStdString();

        program = std::make_unique<ORV::test::StandaloneProgram> (ORV_STANDALONE_PROGRAM,
                                                                  std::vector<std::pair<std::string, std::string>> {
                                                                      { "DISPLAY", display->name() },
                                                                      { "HOME", homePath },
                                                                      { "XDG_CONFIG_HOME", homePath + "/.config" },
                                                                      { "ORV_EDITOR_SETTINGS_FOLDER", homePath + "/settings" } });
        ASSERT_TRUE (program->isRunning());

        const auto window = screen->findWindow ("^VelmoRCv2$", 60000);
        ASSERT_TRUE (window.has_value()) << "the program's window did not appear";

        // The plate fills the window's width inside its border and sits at its bottom; the title
        // bar and the framework's notice are above it.
        const auto border = (window->getWidth() - plateWidth) / 2;
        ASSERT_GE (border, 0) << "the window is narrower than the plate at scale 1";
        plate = { window->getX() + border, window->getBottom() - border - plateHeight, plateWidth, plateHeight };
    }

    juce::Point<int> onScreen (juce::Point<int> platePoint) const { return plate.getPosition() + platePoint; }

    /** The plate as it is now; also kept as "<test>-<step>.png". */
    juce::Image shoot (const juce::String& step) const
    {
        auto image = screen->capture (plate);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ScreenDriver::keep (image, juce::File (ORV_TEST_ARTEFACTS).getChildFile ("e2e"), juce::String (info->name()) + "-" + step);
        return image;
    }

    /** Waits until two pictures of the part of the plate taken 250 ms apart are the same. */
    bool waitUntilStill (juce::Rectangle<int> area, int timeoutMs) const
    {
        auto last = screen->capture (area + plate.getPosition());
        return waitFor ([&]
                        {
                            std::this_thread::sleep_for (std::chrono::milliseconds (250));
                            auto now = screen->capture (area + plate.getPosition());
                            const auto still = ScreenDriver::differingShare (last, now) < 0.001;
                            last = now;
                            return still; },
                        timeoutMs);
    }

    /** Drags a knob upwards from its centre (the knobs turn with vertical drags). */
    bool dragKnobUp (juce::Rectangle<int> knob, int distance) const
    {
        const auto centre = onScreen (knob.getCentre());
        return screen->drag (centre, centre.translated (0, -distance));
    }

    std::unique_ptr<ORV::test::XvfbDisplay> display;
    std::unique_ptr<ScreenDriver> screen;
    std::vector<std::unique_ptr<SimulatedUnit>> units;
    std::unique_ptr<ORV::test::StandaloneProgram> program;
    juce::Rectangle<int> plate;
};

// Units that never answer: the plate keeps searching, its knobs send nothing.
TEST_F (StandaloneEndToEnd, WhileNoUnitAnswersThePlateSearchesAndItsKnobsSendNothing)
{
    startUnits (ORV::sim::Fault::silent);
    startProgram();
    ASSERT_FALSE (HasFatalFailure());

    // "Searching for device…" in large white letters across the top of the plate.
    const auto bannerShown = waitFor ([&]
                                      { return ScreenDriver::brightShare (screen->capture (plate), bannerText) > 0.08; },
                                      20000);
    // The knobs appear once their film strip is decoded (in the background, after the window opens).
    const auto knobFace = lowBoostKnob.withSizeKeepingCentre (40, 40);
    ASSERT_TRUE (waitFor ([&]
                          { return ScreenDriver::meanBrightness (screen->capture (plate), knobFace) > 90.0; },
                          30000))
        << "no knob drawn";
    ASSERT_TRUE (waitUntilStill (lowBoostKnob, 20000)) << "the knob keeps changing";
    const auto searching = shoot ("searching");
    ASSERT_TRUE (bannerShown) << "no search banner on the plate";

    ASSERT_TRUE (dragKnobUp (lowBoostKnob, 120));
    ORV::sim::RequestRecord found;

    for (auto& unit : units)
        EXPECT_FALSE (unit->waitForRequest ([] (const auto& r)
                                            { return r.target.rfind ("/knob?", 0) == 0; },
                                            1500,
                                            &found))
            << "a disabled knob sent " << found.target;

    // The disabled knob did not turn either.
    EXPECT_LT (ScreenDriver::differingShare (searching.getClippedImage (lowBoostKnob), shoot ("dragged").getClippedImage (lowBoostKnob)), 0.01);
    EXPECT_TRUE (program->isRunning());
}
} // namespace
