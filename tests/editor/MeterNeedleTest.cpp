// The gain-reduction needle: its angle mapping, its smoothing driven tick by tick, its timer that
// runs only while it moves, and where it draws.

#include "editor/VelmoMeterScale.h"
#include "editor/orv_velmo_meter_needle.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using ORV::VelmoMeterNeedle;
using ORV::VelmoMeterScale;

VelmoMeterNeedle makeNeedle()
{
    return VelmoMeterNeedle (juce::Colours::white, 0.15f, 1.5f, 110);
}

struct AngleCase
{
    float value;
    float angle;
};

class NeedleAngle : public ::testing::TestWithParam<AngleCase>
{
};

TEST_P (NeedleAngle, FollowsTheMeterScale)
{
    auto needle = makeNeedle();
    EXPECT_FLOAT_EQ (needle.valueToAngle (GetParam().value), GetParam().angle);
}

INSTANTIATE_TEST_SUITE_P (Scale,
                          NeedleAngle,
                          ::testing::Values (AngleCase { -5.0f, -0.66287607f },
                                             AngleCase { 0.0f, -0.66287607f },
                                             AngleCase { 1.0f, -0.6534577f },
                                             AngleCase { 33.0f, -0.3520703f },
                                             AngleCase { 128.0f, 0.28037101f },
                                             AngleCase { 200.0f, 0.62658364f },
                                             AngleCase { 255.0f, 0.9079203f },
                                             AngleCase { 300.0f, 0.9079203f }));

TEST (NeedleAngle, SegmentsMeetAtTheirBounds)
{
    // At each bound the lower segment applies and the next one starts at the same position.
    const float bounds[] = { 2.59f, 4.95f, 7.92f, 12.63f };
    const float positions[] = { 0.198f, 0.364f, 0.524f, 0.694f };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (VelmoMeterScale::scalePosition (bounds[i]), positions[i]) << bounds[i];
        EXPECT_NEAR (VelmoMeterScale::scalePosition (std::nextafter (bounds[i], 100.0f)), positions[i], 1e-5f) << bounds[i];
    }

    EXPECT_FLOAT_EQ (VelmoMeterScale::scalePosition (20.0f), 1.0f);
}

TEST (NeedleAngle, UnitsValuePointsAtItsPrintedMark)
{
    // The marks printed on the meter face: every dB up to 10, then every 2 dB up to 20. Their
    // angles in degrees, worked out beforehand from the printed scale's fixed points (not by the
    // code under test): a quarter turn from 0 dB at -37.98 to 20 dB at +52.02, its five straight
    // segments meeting at 2.59, 4.95, 7.92 and 12.63 dB, which lie at 19.8, 36.4, 52.4 and 69.4 %
    // of the sweep.
    struct Mark
    {
        float decibels;
        double degrees;
    };

    const Mark marks[] = { { 0, -37.980 }, { 1, -31.100 }, { 2, -24.219 }, { 3, -17.564 }, { 4, -11.234 }, { 5, -4.978 }, { 6, -0.129 }, { 7, 4.719 }, { 8, 9.440 }, { 9, 12.688 }, { 10, 15.937 }, { 12, 22.434 }, { 14, 29.599 }, { 16, 37.073 }, { 18, 44.546 }, { 20, 52.020 } };

    // A hundredth of a degree: well under a pixel where the marks are printed.
    constexpr double toleranceDegrees = 0.01;
    const auto degrees = [] (float radians)
    { return static_cast<double> (radians) * 180.0 / juce::MathConstants<double>::pi; };

    const auto needle = makeNeedle();

    for (const auto& mark : marks)
    {
        // The unit reports 0 .. 255 for 0 .. 20 dB.
        const auto value = mark.decibels * 255.0f / 20.0f;
        EXPECT_NEAR (degrees (needle.valueToAngle (value)), mark.degrees, toleranceDegrees) << mark.decibels << " dB, value " << value;

        // The picture generator prints the mark at the scale's angle for its dB.
        EXPECT_NEAR (degrees (VelmoMeterScale::angleForDecibels (mark.decibels)), mark.degrees, toleranceDegrees) << mark.decibels << " dB";
    }

    // Beyond its ends the needle rests on them, as the scale does.
    EXPECT_NEAR (degrees (needle.valueToAngle (-20.0f)), -37.980, toleranceDegrees);
    EXPECT_NEAR (degrees (needle.valueToAngle (300.0f)), 52.020, toleranceDegrees);
    EXPECT_NEAR (degrees (VelmoMeterScale::angleForDecibels (-3.0f)), -37.980, toleranceDegrees);
    EXPECT_NEAR (degrees (VelmoMeterScale::angleForDecibels (25.0f)), 52.020, toleranceDegrees);
}

