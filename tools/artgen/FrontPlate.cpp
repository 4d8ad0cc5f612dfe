/*
 * Renders the front plate picture by painting in layers, each over the ones before. First a
 * brushed panel with light gradients is painted in picture pixels. Then the editor-to-picture
 * transform is added, so the rack ears, each knob's printed scale and each button's seat are drawn
 * in editor coordinates, taken from the parameter layout's descriptors. The meter face follows,
 * with every arc, band and mark angle from VelmoMeterScale::angleForDecibels, so the printed scale
 * follows the same mapping the needle uses, and the wordmark comes last.
 */
#include "tools/artgen/FrontPlate.h"

#include "core/ParameterLayout.h"
#include "editor/VelmoMeterScale.h"
#include "tools/artgen/BrushedMetal.h"
#include "tools/artgen/MeterScale.h"
#include "tools/artgen/PlateGeometry.h"
#include "tools/artgen/Screw.h"

#include <cmath>

namespace ORV::art
{
namespace
{
const juce::Colour panelColour (0xff3a3d42);
const juce::Colour ink (0xffebe6d9); // printed legends
const juce::Colour softInk (0xffb9b5aa); // scale numbers
const juce::Colour meterInk (0xfff3e7c9); // meter scale on the dark face
const juce::Colour meterFace (0xff15130f); // meter face

// The angle is in radians, clockwise from straight up: x uses sin and y subtracts cos because
// screen y grows downward, so 0 is directly above the centre and pi/2 is to its right.
juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius };
}

void paintPanel (juce::Graphics& g)
{
    BrushedMetal::Finish finish;
    finish.base = panelColour;
    finish.rowVariation = 0.045f;
    finish.streaks = 0.05f;
    finish.grain = 0.02f;
    finish.streakLength = 60;
    // With a fixed seed, every run paints an identical panel texture.
    finish.seed = 0x5e1f0a;
    // The texture is drawn before the transform is added, so it fills the picture pixel for pixel.
    g.drawImageAt (BrushedMetal::horizontal (plate::pictureWidth, plate::pictureHeight, finish), 0, 0);

    // Soft light from above, falling off towards the bottom and the ends of the rack.
    const auto w = (float) plate::pictureWidth, h = (float) plate::pictureHeight;
    // A vertical gradient over the whole plate runs from a faint white at the top to a darker
    // bottom.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.07f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.18f), 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, w, h);

    // The ends are dark and the gradient is clear from 6% to 94% of the width, so only the outer
    // strips darken: about 148 pixels at each end of a 2465-pixel plate.
    juce::ColourGradient ends (juce::Colours::black.withAlpha (0.22f), 0.0f, 0.0f, juce::Colours::black.withAlpha (0.22f), w, 0.0f, false);
    ends.addColour (0.06, juce::Colours::transparentBlack);
    ends.addColour (0.94, juce::Colours::transparentBlack);
    g.setGradientFill (ends);
    g.fillRect (0.0f, 0.0f, w, h);

    // Chamfered top edge.
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    // A 1.5-pixel highlight with a 1-pixel shadow under it reads as a bevelled edge.
    g.fillRect (0.0f, 0.0f, w, 1.5f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRect (0.0f, 1.5f, w, 1.0f);
}

// Rack ears: an oblong slot with a screw in it at each end.
void paintRackEars (juce::Graphics& g)
{
    // These are editor coordinates because render adds the transform before calling; two x and two
    // y values give four slots, 38 in from each end.
    for (const auto x : { 38.0f, (float) plate::editorWidth - 38.0f })
    {
        for (const auto y : { 140.0f, 380.0f })
        {
            // A corner radius of 8.5, half the 17-pixel height, rounds the slot's ends fully.
            const auto slot = juce::Rectangle<float> (40.0f, 17.0f).withCentre ({ x, y });
            g.setColour (juce::Colour (0xff0c0c0d));
            g.fillRoundedRectangle (slot, 8.5f);
            // The gradient fades from dark at the slot's top to clear 6 pixels down, which reads
            // as an inner shadow.
            g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.8f), 0.0f, slot.getY(), juce::Colours::transparentBlack, 0.0f, slot.getY() + 6.0f, false));
            g.fillRoundedRectangle (slot, 8.5f);
            g.setColour (juce::Colours::white.withAlpha (0.18f));
            g.drawRoundedRectangle (slot.expanded (0.8f), 9.3f, 1.0f);
            Screw::paint (g, { x - 6.0f, y }, 12.5f, 0.35f, true);
        }
    }
}

