#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ORV::art
{
/** The gain-reduction scale printed on the meter face: which decibel values get a mark, and the
    needle angle of each. The angle is the needle's own mapping (the same single-precision steps
    the editor's needle takes from the unit's 0..255 value), so a printed mark sits where the
    needle points for that value. */
class MeterScale
{
public:
    struct Mark
    {
        float decibels;
        bool major; // major marks are longer and carry a number
    };

    /** [any] The needle angle in radians, clockwise from straight up, for a gain reduction in dB
        (0..20; outside values are clamped like the needle clamps the unit's value). */
    static float angleForDecibels (float decibels);

    /** [any] The needle angle for the unit's value 0..255, exactly as the needle computes it. */
    static float angleForUnitValue (float value);

    /** [any] Every printed mark from 0 to 20 dB, in rising order. */
    static std::vector<Mark> marks();

private:
    MeterScale() = delete;
};
} // namespace ORV::art
