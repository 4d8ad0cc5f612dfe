#pragma once

#include "editor/orv_meter_needle.h"

namespace ORV
{
/** The gain-reduction needle of this unit: the unit's value 0 .. 255 means 0 .. 20 dB, placed on
    the meter's printed non-linear scale, a quarter turn from about -38 to +52 degrees (the
    mapping of VelmoMeterScale, which the printed scale is drawn with). */
class VelmoMeterNeedle : public MeterNeedle
{
public:
    using MeterNeedle::MeterNeedle;
    ~VelmoMeterNeedle() override;

    /** [any] The needle angle for the unit's gain-reduction value (values below 0 show 0 dB,
        above 255 show 20 dB): VelmoMeterScale::angleForValue. */
    float valueToAngle (float value) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoMeterNeedle)
};
} // namespace ORV
