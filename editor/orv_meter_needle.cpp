/*
 * Draws a meter needle that eases towards a target value on a timer. setTargetValue stores the
 * target from any thread and gets the timer running again on the message thread, either directly
 * or through the async updater. Each timerCallback moves currentValue a fixed fraction of the
 * remaining distance, then either repaints or stops the timer. paint turns currentValue into an
 * angle through the subclass's valueToAngle and strokes a line from a pivot below the component,
 * plus an offset shadow.
 */
#include "editor/orv_meter_needle.h"

#include <cmath>

namespace ORV
{
MeterNeedle::MeterNeedle (juce::Colour c, float smoothingFactor, float lineThickness, int tickPeriodMs)
    : periodMs (tickPeriodMs)
    , colour (c)
    , smoothing (smoothingFactor)
    , thickness (lineThickness)
{
    // Clicks pass through the needle to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
    startTimer (periodMs);
}

MeterNeedle::~MeterNeedle()
{
    // Cancelling first means no queued handleAsyncUpdate can start the timer again while the
    // object is being destroyed.
    cancelPendingUpdate();
    stopTimer();
}

void MeterNeedle::setTargetValue (float value)
{
    targetValue.store (value, std::memory_order_relaxed);

    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void MeterNeedle::handleAsyncUpdate()
{
    if (! isTimerRunning())
        startTimer (periodMs);
}

void MeterNeedle::timerCallback()
{
    const auto target = targetValue.load (std::memory_order_relaxed);
    const auto previous = currentValue;
    // Each tick covers the smoothing fraction of what is left. With smoothing 0.2, a current value
    // of 0 and a target of 1, the value goes to 0.2, then 0.36, then 0.488.
    currentValue = (target - currentValue) * smoothing + currentValue;

    // Close to the target the step rounds away and the needle stays put, even short of the exact
    // value: it is at rest, so neither draw the same picture again nor keep waking the message
    // thread. A new target starts the timer again.
    if (currentValue != previous)
        repaint();
    else
        stopTimer();
}

juce::Point<float> MeterNeedle::pivotFor (juce::Rectangle<float> area)
{
    // For an area at y 0 that is 200 wide and 100 high, the pivot is at (100, 130).
    return { area.getX() + area.getWidth() * 0.5f, area.getY() + area.getHeight() * 0.3f + area.getHeight() };
}

float MeterNeedle::lengthFor (juce::Rectangle<float> area)
{
    // For a height of 100 the length is 113, so with the pivot at y 130 an upright needle ends at
    // y 17.
    return area.getHeight() * 1.13f;
}

void MeterNeedle::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    const auto pivot = pivotFor (area);
    const auto length = lengthFor (area);

    const auto angle = valueToAngle (currentValue);
    // Angle 0 points straight up, and growing angles turn clockwise: sin moves the tip right, and
    // cos is subtracted because screen y grows downwards.
    const auto tipX = std::sin (angle) * length + pivot.x;
    const auto tipY = pivot.y - std::cos (angle) * length;

    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path needle;
    needle.startNewSubPath (pivot.x, pivot.y);
    needle.lineTo (tipX, tipY);
    g.setColour (colour);
    g.setOpacity (0.9f);
    g.strokePath (needle, stroke);

    juce::Path shadow;
    shadow.startNewSubPath (pivot.x + 1.0f, pivot.y + 1.0f);
    shadow.lineTo (tipX + 1.0f, tipY + 1.0f);
    // setColour replaces the fill, so the 0.9 opacity set for the needle does not carry over to
    // the translucent shadow.
    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (shadow, juce::PathStrokeType (thickness * 0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace ORV
