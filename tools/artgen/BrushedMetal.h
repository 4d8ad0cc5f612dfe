#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** Metal finishes made from seeded noise: the same seed gives the same pixels on every machine. */
class BrushedMetal
{
public:
    struct Finish
    {
        juce::Colour base;
        float rowVariation = 0.05f; // brightness spread between brushing lines
        float streaks = 0.06f; // long streaks along a line
        float grain = 0.015f; // per-pixel grain
        int streakLength = 48; // pixels a streak runs along the line
        juce::int64 seed = 1;
    };

    /** [any] A horizontally brushed sheet of the given size (opaque RGB). */
    static juce::Image horizontal (int width, int height, const Finish& finish);

    /** [any] A spun (lathe-turned) finish: concentric rings around a centre given in image pixels
        (opaque ARGB; the caller clips it to its disc). */
    static juce::Image spun (int width, int height, juce::Point<float> centre, const Finish& finish);

private:
    BrushedMetal() = delete;
};
} // namespace ORV::art