void paintKnobScale (juce::Graphics& g, const Lettering& lettering, juce::Rectangle<float> rect, const juce::String& legend)
{
    const auto centre = rect.getCentre();

    // The knob's seat: a faint darker ring the knob stands on.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.28f), centre, juce::Colours::transparentBlack, centre.translated (plate::knobSkirtRadius + 6.0f, 0.0f), true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * (plate::knobSkirtRadius + 6.0f), 2.0f * (plate::knobSkirtRadius + 6.0f)).withCentre (centre));

    // There are 21 ticks from the start angle to the end angle; even steps are major and carry the
    // number i/2, so step 10 prints 5 at the middle of the travel.
    constexpr int steps = 20; // 0 .. 10 in halves
    for (int i = 0; i <= steps; ++i)
    {
        // The angle is interpolated linearly across the travel, which spaces the ticks evenly.
        const auto angle = plate::knobStartAngle + (plate::knobEndAngle - plate::knobStartAngle) * (float) i / (float) steps;
        const auto major = i % 2 == 0;
        g.setColour (major ? ink : ink.withAlpha (0.75f));
        g.drawLine ({ onCircle (centre, plate::knobTickInner, angle), onCircle (centre, major ? plate::knobMajorTickOuter : plate::knobMinorTickOuter, angle) }, major ? 1.8f : 1.1f);

        if (major)
        {
            g.setColour (softInk);
            Lettering::fill (g, lettering.centred (juce::String (i / 2), 11.0f, onCircle (centre, plate::knobNumberRadius, angle)), 0.15f);
        }
    }

    g.setColour (ink);
    // The legend is centred 17 pixels above the bottom of the knob's rectangle.
    Lettering::fill (g, lettering.centred (legend, 14.0f, { centre.x, rect.getBottom() - 17.0f }, 0.5f), 0.35f);
}

void paintSwitchSeat (juce::Graphics& g, const Lettering& lettering, juce::Rectangle<float> rect, const juce::String& legend)
{
    const auto centre = rect.getCentre();
    // The radial shadow fades out 46 pixels from the centre, over the rectangle grown by 6; the
    // legend goes 15 below the rectangle.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.35f), centre, juce::Colours::transparentBlack, centre.translated (46.0f, 0.0f), true));
    g.fillEllipse (rect.expanded (6.0f));
    g.setColour (ink);
    Lettering::fill (g, lettering.centred (legend, 14.0f, { centre.x, rect.getBottom() + 15.0f }, 0.5f), 0.35f);
}

