// The gain-reduction scale printed on the embedded front plate: every mark exactly where the
// editor's needle points for its value, and a dark face where the white needle sweeps.

#include "tools/artgen/MeterScale.h"
#include "editor/orv_velmo_meter_needle.h"
#include "tools/artgen/PlateGeometry.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ORV::art::MeterScale;
namespace plate = ORV::art::plate;

class PrintedMeterScale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        face = juce::ImageFileFormat::loadFrom (BinaryData::VelmoRCFront_png, (size_t) BinaryData::VelmoRCFront_pngSize);
        ASSERT_EQ (face.getWidth(), plate::pictureWidth);
    }

    // Brightness of the plate under a point of the editor, interpolated between pixels.
    float brightnessAt (juce::Point<float> editor) const
    {
        const auto p = editor.transformedBy (plate::editorToPicture()) - juce::Point<float> (0.5f, 0.5f);
        const auto x0 = (int) std::floor (p.x), y0 = (int) std::floor (p.y);
        const auto fx = p.x - (float) x0, fy = p.y - (float) y0;
        const auto at = [this] (int x, int y)
        { return face.getPixelAt (x, y).getPerceivedBrightness(); };
        return (at (x0, y0) * (1.0f - fx) + at (x0 + 1, y0) * fx) * (1.0f - fy) + (at (x0, y0 + 1) * (1.0f - fx) + at (x0 + 1, y0 + 1) * fx) * fy;
    }

    float brightnessAlongNeedle (float angle, float radius) const
    {
        const auto pivot = plate::needlePivot();
        return brightnessAt ({ pivot.x + std::sin (angle) * radius, pivot.y - std::cos (angle) * radius });
    }

    // Where the editor's own needle points for a gain reduction, given as the unit's value.
    float needleAngleFor (float decibels) const
    {
        return needle.valueToAngle (decibels * 255.0f / 20.0f);
    }

    juce::Image face;
    const ORV::VelmoMeterNeedle needle { juce::Colours::white, 0.15f, 1.5f, 110 };
};

TEST_F (PrintedMeterScale, EveryMarkSitsWhereTheNeedlePointsForItsValue)
{
    const auto radius = (plate::meterArcRadius + plate::meterMinorTickEnd) * 0.5f + 1.0f;
    const auto marks = MeterScale::marks();
    ASSERT_EQ (marks.front().decibels, 0.0f);
    ASSERT_EQ (marks.back().decibels, 20.0f);

    for (const auto& mark : marks)
    {
        // The tick's centre: brightness-weighted angle within +-1.5 degrees of the needle's angle.
        const auto expected = needleAngleFor (mark.decibels);
        double sum = 0.0, weighted = 0.0;
        for (int i = -150; i <= 150; ++i)
        {
            const auto angle = expected + juce::degreesToRadians ((float) i * 0.01f);
            const auto w = juce::jmax (0.0f, brightnessAlongNeedle (angle, radius) - 0.3f);
            sum += w;
            weighted += w * angle;
        }

        ASSERT_GT (sum, 0.0) << mark.decibels << " dB: no mark printed";
        EXPECT_NEAR (juce::radiansToDegrees (weighted / sum), juce::radiansToDegrees ((double) expected), 0.25) << mark.decibels << " dB";
        EXPECT_GT (brightnessAlongNeedle (expected, radius), 0.6f) << mark.decibels << " dB";
    }

    // Between two marks the face is dark.
    for (size_t i = 1; i < marks.size(); ++i)
    {
        const auto between = (marks[i - 1].decibels + marks[i].decibels) * 0.5f;
        EXPECT_LT (brightnessAlongNeedle (needleAngleFor (between), radius), 0.3f) << between << " dB";
    }
}

TEST_F (PrintedMeterScale, FaceIsDarkWhereTheWhiteNeedleSweeps)
{
    // The needle is white: the face it sweeps over is dark, below the scale.
    const auto pivot = plate::needlePivot();
    for (int d = 0; d <= 20; ++d)
    {
        for (float r = 40.0f; r < plate::meterArcRadius - 8.0f; r += 4.0f) // inside the red band
        {
            const auto a = needleAngleFor ((float) d + 0.5f);
            const juce::Point<float> p (pivot.x + std::sin (a) * r, pivot.y - std::cos (a) * r);
            if (p.y < plate::meterHoodTop() && std::abs (p.x - pivot.x) > 12.0f) // the "dB" lettering sits above the pivot
            {
                EXPECT_LT (brightnessAt (p), 0.35f) << d << " dB at radius " << r;
            }
        }
    }
}
} // namespace

namespace
{
TEST (MeterBezel, WindowIsOpenAndTheSurroundTransparent)
{
    const auto bezel = juce::ImageFileFormat::loadFrom (BinaryData::RahmenVelmo_png, (size_t) BinaryData::RahmenVelmo_pngSize);
    ASSERT_EQ (bezel.getWidth(), 709);

    // The editor stretches the picture into the meter frame's bounds.
    const auto frame = plate::meterFrameBounds();
    const auto editorToBezel = juce::AffineTransform::translation (-frame.getX(), -frame.getY()).scaled (709.0f / frame.getWidth(), 709.0f / frame.getHeight());
    const auto alphaAt = [&] (juce::Point<float> editor)
    {
        const auto p = editor.transformedBy (editorToBezel);
        return bezel.getPixelAt ((int) p.x, (int) p.y).getAlpha();
    };

    // Where the needle moves, the face shows through untouched.
    const auto needle = plate::needleBounds();
    for (float y = needle.getY(); y < needle.getBottom(); y += 2.0f)
    {
        for (float x = needle.getX(); x < needle.getRight(); x += 2.0f)
        {
            ASSERT_EQ (alphaAt ({ x, y }), 0) << x << ", " << y;
        }
    }

    // Above the bezel lies the preset bar's strip; there the picture is clear too.
    for (float x = frame.getX(); x < frame.getRight(); x += 2.0f)
        ASSERT_EQ (alphaAt ({ x, 49.0f }), 0) << x;

    EXPECT_EQ (alphaAt (plate::zeroScrew()), 255);
}
} // namespace
