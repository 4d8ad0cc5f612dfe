// The front plate painted without a display: the panel picture, the knobs' film-strip frames, the
// switch pictures, the dimming, the banner and the address. The pictures are kept under the build
// folder for people to look at.

#include "core/Identifiers.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
using ORV::test::PlateFixture;
namespace IDs = ORV::IDs;

void setConnected (juce::ValueTree root, bool connected)
{
    root.setProperty (IDs::DEVICE_IP, connected ? "127.0.0.2" : "", nullptr);
    root.setProperty (IDs::CONNECTION, connected, nullptr);
    root.setProperty (IDs::UDP_CONNECTED, connected, nullptr);
    root.setProperty (IDs::DEVICE_FINDER_SEARCHING, ! connected, nullptr);
}

void setParameter (ORV::PluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::Image paint (juce::Component& plate, const juce::String& artefactName)
{
    auto image = plate.createComponentSnapshot (plate.getLocalBounds(), true, 1.0f);
    const auto file = juce::File (ORV_TEST_ARTEFACTS).getChildFile (artefactName + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    std::cout << "picture: " << file.getFullPathName() << std::endl;
    return image;
}

/** Mean brightness (0 .. 1) of an area of a picture. */
float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();

    return static_cast<float> (sum / area.getWidth() / area.getHeight());
}

/** Share of the area's pixels that differ between two pictures. */
float differingShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return static_cast<float> (differing) / static_cast<float> (area.getWidth() * area.getHeight());
}

/** Count of near-white pixels in an area (printed text). */
int whitePixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getBrightness() > 0.85f ? 1 : 0;

    return n;
}

TEST (FrontPlatePainting, ShowsThePanelKnobsSwitchesBannerAndAddress)
{
    // The processor probes the unit's HTTP port when the stream flag changes.
    const auto unit = ORV::test::startAnsweringUnit();
    ASSERT_NE (unit, nullptr);
    PlateFixture f;
    auto& plate = f.open();
    ASSERT_TRUE (f.waitForFilmStrip());
    const auto knob = f.processor.knobParameters[1]->bounds; // "Low Freq", parameter "3"
    const auto bypass = f.processor.buttonParameters[0]->bounds; // parameter "0"
    const juce::Rectangle<int> banner (0, 50, 2465, 80), address (2044, 55, 401, 40);

    setConnected (f.root(), true);
    setParameter (f.processor, "3", 0.0f);
    const auto atMinimum = paint (plate, "plate-connected-knob-minimum");
    setParameter (f.processor, "3", 255.0f);
    setParameter (f.processor, "0", 1.0f);
    const auto atMaximum = paint (plate, "plate-connected-knob-maximum");

    // The panel picture covers the plate below the preset bar's strip.
    EXPECT_GT (meanBrightness (atMinimum, { 0, 60, 2465, 380 }), 0.08f);

    // The knob's pointer turns with its value; the other knobs stay as they were.
    EXPECT_GT (differingShare (atMinimum, atMaximum, knob), 0.01f);
    EXPECT_EQ (differingShare (atMinimum, atMaximum, f.processor.knobParameters[0]->bounds), 0.0f);

    // A switch that is on shows the unlit button picture, so it is darker than when off.
    EXPECT_LT (meanBrightness (atMaximum, bypass), meanBrightness (atMinimum, bypass) - 0.02f);

    // Connected: the address is printed.
    EXPECT_GT (whitePixels (atMinimum, address), 50);

    // The unit counts as connected but its stream does not arrive: the controls take nothing,
    // and the banner says so; the address stays.
    f.root().setProperty (IDs::UDP_CONNECTED, false, nullptr);
    const auto streamAway = paint (plate, "plate-stream-away");
    EXPECT_GT (whitePixels (streamAway, banner), whitePixels (atMaximum, banner) + 2000);
    EXPECT_GT (whitePixels (streamAway, address), 50);

    setConnected (f.root(), false);
    const auto searching = paint (plate, "plate-searching");

    // Searching: the banner shows, the address is blank, the knobs' bright caps are dimmed.
    EXPECT_GT (whitePixels (searching, banner), whitePixels (atMaximum, banner) + 2000);
    EXPECT_EQ (whitePixels (searching, address), 0);
    const auto cap = juce::Rectangle<int> (20, 20).withCentre (knob.getCentre());
    EXPECT_LT (meanBrightness (searching, cap), meanBrightness (atMaximum, cap) - 0.1f);
}
} // namespace
