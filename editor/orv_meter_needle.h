#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace ORV
{
/** A meter needle: a straight line with a soft shadow from a pivot below the component's bottom
    edge, moving on a timer a fixed fraction of the way towards its target value per tick. Which
    angle a value means is the subclass's. The needle takes no mouse clicks.

    The timer runs only while the needle moves: a tick that leaves the needle where it was stops
    it, and a new target starts it again. A needle at rest costs no wake-ups.

    Threading: the component, its timer and painting belong to the message thread. The target is
    atomic, so the front plate may set it from whichever thread changes the state tree; set off
    the message thread, it restarts the timer through an asynchronous update.
*/
class MeterNeedle : public juce::Component
    , public juce::Timer
    , private juce::AsyncUpdater
{
public:
    /** [message] Starts the timer at once; the needle starts at 0 and moves towards 1 until a
        target is set. */
    MeterNeedle (juce::Colour colour, float smoothing, float thickness, int periodMs);
    ~MeterNeedle() override;

    /** [any] Sets the value the needle moves towards and, when the needle was at rest, starts
        its timer again (at once on the message thread, else through the message queue). */
    void setTargetValue (float value);

    /** [any] The value the needle moves towards. */
    float getTargetValue() const noexcept { return targetValue.load (std::memory_order_relaxed); }

    /** [message] Moves currentValue the smoothing fraction of the way to the target, repaints
        when that moved the needle and stops the timer when it did not. */
    void timerCallback() override;

    /** [message] Draws the needle at currentValue's angle, then its shadow. */
    void paint (juce::Graphics& g) override;

    /** [any] The needle angle in radians for a value, clockwise from straight up. */
    virtual float valueToAngle (float value) const = 0;

    /** [any] The pivot of a needle drawn in the given area: centred, 0.3 of the area's height
        below its bottom edge, so only the upper part of the needle shows. paint() uses it with
        the local bounds; the printed scale is centred on it. */
    static juce::Point<float> pivotFor (juce::Rectangle<float> area);

    /** [any] The length of a needle drawn in the given area: 1.13 of its height. */
    static float lengthFor (juce::Rectangle<float> area);

    /** [message] The value the needle shows now. */
    float getCurrentValue() const noexcept { return currentValue; }

private:
    void handleAsyncUpdate() override;

    std::atomic<float> targetValue { 1.0f };
    const int periodMs;
    juce::Colour colour;
    float currentValue = 0.0f;
    float smoothing;
    float thickness;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterNeedle)
};
} // namespace ORV
