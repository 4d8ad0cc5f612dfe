/*
 * Paints the knob film strip. The constructor paints the layers that never turn (shadow, skirt,
 * body and the spun cap with its reflections) once into `under`. Each frame copies that bitmap row
 * by row into its 250 x 250 slot. It then draws the turning knurl, index line and pointer at the
 * frame's angle, then the fixed lighting on top. All drawing uses the knob's screen coordinates,
 * mapped into frame pixels by knobScreenToFrame, so the editor's stretch back to 194 x 179 shows a
 * round knob.
 */
#include "tools/artgen/KnobStrip.h"

#include "tools/artgen/BrushedMetal.h"
#include "tools/artgen/PlateGeometry.h"

#include <cmath>
#include <cstring>

namespace ORV::art
{
namespace
{
constexpr int size = plate::knobFrameSize;
// Half of the 194 x 179 screen rectangle, (97, 89.5); knobScreenToFrame maps it to (125, 125), the
// middle of the frame.
const juce::Point<float> centre (plate::knobScreenWidth * 0.5f, plate::knobScreenHeight * 0.5f);

juce::Rectangle<float> disc (float radius)
{
    return juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
}

// Angles run clockwise from straight up, like knobAngleForFrame: 0 gives (centre.x, centre.y -
// radius), half pi gives (centre.x + radius, centre.y).
juce::Point<float> onCircle (float radius, float angle)
{
    return { centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius };
}

// The parts that do not turn, below the turning ones: shadow, skirt, body, cap.
juce::Image paintUnder()
{
    // Cleared to transparent, because paintFrameInto copies these pixels, alpha included, straight
    // into every frame.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.addTransform (plate::knobScreenToFrame());

    const auto shadowCentre = centre.translated (2.0f, 5.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.6f), shadowCentre, juce::Colours::transparentBlack, shadowCentre.translated (plate::knobSkirtRadius + 9.0f, 0.0f), true));
    g.fillEllipse (disc (plate::knobSkirtRadius + 9.0f).withCentre (shadowCentre));

    // Skirt: dark, its rim lit from above.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff34363b), centre.translated (0.0f, -plate::knobSkirtRadius), juce::Colour (0xff101113), centre.translated (0.0f, plate::knobSkirtRadius), false));
    g.fillEllipse (disc (plate::knobSkirtRadius));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff26282c), centre, juce::Colour (0xff1a1b1e), centre.translated (plate::knobSkirtRadius, 0.0f), true));
    g.fillEllipse (disc (plate::knobSkirtRadius - 2.0f));

    // Body: the knurled black cylinder.
    g.setColour (juce::Colour (0xff0b0b0c));
    g.fillEllipse (disc (plate::knobBodyRadius + 1.0f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2c30), centre.translated (0.0f, -plate::knobBodyRadius), juce::Colour (0xff121315), centre.translated (0.0f, plate::knobBodyRadius), false));
    g.fillEllipse (disc (plate::knobBodyRadius));

    // Cap: spun aluminium with the cone-shaped reflections of a turned surface.
    const auto capBounds = disc (plate::knobCapRadius);
    juce::Path cap;
    cap.addEllipse (capBounds);
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (cap);
        BrushedMetal::Finish finish;
        finish.base = juce::Colour (0xffaeb2b7);
        finish.rowVariation = 0.06f;
        finish.grain = 0.0f;
        finish.seed = 0x4b0b;
        // The spun texture is made in frame pixels around the frame centre, which is (125, 125).
        // Drawing it through the inverse transform cancels the context's scale, so its pixels land
        // one to one.
        const auto frameCentre = centre.transformedBy (plate::knobScreenToFrame());
        g.drawImageTransformed (BrushedMetal::spun (size, size, frameCentre, finish), plate::knobScreenToFrame().inverted());

        // 72 wedges of 5 degrees each; they reach 2 pixels past the cap and the cap clip trims
        // them.
        constexpr int wedges = 72;
        for (int i = 0; i < wedges; ++i)
        {
            const auto a0 = juce::MathConstants<float>::twoPi * (float) i / (float) wedges;
            const auto a1 = juce::MathConstants<float>::twoPi * (float) (i + 1) / (float) wedges;
            // Bright towards the upper left and lower right, dark across.
            const auto light = std::cos (2.0f * (a0 + juce::MathConstants<float>::pi * 0.25f));
            juce::Path wedge;
            wedge.startNewSubPath (centre);
            wedge.lineTo (onCircle (plate::knobCapRadius + 2.0f, a0));
            // The extra 0.01 radians overlaps the next wedge so no seam shows between antialiased
            // edges.
            wedge.lineTo (onCircle (plate::knobCapRadius + 2.0f, a1 + 0.01f));
            wedge.closeSubPath();
            g.setColour (light > 0.0f ? juce::Colours::white.withAlpha (0.28f * light) : juce::Colours::black.withAlpha (-0.22f * light));
            g.fillPath (wedge);
        }
    }

    return image;
}

