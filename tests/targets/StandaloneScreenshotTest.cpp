// The built standalone program in a real window on a private virtual screen, at three editor
// scales, searching and connected to a simulated unit: screenshots of its front plate, measured
// in the plate's own areas and kept under the build folder for people to look at.

#include "core/Identifiers.h"
#include "core/ParameterLayout.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/StandaloneProgram.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/targets/HostedUnitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

namespace
{
namespace IDs = ORV::IDs;

constexpr int plateWidth = 2465;
constexpr int plateHeight = 450;

/** The plate's areas, in its native 2465 x 450 pixels. */
const juce::Rectangle<int> bannerArea { 0, 50, plateWidth, 80 };
const juce::Rectangle<int> addressArea { 2044, 55, 401, 40 };

float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();

    return static_cast<float> (sum / juce::jmax (1, area.getWidth() * area.getHeight()));
}

int brightPixels (const juce::Image& image, juce::Rectangle<int> area, float threshold)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getBrightness() > threshold ? 1 : 0;

    return n;
}

/** The middle of each of the nine knobs, where the film strip draws the knob's cap. */
juce::Array<juce::Rectangle<int>> knobMiddles()
{
    juce::OwnedArray<KnobParameters, juce::DummyCriticalSection> knobs;
    ORV::appendKnobDescriptors (knobs);

    juce::Array<juce::Rectangle<int>> middles;
    for (auto* knob : knobs)
        middles.add (knob->bounds.reduced (knob->bounds.getWidth() / 3, knob->bounds.getHeight() / 3));

    return middles;
}

/** What a picture of the plate shows, measured in the plate's areas. */
struct PlateReading
{
    float knobBrightness = 0.0f; // mean over the middles of the nine knobs
    int bannerWhite = 0; // near-white pixels in the banner's band
    int addressWhite = 0; // light pixels of the address label (its small text, scaled back up from
                          // half size, is light grey rather than white)
};

PlateReading read (const juce::Image& plate)
{
    PlateReading r;
    const auto middles = knobMiddles();

    for (const auto& middle : middles)
        r.knobBrightness += meanBrightness (plate, middle) / static_cast<float> (middles.size());

    r.bannerWhite = brightPixels (plate, bannerArea, 0.85f);
    r.addressWhite = brightPixels (plate, addressArea, 0.6f);
    return r;
}

/** Mean difference in brightness (0 .. 1) between two pictures of the plate over the knobs. */
float knobDifference (const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    int count = 0;

    for (const auto& middle : knobMiddles())
        for (int y = middle.getY(); y < middle.getBottom(); ++y)
            for (int x = middle.getX(); x < middle.getRight(); ++x, ++count)
                sum += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness());

    return static_cast<float> (sum / juce::jmax (1, count));
}

/** The plate of a processor in this process painted at its native size, as it starts
    (searching) and connected: what the program's plate is compared with. */
struct ReferencePlates
{
    juce::Image searching, connected;
};

ReferencePlates paintReferences()
{
    ReferencePlates references;
    const auto unit = ORV::test::startAnsweringUnit();

    if (unit == nullptr)
        return references;

    ORV::test::PlateFixture f;
    f.open();

    if (! f.waitForFilmStrip())
        return references;

    references.searching = f.plate->createComponentSnapshot (f.plate->getLocalBounds(), true, 1.0f);

    auto& root = f.root();
    root.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
    root.setProperty (IDs::CONNECTION, true, nullptr);
    root.setProperty (IDs::UDP_CONNECTED, true, nullptr);
    root.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);
    references.connected = f.plate->createComponentSnapshot (f.plate->getLocalBounds(), true, 1.0f);
    return references;
}

