#include "tools/artgen/MeterScale.h"

#include <juce_core/juce_core.h>

namespace ORV::art
{
namespace
{
// The needle's segment bounds, widths, fractions and offsets, as single-precision constants.
constexpr float b1 = 2.59f, b2 = 4.95f, b3 = 7.92f, b4 = 12.63f;
constexpr float w2 = b2 - b1, w3 = b3 - b2, w4 = b4 - b3, w5 = 20.0f - b4;
constexpr float f1 = 0.198f, f2 = 0.166f, f3 = 0.16f, f4 = 0.17f, f5 = 0.306f;
constexpr float o3 = 0.364f, o4 = 0.524f, o5 = 0.694f;
constexpr float halfPi = 1.5707963705062866f;
constexpr float offset = -0.422f * halfPi;

float positionForDecibels (float d)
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
} // namespace

float MeterScale::angleForUnitValue (float value)
{
    const auto d = value < 0.0f ? 0.0f : 0.0f + ((255.0f < value ? 255.0f : value) * 20.0f) / 255.0f;
    return positionForDecibels (d) * halfPi + offset;
}

float MeterScale::angleForDecibels (float decibels)
{
    return positionForDecibels (juce::jlimit (0.0f, 20.0f, decibels)) * halfPi + offset;
}

std::vector<MeterScale::Mark> MeterScale::marks()
{
    // Every dB up to 10, then every 2 dB up to 20 (the scale gets tighter above 8 dB); numbers where
    // they have room.
    std::vector<Mark> result;

    for (int d = 0; d <= 10; ++d)
        result.push_back ({ (float) d, d % 2 == 0 });

    for (int d = 12; d <= 20; d += 2)
        result.push_back ({ (float) d, d == 14 || d == 20 });

    return result;
}
} // namespace ORV::art