// The light on top of everything: the cap's bevel and a soft highlight on the upper left.
void paintLight (juce::Graphics& g)
{
    const auto capBounds = disc (plate::knobCapRadius);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.8f), capBounds.getTopLeft(), juce::Colours::black.withAlpha (0.6f), capBounds.getBottomRight(), false));
    g.drawEllipse (capBounds.reduced (0.6f), 1.2f);

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.45f), centre.translated (0.0f, -plate::knobSkirtRadius), juce::Colours::transparentWhite, centre.translated (0.0f, -plate::knobSkirtRadius + 10.0f), false));
    g.drawEllipse (disc (plate::knobSkirtRadius - 0.7f), 1.4f);

    juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.12f), centre.translated (-20.0f, -28.0f), juce::Colours::transparentWhite, centre.translated (-20.0f + 40.0f, -28.0f), true);
    g.setGradientFill (sheen);
    juce::Path ring;
    ring.addEllipse (disc (plate::knobBodyRadius));
    ring.addEllipse (disc (plate::knobCapRadius));
    // Even-odd filling turns the cap into a hole, so the sheen lies only on the body ring between
    // radius 33 and 44.
    ring.setUsingNonZeroWinding (false);
    g.fillPath (ring);
}
} // namespace

KnobStrip::KnobStrip()
    : under (paintUnder())
{
}

void KnobStrip::paintTurningParts (juce::Graphics& g, float angle) const
{
    // Knurl: grooves round the body's edge.
    constexpr int grooves = 40;
    // Each groove is a light line at its angle and a dark line half a step (pi / 40) later, from
    // radius 35.5 to 43.5, shifted by the knob angle so the knurl turns.
    for (int i = 0; i < grooves; ++i)
    {
        const auto a = angle + juce::MathConstants<float>::twoPi * (float) i / (float) grooves;
        g.setColour (juce::Colour (0xff4a4d53));
        g.drawLine ({ onCircle (plate::knobCapRadius + 2.5f, a), onCircle (plate::knobBodyRadius - 0.5f, a) }, 1.4f);
        g.setColour (juce::Colour (0xff050506));
        const auto b = a + juce::MathConstants<float>::pi / (float) grooves;
        g.drawLine ({ onCircle (plate::knobCapRadius + 2.5f, b), onCircle (plate::knobBodyRadius - 0.5f, b) }, 1.2f);
    }

    // Index line on the skirt.
    g.setColour (juce::Colour (0xfff4f1ea));
    g.drawLine ({ onCircle (plate::knobBodyRadius + 2.5f, angle), onCircle (plate::knobSkirtRadius - 2.0f, angle) }, 3.0f);

    // Engraved pointer on the cap: a dark groove with a lit lower edge.
    const auto from = onCircle (6.0f, angle), to = onCircle (plate::knobCapRadius - 3.0f, angle);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    // The highlight is offset straight down on screen, not along the pointer, so its light stays
    // from above at every angle. The darker groove drawn after it leaves only its lower edge
    // showing.
    g.drawLine ({ from.translated (0.0f, 0.8f), to.translated (0.0f, 0.8f) }, 3.6f);
    g.setColour (juce::Colour (0xff0d0e10));
    g.drawLine ({ from, to }, 3.2f);
}

// The target must be ARGB like under, since the copy uses under's pixel stride for both images.
void KnobStrip::paintFrameInto (juce::Image& target, int top, int frame) const
{
    {
        // The parts that do not turn are the same in every frame: copied, not drawn.
        const juce::Image::BitmapData from (under, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (target, 0, top, size, size, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < size; ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) size * (size_t) from.pixelStride);
    }

    juce::Graphics g (target);
    // The clip keeps antialiased strokes out of neighbouring frames. The origin moves to the slot
    // before the scale is added, so the scale works from the slot's corner.
    g.reduceClipRegion (0, top, size, size);
    g.setOrigin (0, top);
    g.addTransform (plate::knobScreenToFrame());
    // Frame 0 gives -135 degrees and frame 179 gives +135; frame 90 gives -135 + 270 * 90 / 179,
    // about 0.75 degrees.
    paintTurningParts (g, plate::knobAngleForFrame (frame));
    paintLight (g);
}

juce::Image KnobStrip::renderFrame (int frame) const
{
    // Left uncleared, because the copy of under overwrites every pixel of the slot first.
    juce::Image image (juce::Image::ARGB, size, size, false);
    paintFrameInto (image, 0, frame);
    return image;
}

juce::Image KnobStrip::render() const
{
    // 180 frames of 250 rows make the strip 45000 pixels tall; frame i starts at row i * 250.
    juce::Image strip (juce::Image::ARGB, size, size * plate::knobFrames, false);

    for (int i = 0; i < plate::knobFrames; ++i)
        paintFrameInto (strip, i * size, i);

    return strip;
}
} // namespace ORV::art
