/*
 * Paints the square amber and the round green switch pictures, lit or unlit. paint makes a
 * transparent square image scaled uniformly from screen units to pixels and hands it to a drawing
 * lambda. Each lambda layers a drop shadow, the glow of a lit lens, the bezel, then the lens. Each
 * Lens variant carries a hot centre, an edge colour and a glow; the unlit variants' glow is a
 * default colour, so paintGlow draws nothing for them.
 */
#include "tools/artgen/PushButton.h"

namespace ORV::art
{
namespace
{
struct Lens
{
    // hot is the gradient's centre colour, edge its outer colour, and glow the light spilled onto
    // the panel.
    juce::Colour hot, edge, glow;
};

const Lens amberLit { juce::Colour (0xfffff1c4), juce::Colour (0xffff9a1f), juce::Colour (0xffffa630) };
// A default juce::Colour is transparent black, which makes paintGlow return early.
const Lens amberDark { juce::Colour (0xff5a4128), juce::Colour (0xff21170d), juce::Colour() };
const Lens greenLit { juce::Colour (0xffeaffd8), juce::Colour (0xff35c23a), juce::Colour (0xff52e05a) };
const Lens greenDark { juce::Colour (0xff2d4a2c), juce::Colour (0xff0e1a0e), juce::Colour() };

// Light spilling from a lit lens onto the panel round the bezel.
void paintGlow (juce::Graphics& g, juce::Rectangle<float> bezel, float corner, const Lens& lens)
{
    if (lens.glow.isTransparent())
        return;

    constexpr int steps = 12;
    for (int i = steps; i >= 1; --i)
    {
        // Outermost layer first. For the square's 66-pixel bezel each step spreads about 0.79
        // pixels, up to about 9.5.
        const auto spread = (float) i * bezel.getWidth() * 0.012f;
        // Alpha rises from about 0.004 at i = 12 to about 0.046 at i = 1, so the stacked light is
        // densest at the bezel.
        g.setColour (lens.glow.withAlpha (0.05f * (1.0f - (float) i / (float) (steps + 1))));
        g.fillRoundedRectangle (bezel.expanded (spread), corner + spread);
    }
}

void paintLens (juce::Graphics& g, const juce::Path& lensShape, juce::Rectangle<float> lens, const Lens& colours, bool lit)
{
    // A radial gradient centred slightly above the lens middle, reaching the edge colour at 0.62
    // of the lens width.
    juce::ColourGradient body (colours.hot, lens.getCentre().translated (0.0f, -lens.getHeight() * 0.08f), colours.edge, lens.getCentre().translated (lens.getWidth() * 0.62f, 0.0f), true);
    g.setGradientFill (body);
    g.fillPath (lensShape);

    // Frosted texture of the lens: faint rings, inside the lens only.
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (lensShape);
        g.setColour ((lit ? juce::Colours::white : juce::Colours::black).withAlpha (lit ? 0.05f : 0.07f));
        // Ring radii of 0.12, 0.21 ... 0.66 of the lens size, seven rings, clipped to the lens
        // shape.
        for (float r = 0.12f; r < 0.7f; r += 0.09f)
            g.drawEllipse (juce::Rectangle<float> (lens.getWidth() * r * 2.0f, lens.getHeight() * r * 2.0f).withCentre (lens.getCentre()), lens.getWidth() * 0.012f);
    }

    // The inner edge of the lens sits in shade, the top catches a reflection.
    g.setColour (juce::Colours::black.withAlpha (lit ? 0.25f : 0.55f));
    g.strokePath (lensShape, juce::PathStrokeType (lens.getWidth() * 0.04f));

    juce::Path reflection;
    // The lens inset by a tenth of its width, keeping the top 34% of its height as a pill-shaped
    // reflection.
    const auto top = lens.reduced (lens.getWidth() * 0.1f).withHeight (lens.getHeight() * 0.34f);
    reflection.addRoundedRectangle (top, top.getHeight() * 0.5f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (lit ? 0.55f : 0.22f), 0.0f, top.getY(), juce::Colours::white.withAlpha (0.0f), 0.0f, top.getBottom(), false));
    g.fillPath (reflection);
}

void paintBezel (juce::Graphics& g, const juce::Path& outer, juce::Rectangle<float> area)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5c5f66), 0.0f, area.getY(), juce::Colour (0xff141518), 0.0f, area.getBottom(), false));
    g.fillPath (outer);
    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.strokePath (outer, juce::PathStrokeType (area.getWidth() * 0.012f));
}

juce::Image paint (int pixels, float screenSize, const std::function<void (juce::Graphics&)>& painter)
{
    juce::Image image (juce::Image::ARGB, pixels, pixels, true);
    juce::Graphics g (image);
    // A single scale keeps circles round: 236 / 80 = 2.95 for the square, 150 / 50 = 3 for the
    // round.
    g.addTransform (juce::AffineTransform::scale ((float) pixels / screenSize));
    painter (g);
    return image;
}
} // namespace

juce::Image PushButton::renderSquare (bool lit)
{
    return paint (236, 80.0f, [lit] (juce::Graphics& g)
                  {
        const juce::Rectangle<float> area (0.0f, 0.0f, 80.0f, 80.0f);
        // In the 80-unit square the bezel is 66 units and the lens 52.
        const auto bezel = area.reduced (7.0f);
        const auto lens = bezel.reduced (7.0f);

        juce::Path outer, lensShape;
        outer.addRoundedRectangle (bezel, 9.0f);
        lensShape.addRoundedRectangle (lens, 4.0f);

        // Drop shadow on the panel.
        for (int i = 4; i >= 1; --i)
        {
            g.setColour (juce::Colours::black.withAlpha (0.09f));
            g.fillRoundedRectangle (bezel.translated (1.0f, 2.5f).expanded ((float) i), 9.0f + (float) i);
        }

        paintGlow (g, bezel, 9.0f, lit ? amberLit : amberDark);
        paintBezel (g, outer, bezel);
        paintLens (g, lensShape, lens, lit ? amberLit : amberDark, lit); });
}

juce::Image PushButton::renderRound (bool lit)
{
    return paint (150, 50.0f, [lit] (juce::Graphics& g)
                  {
        const juce::Rectangle<float> area (0.0f, 0.0f, 50.0f, 50.0f);
        // In the 50-unit square the bezel is 40 units and the lens 29.
        const auto bezel = area.reduced (5.0f);
        const auto lens = bezel.reduced (5.5f);

        juce::Path outer, lensShape;
        outer.addEllipse (bezel);
        lensShape.addEllipse (lens);

        g.setColour (juce::Colours::black.withAlpha (0.3f));
        g.fillEllipse (bezel.translated (0.8f, 1.8f).expanded (1.5f));
        paintGlow (g, bezel, bezel.getWidth() * 0.5f, lit ? greenLit : greenDark);
        paintBezel (g, outer, bezel);
        paintLens (g, lensShape, lens, lit ? greenLit : greenDark, lit); });
}
} // namespace ORV::art
