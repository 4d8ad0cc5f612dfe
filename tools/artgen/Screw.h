#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** A pan-head screw seen from the front, lit from the top left. */
class Screw
{
public:
    /** [any] Draws a screw head of the given radius with its slot at the given angle (radians,
        clockwise from straight up); cross adds a second slot at right angles. */
    static void paint (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle, bool cross);

private:
    Screw() = delete;
};
} // namespace ORV::art
