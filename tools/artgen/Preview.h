#pragma once

#include "tools/artgen/Artwork.h"

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** Proof sheets for looking at the pictures the way the editor shows them: the front plate put
    together at 1x (plate stretched into its place, knobs at assorted values, switches lit and
    unlit, meter frame, needle, menu key, an address), and a contact sheet of knob frames. */
class Preview
{
public:
    /** [any] The plate as the editor lays it out at 1x, with the needle at the unit's value. */
    static juce::Image assembledPlate (const Artwork& artwork, float needleValue);

    /** [any] Every 12th knob frame and the last, side by side on the panel colour. */
    static juce::Image knobSheet (const Artwork& artwork);

private:
    Preview() = delete;
};
} // namespace ORV::art
