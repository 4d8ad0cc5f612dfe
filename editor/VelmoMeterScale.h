#pragma once

namespace ORV
{
/** The gain-reduction scale of this unit's meter: where on the meter face a gain reduction lies,
    as the angle of the needle that points at it. The unit reports 0 .. 255 for 0 .. 20 dB; the
    printed scale is not linear in dB, it is made of five straight segments, and spans a quarter
    turn from about -38 to +52 degrees.

    This is the one definition of that mapping: the editor's needle (VelmoMeterNeedle) takes its
    angles from here, and the picture generator prints the scale's marks at the angles it gives,
    so a mark lies where the needle points for its value. It needs no framework and no component.

    Angles are in radians, clockwise from straight up. All arithmetic is single precision.
    All functions are pure and may be called on any thread.
*/
class VelmoMeterScale
{
public:
    /** [any] The needle's angle for the unit's gain-reduction value: values below 0 show 0 dB,
        values above 255 show 20 dB. */
    static float angleForValue (float value);

    /** [any] The needle's angle for a gain reduction in dB (clamped to 0 .. 20). For a whole
        number of dB it equals angleForValue of the matching unit value exactly. */
    static float angleForDecibels (float decibels);

    /** [any] The position 0 .. 1 along the scale of a gain reduction in dB (0 .. 20, not
        clamped); the five segments meet at 2.59, 4.95, 7.92 and 12.63 dB. */
    static float scalePosition (float decibels);

private:
    VelmoMeterScale() = delete;
};
} // namespace ORV