void paintMeter (juce::Graphics& g, const Lettering& lettering)
{
    // The recess the bezel sits in (seen through a dimmed bezel), then the face in the window.
    g.setColour (juce::Colour (0xff111214));
    // The recess is filled first, and the window's face is painted over it afterwards.
    g.fillRoundedRectangle (plate::bezelOutline(), plate::bezelCorner);

    const auto window = plate::meterWindow();
    const auto pivot = plate::needlePivot();
    // The glow is centred 80 pixels above the pivot and fades to the face colour 150 pixels from
    // there.
    juce::ColourGradient glow (juce::Colour (0xff3a3226), pivot.translated (0.0f, -80.0f), meterFace, pivot.translated (0.0f, -80.0f + 150.0f), true);
    g.setGradientFill (glow);
    g.fillRect (window);

    // Arc and marks.
    const auto first = VelmoMeterScale::angleForDecibels (0.0f), last = VelmoMeterScale::angleForDecibels (20.0f);
    juce::Path arc;
    arc.addCentredArc (pivot.x, pivot.y, plate::meterArcRadius, plate::meterArcRadius, 0.0f, first, last, true);
    g.setColour (meterInk);
    g.strokePath (arc, juce::PathStrokeType (1.3f));

    // A red band inside the arc along the heavy end of the scale.
    juce::Path band;
    // The band sits 2.4 inside the arc and runs from 10 dB to 20 dB; butt caps end it exactly at
    // those angles.
    const auto bandRadius = plate::meterArcRadius - 2.4f;
    band.addCentredArc (pivot.x, pivot.y, bandRadius, bandRadius, 0.0f, VelmoMeterScale::angleForDecibels (10.0f), last, true);
    g.setColour (juce::Colour (0xffd2452f));
    g.strokePath (band, juce::PathStrokeType (3.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    for (const auto& mark : MeterScale::marks())
    {
        // Each mark uses the same angle mapping as the arc, so every tick lands where the scale
        // places its value.
        const auto angle = VelmoMeterScale::angleForDecibels (mark.decibels);
        g.setColour (meterInk);
        g.drawLine ({ onCircle (pivot, plate::meterArcRadius, angle), onCircle (pivot, mark.major ? plate::meterMajorTickEnd : plate::meterMinorTickEnd, angle) }, mark.major ? 1.6f : 1.0f);

        if (mark.major)
            Lettering::fill (g, lettering.centred (juce::String (juce::roundToInt (mark.decibels)), 10.0f, onCircle (pivot, plate::meterNumberRadius, angle)), 0.2f);
    }

    Lettering::fill (g, lettering.centred ("dB", 11.0f, pivot.translated (0.0f, -55.0f)), 0.2f);

    // The hood over the needle's root.
    const auto hood = window.withTop (plate::meterHoodTop());
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2c2d30), 0.0f, hood.getY(), juce::Colour (0xff141517), 0.0f, hood.getBottom(), false));
    g.fillRect (hood);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillRect (hood.withHeight (1.0f));
    g.setColour (softInk.withAlpha (0.8f));
    Lettering::fill (g, lettering.centred ("ORVANE", 8.5f, { hood.getCentreX(), hood.getCentreY() + 1.0f }, 2.0f), 0.1f);

    // The meter's legend on the panel below it.
    g.setColour (ink);
    Lettering::fill (g, lettering.centred ("GAIN REDUCTION", 14.0f, { pivot.x, plate::bezelOutline().getBottom() + 22.0f }, 1.5f), 0.35f);

    // Inner shadow of the window's edge.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.6f), 0.0f, window.getY(), juce::Colours::transparentBlack, 0.0f, window.getY() + 10.0f, false));
    g.fillRect (window.withHeight (10.0f));
}

void paintLettering (juce::Graphics& g, const Lettering& lettering)
{
    g.setColour (ink);
    // The wordmark, the company line and the rule between them share x = 2215 in editor
    // coordinates; the 260-wide rule starts at 2085, which centres it there too.
    Lettering::fill (g, lettering.centred ("VELMO", 64.0f, { 2215.0f, 300.0f }, 14.0f), 1.2f);
    g.setColour (softInk);
    Lettering::fill (g, lettering.centred ("ORVANE AUDIO", 15.0f, { 2215.0f, 350.0f }, 6.0f), 0.3f);

    g.setColour (ink.withAlpha (0.5f));
    g.fillRect (2085.0f, 328.0f, 260.0f, 1.2f);
}
} // namespace

juce::Image FrontPlate::render (const Lettering& lettering)
{
    // The image is cleared first, then covered completely by the panel texture.
    juce::Image image (juce::Image::RGB, plate::pictureWidth, plate::pictureHeight, true);
    juce::Graphics g (image);

    paintPanel (g);
    // The transform is added only after the panel, so every later call is given in editor
    // coordinates and scaled into the picture.
    g.addTransform (plate::editorToPicture());
    paintRackEars (g);

    // The descriptors come from the parameter layout, and each knob's bounds and name give its
    // scale's rectangle and legend; the OwnedArray deletes them when render returns.
    juce::OwnedArray<KnobParameters, juce::DummyCriticalSection> knobs;
    appendKnobDescriptors (knobs);
    for (const auto* k : knobs)
        paintKnobScale (g, lettering, k->bounds.toFloat(), k->name);

    juce::OwnedArray<ButtonParameters, juce::DummyCriticalSection> buttons;
    appendButtonDescriptors (buttons);
    for (const auto* b : buttons)
        paintSwitchSeat (g, lettering, b->bounds.toFloat(), b->name);

    // The meter and the lettering are painted after the knob scales and switch seats, so they lie
    // over anything those drew in the same place.
    paintMeter (g, lettering);
    paintLettering (g, lettering);
    return image;
}
} // namespace ORV::art