/** Bounded polling of something outside this process. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }

    return true;
}

struct ScaleCase
{
    const char* name;
    double scale;
};

class StandaloneScreenshot : public ::testing::TestWithParam<ScaleCase>
{
protected:
    void SetUp() override
    {
        // Wide enough for the plate at 1.5x; at 96 dpi the framework draws at scale 1.
        display = std::make_unique<ORV::test::XvfbDisplay> ("4000x1200x24", 96);

        if (! display->isRunning())
            GTEST_SKIP() << "no virtual X server";

        // The program's own home, and the editor's settings with the scale it opens at.
        home = ORV::test::testHome().getChildFile ("standalone-" + juce::String (GetParam().name));
        home.deleteRecursively();
        const auto settings = home.getChildFile ("settings");
        const auto settingsFile = settings.getChildFile (".VELMORC/VELMORC.settings");
        ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"scaleFactor\" val=\""
                                                   + juce::String (GetParam().scale) + "\"/></PROPERTIES>\n"));

        const auto homePath = home.getFullPathName().toStdString();
        program = std::make_unique<ORV::test::StandaloneProgram> (ORV_STANDALONE_PROGRAM,
                                                                  std::vector<std::pair<std::string, std::string>> {
                                                                      { "DISPLAY", display->name() },
                                                                      { "HOME", homePath },
                                                                      { "XDG_CONFIG_HOME", homePath + "/.config" },
                                                                      { "ORV_EDITOR_SETTINGS_FOLDER", settings.getFullPathName().toStdString() } });
        ASSERT_TRUE (program->isRunning());
    }

    void TearDown() override
    {
        program.reset();
        display.reset();
        home.deleteRecursively();
    }

    /** A screenshot of the program's window and the plate cut out of it, scaled to its native
        size so that every scale is measured in the same areas. */
    struct Shot
    {
        juce::Image window, plate;
    };

    Shot capture() const
    {
        const auto window = ORV::test::largestWindowOn (display->name());
        const auto width = static_cast<int> (plateWidth * GetParam().scale);
        const auto height = static_cast<int> (plateHeight * GetParam().scale);

        if (window.getWidth() < width + 2 * windowBorder || window.getHeight() < height + 2 * windowBorder)
            return {};

        Shot shot;
        shot.window = ORV::test::captureScreen (display->name(), window);

        if (! shot.window.isValid() || shot.window.getBounds() != window.withZeroOrigin())
            return {};

        // The editor fills the bottom right of the window, inside its border.
        const juce::Rectangle<int> plate (window.getWidth() - windowBorder - width, window.getHeight() - windowBorder - height, width, height);
        shot.plate = shot.window.getClippedImage (plate).rescaled (plateWidth, plateHeight, juce::Graphics::mediumResamplingQuality);
        return shot;
    }

    /** Captures the plate until what it shows passes the check (or two minutes passed); the last
        capture and its reading are left in shot and reading. */
    bool waitForPlate (Shot& shot, PlateReading& reading, const std::function<bool (const PlateReading&)>& shows) const
    {
        return waitFor ([&]
                        {
                            shot = capture();
                            if (! shot.plate.isValid())
                                return false;
                            reading = read (shot.plate);
                            return shows (reading); },
                        120000);
    }

    void keep (const juce::Image& picture, const juce::String& what) const
    {
        const auto file = juce::File (ORV_TEST_ARTEFACTS).getChildFile ("standalone-" + what + "-" + juce::String (GetParam().name) + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
        std::cout << "screenshot: " << file.getFullPathName() << std::endl;
    }

    /** The framework's resizable window draws a border of this many pixels around its content. */
    static constexpr int windowBorder = 4;

    std::unique_ptr<ORV::test::XvfbDisplay> display;
    std::unique_ptr<ORV::test::StandaloneProgram> program;
    juce::File home;
};

