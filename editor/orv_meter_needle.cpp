#include "editor/orv_meter_needle.h"

#include <cmath>

namespace ORV
{
MeterNeedle::MeterNeedle (juce::Colour c, float smoothingFactor, float lineThickness, int periodMs)
    : colour (c)
    , smoothing (smoothingFactor)
    , thickness (lineThickness)
{
    setInterceptsMouseClicks (false, false);
    startTimer (periodMs);
}

MeterNeedle::~MeterNeedle()
{
    stopTimer();
}

void MeterNeedle::timerCallback()
{
    const auto target = targetValue.load (std::memory_order_relaxed);
    const auto previous = currentValue;
    currentValue = (target - currentValue) * smoothing + currentValue;

    // A needle at rest draws the same picture again: skip that, it is most of the editor's idle cost.
    if (currentValue != previous)
        repaint();
}

void MeterNeedle::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto pivotX = w * 0.5f;
    const auto pivotY = h * 0.3f + h;
    const auto length = h * 1.13f;

    const auto angle = valueToAngle (currentValue);
    const auto tipX = std::sin (angle) * length + pivotX;
    const auto tipY = pivotY - std::cos (angle) * length;

    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path needle;
    needle.startNewSubPath (pivotX, pivotY);
    needle.lineTo (tipX, tipY);
    g.setColour (colour);
    g.setOpacity (0.9f);
    g.strokePath (needle, stroke);

    juce::Path shadow;
    shadow.startNewSubPath (pivotX + 1.0f, pivotY + 1.0f);
    shadow.lineTo (tipX + 1.0f, tipY + 1.0f);
    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (shadow, juce::PathStrokeType (thickness * 0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace ORV
