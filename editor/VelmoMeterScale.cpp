#include "editor/VelmoMeterScale.h"

namespace ORV
{
namespace
{
// The meter's scale: bounds of its five segments in dB and the share of the sweep each one takes.
constexpr float b1 = 2.59f, b2 = 4.95f, b3 = 7.92f, b4 = 12.63f;
constexpr float w2 = b2 - b1, w3 = b3 - b2, w4 = b4 - b3, w5 = 20.0f - b4;
constexpr float f1 = 0.198f, f2 = 0.166f, f3 = 0.16f, f4 = 0.17f, f5 = 0.306f;
constexpr float o3 = 0.364f, o4 = 0.524f, o5 = 0.694f;
constexpr float halfPi = 1.5707963705062866f;
constexpr float offset = -0.6628760695457458f;

float angleForPosition (float p)
{
    return p * halfPi + offset;
}

// The unit's 0 .. 255 as 0 .. 20 dB. For values inside the range the result already lies in
// 0 .. 20, so the clamp of angleForDecibels leaves it untouched.
float decibelsForValue (float v)
{
    return v < 0.0f ? 0.0f : 0.0f + ((255.0f < v ? 255.0f : v) * 20.0f) / 255.0f;
}
} // namespace

float VelmoMeterScale::angleForValue (float value)
{
    return angleForDecibels (decibelsForValue (value));
}

float VelmoMeterScale::angleForDecibels (float decibels)
{
    const auto d = decibels < 0.0f ? 0.0f : (20.0f < decibels ? 20.0f : decibels);
    return angleForPosition (scalePosition (d));
}

float VelmoMeterScale::scalePosition (float d)
{
    if (d <= b1)
        return (d / b1) * f1;
    if (d <= b2)
        return ((d + (-b1)) / w2) * f2 + f1;
    if (d <= b3)
        return ((d + (-b2)) / w3) * f3 + o3;
    if (d <= b4)
        return ((d + (-b3)) / w4) * f4 + o4;
    return ((d + (-b4)) / w5) * f5 + o5;
}
} // namespace ORV
