#pragma once

#include <vector>

namespace ORV::art
{
/** The gain-reduction scale printed on the meter face: which decibel values get a mark. Where a
    mark goes is the needle's own mapping (VelmoMeterScale::angleForDecibels), so a printed mark
    sits where the editor's needle points for that value. */
class MeterScale
{
public:
    struct Mark
    {
        float decibels;
        bool major; // major marks are longer and carry a number
    };

    /** [any] Every printed mark from 0 to 20 dB, in rising order. */
    static std::vector<Mark> marks();

private:
    MeterScale() = delete;
};
} // namespace ORV::art
