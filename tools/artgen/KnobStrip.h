#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** The knob film strip (Potiv2.png, 250 x 45000): 180 frames of 250 x 250 stacked from top to
    bottom, frame 0 at the knob's minimum. The knob (black skirt and knurled body, spun aluminium
    cap) keeps its lighting while its pointer, index line and knurl turn clockwise through 270
    degrees. Each frame is drawn for the knob's 194 x 179 rectangle, into which the editor stretches
    it, so the knob is round on screen. */
class KnobStrip
{
public:
    KnobStrip();

    /** [any] The whole strip. */
    juce::Image render() const;

    /** [any] One 250 x 250 frame, 0 .. 179. */
    juce::Image renderFrame (int frame) const;

private:
    void paintTurningParts (juce::Graphics& g, float angle) const;
    void paintFrameInto (juce::Image& target, int top, int frame) const;

    juce::Image under; // what does not turn and lies below what does

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobStrip)
};
} // namespace ORV::art
