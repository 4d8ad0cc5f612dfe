#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** Illuminated push buttons: KnobOn.png / KnobOff.png (236 x 236, a square amber lens in a dark
    bezel, lit and unlit; shown at 80 x 80) and OnKnob.png / OffKnob.png (150 x 150, a small round
    green lamp button, lit and unlit). */
class PushButton
{
public:
    /** [any] The square switch cap, 236 x 236. */
    static juce::Image renderSquare (bool lit);

    /** [any] The small round lamp button, 150 x 150. */
    static juce::Image renderRound (bool lit);

private:
    PushButton() = delete;
};
} // namespace ORV::art
