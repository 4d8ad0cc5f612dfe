/*
 * Paints the meter bezel in editor coordinates, shifted to the frame's origin and scaled to the
 * 709-pixel square. A ring path keeps the window open. The shadow is clipped so none falls into
 * the window. Then come the gradient body, the outer bevel, a chamfered lip into the window, four
 * corner screws and the recessed zero-adjust screw.
 */
#include "tools/artgen/MeterBezel.h"

#include "tools/artgen/PlateGeometry.h"
#include "tools/artgen/Screw.h"

namespace ORV::art
{
namespace
{
constexpr int pictureSize = 709;
} // namespace

juce::Image MeterBezel::render()
{
    juce::Image image (juce::Image::ARGB, pictureSize, pictureSize, true);
    juce::Graphics g (image);

    const auto frame = plate::meterFrameBounds();
    // Separate x and y scales stretch the frame's own size to 709 x 709; the editor's stretch back
    // undoes them.
    g.addTransform (juce::AffineTransform::scale ((float) pictureSize / frame.getWidth(), (float) pictureSize / frame.getHeight()));

    const auto origin = frame.getPosition();
    // Subtracting the frame's position turns editor coordinates into frame-local ones.
    const auto outline = plate::bezelOutline() - origin;
    const auto window = plate::meterWindow() - origin;

    juce::Path body;
    body.addRoundedRectangle (outline, plate::bezelCorner);
    juce::Path hole;
    hole.addRoundedRectangle (window, plate::windowCorner);
    juce::Path ring (body);
    ring.addPath (hole);
    // Even-odd filling leaves the window as a hole, so it stays transparent and shows what lies
    // behind.
    ring.setUsingNonZeroWinding (false);

    // Shadow cast on the panel, down and right; none of it falls into the open window.
    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path outside;
        outside.addRectangle (frame.withPosition (0.0f, 0.0f));
        outside.addPath (hole);
        outside.setUsingNonZeroWinding (false);
        g.reduceClipRegion (outside);

        // Six layers of alpha 0.06, widest first. Where all overlap near the bezel they add up to
        // about 0.31 (1 - 0.94^6), fading outward.
        for (int i = 6; i >= 1; --i)
        {
            g.setColour (juce::Colours::black.withAlpha (0.06f));
            g.fillRoundedRectangle (outline.translated (1.5f, 3.0f).expanded ((float) i * 0.9f), plate::bezelCorner + (float) i);
        }
    }

    // Satin black body, lighter at the top.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4c51), 0.0f, outline.getY(), juce::Colour (0xff1c1d20), 0.0f, outline.getBottom(), false));
    g.fillPath (ring);

    // Outer bevel: lit top edge, dark bottom edge.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.5f), 0.0f, outline.getY(), juce::Colours::black.withAlpha (0.5f), 0.0f, outline.getBottom(), false));
    g.drawRoundedRectangle (outline.reduced (0.75f), plate::bezelCorner, 1.5f);

    // Inner chamfer into the window: the lower lip catches the light, the upper lip is in shade.
    const auto chamfer = window.expanded (5.0f);
    juce::Path lip;
    lip.addRoundedRectangle (chamfer, plate::windowCorner + 4.0f);
    lip.addPath (hole);
    lip.setUsingNonZeroWinding (false);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0d0d0f), 0.0f, chamfer.getY(), juce::Colour (0xff6d7076), 0.0f, chamfer.getBottom(), false));
    g.fillPath (lip);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.strokePath (hole, juce::PathStrokeType (0.8f));

    // Corner screws and the zero-adjust screw.
    for (const auto corner : { outline.getTopLeft().translated (10.0f, 10.0f), outline.getTopRight().translated (-10.0f, 10.0f), outline.getBottomLeft().translated (10.0f, -10.0f), outline.getBottomRight().translated (-10.0f, -10.0f) })
        Screw::paint (g, corner, 4.2f, 0.6f, true);

    // The zero-adjust screw sits in a dark 24-pixel recess, its lit rim offset 0.6 down.
    const auto screw = plate::zeroScrew() - origin;
    g.setColour (juce::Colour (0xff08080a));
    g.fillEllipse (juce::Rectangle<float> (24.0f, 24.0f).withCentre (screw));
    g.setColour (juce::Colours::white.withAlpha (0.2f));
    g.drawEllipse (juce::Rectangle<float> (24.0f, 24.0f).withCentre (screw).translated (0.0f, 0.6f), 0.8f);
    Screw::paint (g, screw, 9.0f, 0.25f, false);

    return image;
}
} // namespace ORV::art
