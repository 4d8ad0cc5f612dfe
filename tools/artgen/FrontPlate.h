#pragma once

#include "tools/artgen/Lettering.h"

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** The front-panel picture (VelmoRCFront.png, 2465 x 450): a brushed anthracite rack panel with
    the control legends and knob scales printed around the control rectangles, rack ears, the meter's
    recess and face with its gain-reduction scale, and the product's lettering. */
class FrontPlate
{
public:
    /** [any] Paints the whole picture. */
    static juce::Image render (const Lettering& lettering);

private:
    FrontPlate() = delete;
};
} // namespace ORV::art
