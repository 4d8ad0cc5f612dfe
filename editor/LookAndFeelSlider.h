#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a rotary slider as one frame of a vertical film strip: square frames stacked from top
    (the slider's minimum) to bottom (its maximum). One instance serves every knob of the front
    plate and must outlive them. */
class LookAndFeelSlider : public juce::LookAndFeel_V4
{
public:
    /** [message] An empty strip: nothing is drawn until setFilmStrip hands one over. */
    LookAndFeelSlider();
    ~LookAndFeelSlider() override;

    /** [message] Keeps the strip (sharing its pixels). The frame count is the strip's height
        divided by its width; the frame sizes keep their old values when that count is 0. An
        invalid strip leaves 0 frames. */
    void setFilmStrip (const juce::Image& strip);

    /** [message] Draws the frame that the slider's value selects, linear in the value, scaled into
        the slider's whole area. */
    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** [any] The frame drawn for a value of a slider with the given range and frame count, from 0
        to numFrames - 1: a value beyond either end of the range gives the frame of that end, a
        value that is no number the first frame. In a range of no width, a value above it gives
        the last frame and any other value the first. */
    static int frameForValue (double value, double minimum, double maximum, int numFrames);

    int getNumFrames() const noexcept { return numFrames; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }

private:
    juce::Image filmStrip;
    int numFrames = 0;
    int frameWidth = 0;
    int frameHeight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeelSlider)
};