TEST_P (StandaloneScreenshot, ShowsTheSearchingPlateWhileNoUnitAnswers)
{
    const auto references = paintReferences();
    ASSERT_TRUE (references.searching.isValid() && references.connected.isValid()) << "the reference plates were not painted";

    // Nothing on the network answers: the program opens searching and keeps searching. Its
    // knobs appear once their film strip is decoded; then they look as the reference's do.
    Shot shot;
    PlateReading reading;
    float difference = 1.0f;
    const auto showsSearching = waitFor ([&]
                                         {
                                             shot = capture();
                                             if (! shot.plate.isValid())
                                                 return false;
                                             reading = read (shot.plate);
                                             difference = knobDifference (shot.plate, references.searching);
                                             return reading.bannerWhite > 3000 && difference < 0.05f; },
                                         90000);

    if (shot.window.isValid())
        keep (shot.window, "searching");

    const auto connected = read (references.connected);
    std::cout << "knobs " << reading.knobBrightness << " (connected " << connected.knobBrightness << ", difference to the searching reference "
              << difference << "), banner " << reading.bannerWhite << " (connected " << connected.bannerWhite << "), address "
              << reading.addressWhite << " (connected " << connected.addressWhite << ")" << std::endl;

    ASSERT_TRUE (showsSearching);
    EXPECT_EQ (reading.addressWhite, 0) << "the address label is empty while searching";

    // Knobs at half strength, banner shown, address hidden: unlike the connected plate.
    EXPECT_LT (reading.knobBrightness, connected.knobBrightness * 0.8f);
    EXPECT_GT (knobDifference (shot.plate, references.connected), difference + 0.05f);
    EXPECT_LT (connected.bannerWhite, reading.bannerWhite / 4);
    EXPECT_GT (connected.addressWhite, 100);
    EXPECT_TRUE (program->isRunning());
}

// The unit on the test network: the program finds it and shows it connected (knobs at full
// strength, no banner, its address); once the unit goes away the plate searches again.
TEST_P (StandaloneScreenshot, ShowsTheUnitConnectedAndSearchesOnceItIsGone)
{
    const auto references = paintReferences();
    ASSERT_TRUE (references.searching.isValid() && references.connected.isValid()) << "the reference plates were not painted";
    const auto connected = read (references.connected);
    const auto searching = read (references.searching);

    const auto unit = ORV::test::startTestUnit();
    ASSERT_NE (unit, nullptr);

    Shot shot;
    PlateReading reading;
    const auto showsConnected = waitForPlate (shot, reading, [&] (const PlateReading& r)
                                              { return r.bannerWhite < searching.bannerWhite / 4 && r.addressWhite > 100
                                                       && r.knobBrightness > connected.knobBrightness * 0.9f; });

    if (shot.window.isValid())
        keep (shot.window, "connected");

    std::cout << "connected: knobs " << reading.knobBrightness << " (reference " << connected.knobBrightness << "), banner "
              << reading.bannerWhite << ", address " << reading.addressWhite << std::endl;
    ASSERT_TRUE (showsConnected) << "the plate never showed the unit connected";
    EXPECT_GT (reading.knobBrightness, searching.knobBrightness * 1.25f);

    // The unit is switched off: after the stream's silence and the failed probes the plate searches.
    unit->stop();
    const auto showsSearching = waitForPlate (shot, reading, [&] (const PlateReading& r)
                                              { return r.bannerWhite > 3000 && r.addressWhite == 0
                                                       && r.knobBrightness < connected.knobBrightness * 0.8f; });

    if (shot.window.isValid())
        keep (shot.window, "unit-gone");

    std::cout << "unit gone: knobs " << reading.knobBrightness << " (searching reference " << searching.knobBrightness << "), banner "
              << reading.bannerWhite << ", address " << reading.addressWhite << std::endl;
    EXPECT_TRUE (showsSearching) << "the plate did not search once the unit was gone";
    EXPECT_TRUE (program->isRunning());
}

INSTANTIATE_TEST_SUITE_P (Scales,
                          StandaloneScreenshot,
                          ::testing::Values (ScaleCase { "half", 0.5 }, ScaleCase { "native", 1.0 }, ScaleCase { "one_and_a_half", 1.5 }),
                          [] (const auto& p)
                          { return std::string (p.param.name); });
} // namespace
