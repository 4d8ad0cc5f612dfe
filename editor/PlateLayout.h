#pragma once

#include <juce_graphics/juce_graphics.h>

/** Where the parts of the front plate sit, in pixels of the editor's native 2465 x 450 plane.

    This is the one record of that layout: the editor places its children at these rectangles, and
    the picture generator (tools/artgen) draws the front-plate picture, the meter frame and its
    proof sheets to the same ones, so that the scale printed on the meter face lies under the
    needle and the busy artwork stays clear of the banner and the address. A part moves on screen
    and in the pictures together; redraw the pictures after a change here.

    The knobs and switches are not here: their rectangles are those of the parameter descriptors
    (core/ParameterLayout.h), which both read as well.

    All functions are pure and may be called on any thread.
*/
namespace ORV::PlateLayout
{
/** The editor's native size; the wrapper scales the whole plate from it. */
constexpr int nativeWidth = 2465, nativeHeight = 450;

/** The front-panel picture, stretched into this rectangle of a plate of the given size: below the
    preset bar's strip, 0.9 of the plate's height (computed in single precision and truncated: 405
    at the native size, so it reaches 5 pixels past the plate's bottom edge). */
inline juce::Rectangle<int> frontPictureBounds (int plateWidth, int plateHeight)
{
    return { 0, 50, plateWidth, static_cast<int> (static_cast<float> (plateHeight) * 0.9f) };
}

/** The preset bar's strip along the top, right of the menu button. */
inline juce::Rectangle<int> presetBarBounds() { return { 80, 0, 2385, 50 }; }

/** The menu button, left of the preset bar. */
inline juce::Rectangle<int> menuButtonBounds() { return { 15, 8, 52, 37 }; }

/** The meter frame: the bezel picture is stretched into it (709 x 709 into 288 x 298). Its top
    edge reaches into the preset bar's strip. */
inline juce::Rectangle<int> meterFrameBounds() { return { 1746, 28, 288, 298 }; }

/** The gain-reduction needle; it pivots below this rectangle's bottom edge, see
    MeterNeedle::pivotFor. */
inline juce::Rectangle<int> needleBounds() { return { 1797, 89, 188, 96 }; }

/** The "Searching for device…" banner across a plate of the given width, just below the preset
    bar. */
inline juce::Rectangle<int> searchingBannerBounds (int plateWidth) { return { 0, 50, plateWidth, 80 }; }

/** The selected unit's address, right of the meter. */
inline juce::Rectangle<int> addressLabelBounds() { return { 2044, 55, 401, 40 }; }
} // namespace ORV::PlateLayout
