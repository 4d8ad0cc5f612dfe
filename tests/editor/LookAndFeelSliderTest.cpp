// Which film-strip frame a knob draws, read back from the pixels of a strip whose frames carry
// their own index as colour.

#include "editor/LookAndFeelSlider.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Each frame is a 4 × 4 square, so a strip is 4 pixels wide and its frame count is its height over
// 4.
constexpr int frameSize = 4;

/** A strip of square frames, frame i filled with red = i. */
juce::Image indexedStrip (int frames, int extraRows = 0)
{
    // Cleared to transparent. The extraRows below the last frame are a remainder shorter than a
    // frame, e.g. 180 frames and 3 extra rows give 723 rows.
    juce::Image strip (juce::Image::ARGB, frameSize, frames * frameSize + extraRows, true);
    juce::Graphics g (strip);

    for (int i = 0; i < frames; ++i)
    {
        // An opaque colour whose red channel carries the frame's index, so drawnFrame can read it
        // back; this only holds for strips of at most 256 frames.
        g.setColour (juce::Colour (static_cast<juce::uint8> (i), 200, 7));
        g.fillRect (0, i * frameSize, frameSize, frameSize);
    }

    return strip;
}

/** The frame index a slider at the value draws, or -1 when nothing is drawn. */
int drawnFrame (LookAndFeelSlider& laf, double value)
{
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange (0.0, 255.0);
    slider.setValue (value, juce::dontSendNotification);

    // Cleared to transparent, so a zero alpha at the centre after drawing means no frame was
    // drawn.
    juce::Image out (juce::Image::ARGB, frameSize, frameSize, true);
    {
        juce::Graphics g (out);
        // The position and both angles are passed as 0, so the different frames the tests expect
        // can only come from the slider's own value and range.
        laf.drawRotarySlider (g, 0, 0, frameSize, frameSize, 0.0f, 0.0f, 0.0f, slider);
    }

    const auto pixel = out.getPixelAt (frameSize / 2, frameSize / 2);
    return pixel.getAlpha() == 0 ? -1 : pixel.getRed();
}

struct FrameCase
{
    double value;
    int frame;
};

class FrameChoice : public ::testing::TestWithParam<FrameCase>
{
};

// With 180 frames over 0 .. 255 the frame is the value's share of the range times 179, truncated:
// 127.5 gives 0.5 × 179 = 89.5, so frame 89, and 1 gives about 0.70, so frame 0.
TEST_P (FrameChoice, FollowsTheValueLinearly)
{
    LookAndFeelSlider laf;
    laf.setFilmStrip (indexedStrip (180));
    EXPECT_EQ (drawnFrame (laf, GetParam().value), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P (Strip180,
                          FrameChoice,
                          ::testing::Values (FrameCase { 0.0, 0 },
                                             FrameCase { 1.0, 0 },
                                             FrameCase { 2.0, 1 },
                                             FrameCase { 127.5, 89 },
                                             FrameCase { 128.0, 89 },
                                             FrameCase { 254.0, 178 },
                                             FrameCase { 255.0, 179 }));

// Calls frameForValue directly: values past either end, ±infinity included, pin to frame 0 or 179,
// NaN gives 0, and the empty range 5 .. 5 gives 0 at its bound and 179 above it.
TEST (FrameChoice, StaysOnTheStripForValuesNoRangeHolds)
{
    struct Case
    {
        double value, minimum, maximum;
        int frame;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    for (const auto& c : { Case { 1.0e12, 0.0, 255.0, 179 },
                           Case { -1.0e12, 0.0, 255.0, 0 },
                           Case { 300.0, 0.0, 255.0, 179 },
                           Case { -1.0, 0.0, 255.0, 0 },
                           Case { inf, 0.0, 255.0, 179 },
                           Case { -inf, 0.0, 255.0, 0 },
                           Case { nan, 0.0, 255.0, 0 },
                           Case { 5.0, 5.0, 5.0, 0 },
                           Case { 6.0, 5.0, 5.0, 179 } })
        EXPECT_EQ (LookAndFeelSlider::frameForValue (c.value, c.minimum, c.maximum, 180), c.frame)
            << c.value << " in " << c.minimum << " .. " << c.maximum;
}

TEST (FilmStrip, FrameCountIsTheWholePartOfHeightOverWidth)
{
    LookAndFeelSlider laf;
    // 723 rows over a width of 4 is 180.75, so 180 frames, and the 3 rows left over are never
    // drawn.
    laf.setFilmStrip (indexedStrip (180, 3));
    EXPECT_EQ (laf.getNumFrames(), 180);
    EXPECT_EQ (laf.getFrameWidth(), frameSize);
    EXPECT_EQ (laf.getFrameHeight(), frameSize);
    EXPECT_EQ (drawnFrame (laf, 255.0), 179);
}

TEST (FilmStrip, NothingIsDrawnWithoutUsableStrip)
{
    LookAndFeelSlider laf;
    EXPECT_EQ (drawnFrame (laf, 100.0), -1);

    laf.setFilmStrip (juce::Image (juce::Image::ARGB, 8, 4, true)); // shorter than wide: 0 frames
    EXPECT_EQ (laf.getNumFrames(), 0);
    EXPECT_EQ (drawnFrame (laf, 100.0), -1);

    // An empty image set after a usable strip drops the count back to 0 rather than keeping the
    // old strip.
    laf.setFilmStrip (indexedStrip (10));
    laf.setFilmStrip (juce::Image());
    EXPECT_EQ (laf.getNumFrames(), 0);
    EXPECT_EQ (drawnFrame (laf, 100.0), -1);
}
} // namespace
