#include "tools/artgen/MeterScale.h"

namespace ORV::art
{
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
