// The embedded knob film strip, read the way the editor shows it: each 250 x 250 frame stretched
// into the knob's 194 x 179 rectangle. Measured on screen, the pointer turns clockwise through the
// knob's travel, one step per frame, and the frame leaves the printed scale around the knob
// uncovered.

#include "tools/artgen/PlateGeometry.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace plate = ORV::art::plate;

class KnobStripFrames : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        strip = new juce::Image (juce::ImageFileFormat::loadFrom (BinaryData::Potiv2_png, (size_t) BinaryData::Potiv2_pngSize));
    }

    static void TearDownTestSuite()
    {
        delete strip;
        strip = nullptr;
    }

    // The frame's pixel under a point of the knob's rectangle on screen.
    static juce::Colour onScreen (int frame, juce::Point<float> screen)
    {
        const auto p = screen.transformedBy (plate::knobScreenToFrame());
        const auto x = juce::jlimit (0, plate::knobFrameSize - 1, (int) std::floor (p.x));
        const auto y = juce::jlimit (0, plate::knobFrameSize - 1, (int) std::floor (p.y));
        return strip->getPixelAt (x, frame * plate::knobFrameSize + y);
    }

    static juce::Point<float> onCircle (float radius, float angle)
    {
        return { plate::knobScreenWidth * 0.5f + std::sin (angle) * radius, plate::knobScreenHeight * 0.5f - std::cos (angle) * radius };
    }

    // The white index line on the skirt: the brightness-weighted angle of the brightest run round
    // the skirt, in degrees clockwise from straight up.
    static double indexAngle (int frame)
    {
        const auto radius = (plate::knobBodyRadius + plate::knobSkirtRadius) * 0.5f;
        constexpr int samples = 1440;
        int brightest = 0;
        float best = -1.0f;
        std::vector<float> light (samples);

        for (int i = 0; i < samples; ++i)
        {
            light[(size_t) i] = onScreen (frame, onCircle (radius, juce::degreesToRadians (360.0f * (float) i / samples - 180.0f))).getPerceivedBrightness();
            if (light[(size_t) i] > best)
                best = light[(size_t) i], brightest = i;
        }

        double sum = 0.0, weighted = 0.0;
        for (int d = -40; d <= 40; ++d) // +-10 degrees
        {
            const auto i = (brightest + d + samples) % samples;
            const auto w = juce::jmax (0.0f, light[(size_t) i] - 0.5f);
            sum += w;
            weighted += w * (brightest + d);
        }

        return 360.0 * (weighted / sum) / samples - 180.0;
    }

    static juce::Image* strip;
};

juce::Image* KnobStripFrames::strip = nullptr;

TEST_F (KnobStripFrames, PointerTurnsClockwiseThroughTheTravelOneStepPerFrame)
{
    ASSERT_EQ (strip->getHeight(), plate::knobFrames * plate::knobFrameSize);

    const auto start = juce::radiansToDegrees ((double) plate::knobStartAngle), end = juce::radiansToDegrees ((double) plate::knobEndAngle);
    EXPECT_NEAR (end - start, 270.0, 1e-4);

    double previous = -1000.0;
    for (int frame = 0; frame < plate::knobFrames; ++frame)
    {
        const auto angle = indexAngle (frame);
        const auto expected = start + (end - start) * frame / (plate::knobFrames - 1);
        EXPECT_NEAR (angle, expected, 1.0) << "frame " << frame;
        EXPECT_GT (angle, previous + 0.5) << "frame " << frame;
        previous = angle;
    }
}

TEST_F (KnobStripFrames, ConsecutiveFramesDiffer)
{
    for (int frame = 1; frame < plate::knobFrames; ++frame)
    {
        int changed = 0;
        for (int y = 0; y < plate::knobFrameSize; y += 2)
            for (int x = 0; x < plate::knobFrameSize; x += 2)
                changed += strip->getPixelAt (x, frame * plate::knobFrameSize + y) != strip->getPixelAt (x, (frame - 1) * plate::knobFrameSize + y) ? 1 : 0;

        EXPECT_GT (changed, 50) << "frame " << frame;
    }
}

TEST_F (KnobStripFrames, LeaveThePrintedNumbersAndLegendUncovered)
{
    // Outside the ring the scale numbers start on, every frame is fully transparent.
    const auto clear = plate::knobNumberRadius - 6.0f;

    for (const auto frame : { 0, 89, 179 })
    {
        for (int y = 0; y < (int) plate::knobScreenHeight; ++y)
        {
            for (int x = 0; x < (int) plate::knobScreenWidth; ++x)
            {
                const juce::Point<float> p ((float) x + 0.5f, (float) y + 0.5f);
                if (p.getDistanceFrom ({ plate::knobScreenWidth * 0.5f, plate::knobScreenHeight * 0.5f }) >= clear)
                {
                    ASSERT_EQ (onScreen (frame, p).getAlpha(), 0) << "frame " << frame << " at " << x << ", " << y;
                }
            }
        }
    }
}
} // namespace
