#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace ORV
{
/** A meter needle: a straight line with a soft shadow from a pivot below the component's bottom
    edge, moving on a timer a fixed fraction of the way towards its target value per tick. Which
    angle a value means is the subclass's. The needle takes no mouse clicks.

    Threading: the component, its timer and painting belong to the message thread. targetValue is
    atomic, so the front plate may set it from whichever thread changes the state tree.
*/
class MeterNeedle : public juce::Component
    , public juce::Timer
{
public:
    /** [message] Starts the timer at once; the needle starts at 0 and moves towards 1 until a
        target is set. */
    MeterNeedle (juce::Colour colour, float smoothing, float thickness, int periodMs);
    ~MeterNeedle() override;

    /** [message] Moves currentValue the smoothing fraction of the way to targetValue and repaints
        when that moved the needle. */
    void timerCallback() override;

    /** [message] Draws the needle at currentValue's angle, then its shadow. */
    void paint (juce::Graphics& g) override;

    /** [any] The needle angle in radians for a value, clockwise from straight up. */
    virtual float valueToAngle (float value) const = 0;

    /** [message] The value the needle shows now. */
    float getCurrentValue() const noexcept { return currentValue; }

    /** The value the needle moves towards; written on any thread. */
    std::atomic<float> targetValue { 1.0f };

private:
    juce::Colour colour;
    float currentValue = 0.0f;
    float smoothing;
    float thickness;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterNeedle)
};
} // namespace ORV
