#include "editor/LookAndFeelSlider.h"

LookAndFeelSlider::LookAndFeelSlider() = default;
LookAndFeelSlider::~LookAndFeelSlider() = default;

void LookAndFeelSlider::setFilmStrip (const juce::Image& strip)
{
    filmStrip = strip;

    if (! strip.isValid())
    {
        filmStrip = {};
        numFrames = 0;
        return;
    }

    numFrames = strip.getHeight() / strip.getWidth();

    if (numFrames > 0)
    {
        frameWidth = strip.getWidth();
        frameHeight = strip.getHeight() / numFrames;
    }
}

int LookAndFeelSlider::frameForValue (double value, double minimum, double maximum, int frames)
{
    // Single precision throughout, as the frame table of the artwork was made.
    const auto v = static_cast<float> (value);
    const auto lo = static_cast<float> (minimum);
    const auto hi = static_cast<float> (maximum);
    auto proportion = (v - lo) / (hi - lo);

    // Outside the range, a range of no width or a value that is no number: the nearest end of the
    // strip, never a conversion of a float that no int can hold.
    if (! (proportion >= 0.0f))
        proportion = 0.0f;
    else if (proportion > 1.0f)
        proportion = 1.0f;

    return static_cast<int> (static_cast<float> (frames - 1) * proportion);
}

void LookAndFeelSlider::drawRotarySlider (juce::Graphics& g,
                                          int,
                                          int,
                                          int width,
                                          int height,
                                          float,
                                          float,
                                          float,
                                          juce::Slider& slider)
{
    if (! filmStrip.isValid() || numFrames <= 0)
        return;

    const auto frame = frameForValue (slider.getValue(), slider.getMinimum(), slider.getMaximum(), numFrames);

    g.drawImage (filmStrip, 0, 0, width, height, 0, frame * frameHeight, frameWidth, frameHeight, false);
}
