#pragma once

#include "editor/PlateLayout.h"
#include "editor/orv_meter_needle.h"

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** Where the pictures end up on the editor's 2465 x 450 plane, and the shapes several pictures
    share. Every painter draws in the coordinates the picture has on screen at 1x ("screen space")
    and maps them into its pixels with the transforms here, so that a picture the editor stretches
    (the front plate into 2465 x 405, a 250 x 250 knob frame into 194 x 179, the 709 x 709 meter
    frame into 288 x 298, ...) still shows round knobs and upright lettering.

    The rectangles the editor places its parts at, and the needle's pivot and length, are the
    editor's own (editor/PlateLayout.h, MeterNeedle); this file only adds what the pictures alone
    need. */
namespace plate
{
/** The editor's native size. */
constexpr int editorWidth = PlateLayout::nativeWidth, editorHeight = PlateLayout::nativeHeight;

/** The front-plate picture's pixel size: the editor's native size. */
constexpr int pictureWidth = editorWidth, pictureHeight = editorHeight;

/** Where the editor shows the front-plate picture (stretched into 2465 x 405). */
inline juce::Rectangle<float> pictureShownBounds() { return PlateLayout::frontPictureBounds (editorWidth, editorHeight).toFloat(); }

/** Editor coordinates -> front-plate picture pixels. */
inline juce::AffineTransform editorToPicture()
{
    const auto shown = pictureShownBounds();
    return juce::AffineTransform::translation (-shown.getX(), -shown.getY())
        .scaled ((float) pictureWidth / shown.getWidth(), (float) pictureHeight / shown.getHeight());
}

/** The meter frame component (the bezel picture is stretched into it). */
inline juce::Rectangle<float> meterFrameBounds() { return PlateLayout::meterFrameBounds().toFloat(); }

/** The needle component, its pivot below the component and its length, as the needle draws
    itself. */
inline juce::Rectangle<float> needleBounds() { return PlateLayout::needleBounds().toFloat(); }
inline juce::Point<float> needlePivot() { return MeterNeedle::pivotFor (needleBounds()); }
inline float needleLength() { return MeterNeedle::lengthFor (needleBounds()); }

/** The bezel's outline and its open window, in editor coordinates. The bezel stays below the
    preset bar's strip (y < 50). */
inline juce::Rectangle<float> bezelOutline() { return { 1753.0f, 55.0f, 274.0f, 204.0f }; }
inline juce::Rectangle<float> meterWindow() { return { 1772.0f, 74.0f, 236.0f, 152.0f }; }
constexpr float bezelCorner = 14.0f, windowCorner = 6.0f;

/** The zero-adjust screw on the bezel below the window. */
inline juce::Point<float> zeroScrew() { return { 1890.0f, 242.5f }; }

/** The lower part of the meter face that hides the needle's root: it starts exactly where the
    needle component ends, so the needle disappears under it at every angle. */
inline float meterHoodTop() { return needleBounds().getBottom(); }

/** Radii of the printed meter scale around the needle's pivot (editor pixels). */
constexpr float meterArcRadius = 84.0f, meterMajorTickEnd = 94.0f, meterMinorTickEnd = 90.0f, meterNumberRadius = 101.5f;

/** The address label (kept free of busy artwork). */
inline juce::Rectangle<float> addressLabelBounds() { return PlateLayout::addressLabelBounds().toFloat(); }

/** Knob travel on screen: clockwise from straight up, frame 0 to the last frame. */
constexpr float knobStartAngle = -0.75f * juce::MathConstants<float>::pi;
constexpr float knobEndAngle = 0.75f * juce::MathConstants<float>::pi;

/** Knob shape radii in the knob rectangle's screen pixels (a 194 x 179 rectangle). */
constexpr float knobSkirtRadius = 55.0f, knobBodyRadius = 44.0f, knobCapRadius = 33.0f;

/** Printed knob scale radii around a knob's centre. */
constexpr float knobTickInner = 60.0f, knobMinorTickOuter = 64.5f, knobMajorTickOuter = 68.0f, knobNumberRadius = 77.0f;

/** Knob frame: 250 x 250 pixels, drawn stretched into the knob's 194 x 179 rectangle. */
constexpr int knobFrameSize = 250, knobFrames = 180;
constexpr float knobScreenWidth = 194.0f, knobScreenHeight = 179.0f;

inline juce::AffineTransform knobScreenToFrame()
{
    return juce::AffineTransform::scale ((float) knobFrameSize / knobScreenWidth, (float) knobFrameSize / knobScreenHeight);
}

/** The pointer's screen angle for a frame (clockwise from straight up). */
inline float knobAngleForFrame (int frame)
{
    return knobStartAngle + (knobEndAngle - knobStartAngle) * (float) frame / (float) (knobFrames - 1);
}
} // namespace plate
} // namespace ORV::art
