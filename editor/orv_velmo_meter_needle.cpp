/*
 * Maps the unit's gain-reduction values to needle angles through VelmoMeterScale's printed-scale
 * mapping.
 */
#include "editor/orv_velmo_meter_needle.h"

#include "editor/VelmoMeterScale.h"

namespace ORV
{
VelmoMeterNeedle::~VelmoMeterNeedle() = default;

float VelmoMeterNeedle::valueToAngle (float v) const
{
    return VelmoMeterScale::angleForValue (v);
}
} // namespace ORV