TEST (NeedleSmoothing, ClosesFifteenPercentOfTheDistancePerTick)
{
    {
        // A new needle creeps towards 1 until its first target.
        auto fresh = makeNeedle();
        fresh.stopTimer();
        EXPECT_EQ (fresh.getCurrentValue(), 0.0f);
        fresh.timerCallback();
        EXPECT_FLOAT_EQ (fresh.getCurrentValue(), 0.15f);
    }

    auto needle = makeNeedle();
    needle.stopTimer();
    needle.setTargetValue (255.0f);
    needle.timerCallback();
    EXPECT_FLOAT_EQ (needle.getCurrentValue(), 38.25f);
    needle.timerCallback();
    EXPECT_FLOAT_EQ (needle.getCurrentValue(), 70.762497f);

    float previous = needle.getCurrentValue();
    for (int i = 0; i < 300; ++i)
    {
        needle.timerCallback();
        ASSERT_LE (needle.getCurrentValue(), 255.0f) << "overshoot at tick " << i;
        ASSERT_GE (needle.getCurrentValue(), previous);
        previous = needle.getCurrentValue();
    }
    EXPECT_NEAR (needle.getCurrentValue(), 255.0f, 1e-3f);
}

TEST (NeedleSmoothing, TimerRunsOnlyWhileTheNeedleMoves)
{
    using ORV::test::pumpUntil;

    // A short tick keeps the test quick; the waits are generous for slow builds.
    VelmoMeterNeedle needle (juce::Colours::white, 0.15f, 1.5f, 2);
    ASSERT_TRUE (needle.isTimerRunning()) << "a new needle moves towards 1";

    const auto settlesAt = [&needle] (float value)
    {
        return pumpUntil ([&needle]
                          { return ! needle.isTimerRunning(); },
                          20000)
               && std::abs (needle.getCurrentValue() - value) < 1e-3f;
    };

    ASSERT_TRUE (settlesAt (1.0f)) << needle.getCurrentValue();

    needle.setTargetValue (200.0f);
    EXPECT_TRUE (needle.isTimerRunning()) << "a target set on the message thread starts it at once";
    EXPECT_TRUE (settlesAt (200.0f)) << needle.getCurrentValue();

    // The state tree may change on another thread: the needle still wakes up.
    std::thread other ([&needle]
                       { needle.setTargetValue (30.0f); });
    other.join();
    EXPECT_TRUE (pumpUntil ([&needle]
                            { return needle.getCurrentValue() < 199.0f; },
                            20000));
    EXPECT_TRUE (settlesAt (30.0f)) << needle.getCurrentValue();
}

/** 1 when a pixel around the point is lit in a snapshot of the needle on black. */
int litNear (const juce::Image& image, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (image.getPixelAt (x + dx, y + dy).getBrightness() > 0.5f)
                return 1;

    return 0;
}

TEST (NeedlePainting, LeansLeftAtZeroAndRightAtFullScale)
{
    auto needle = makeNeedle();
    needle.stopTimer();
    needle.setBounds (0, 0, 188, 96);

    const auto snapshot = [&needle] (float value)
    {
        needle.setTargetValue (value);
        for (int i = 0; i < 400; ++i)
            needle.timerCallback();

        juce::Image image (juce::Image::RGB, 188, 96, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        needle.paintEntireComponent (g, false);
        return image;
    };

    // Pivot (94, 124.8), length 108.48: at 0 dB the tip is at (27.2, 39.3), at 20 dB at
    // (179.5, 58.1). The points checked lie at 80 % of the length and mirrored about the middle.
    const auto atZero = snapshot (0.0f);
    EXPECT_EQ (litNear (atZero, 41, 56), 1);
    EXPECT_EQ (litNear (atZero, 147, 56), 0);

    const auto atFull = snapshot (255.0f);
    EXPECT_EQ (litNear (atFull, 162, 71), 1);
    EXPECT_EQ (litNear (atFull, 26, 71), 0);
}
} // namespace
