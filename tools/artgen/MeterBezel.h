#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** The meter frame (RahmenVelmo.png, 709 x 709): a dark bezel with an open window and a zero-adjust
    screw below it, transparent around it; the editor stretches it into 288 x 298. */
class MeterBezel
{
public:
    /** [any] Paints the whole picture. */
    static juce::Image render();

private:
    MeterBezel() = delete;
};
} // namespace ORV::art
