/*
 * Builds proof images from the rendered pictures. assembledPlate fills a black canvas at the
 * editor's native size and places the front plate, knob frames, switches, bezel and menu key at
 * the editor's layout rectangles. It copies the editor's needle drawing and adds a label in the
 * embedded typeface. knobSheet lays selected knob frames out in a grid.
 */
#include "tools/artgen/Preview.h"

#include "core/ParameterLayout.h"
#include "editor/VelmoMeterScale.h"
#include "tools/artgen/KnobStrip.h"
#include "tools/artgen/PlateGeometry.h"

#include <cmath>

namespace ORV::art
{
juce::Image Preview::assembledPlate (const Artwork& artwork, float needleValue)
{
    // RGB with no alpha, since the black fill covers it all.
    juce::Image image (juce::Image::RGB, plate::editorWidth, plate::editorHeight, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    const auto shown = PlateLayout::frontPictureBounds (plate::editorWidth, plate::editorHeight);
    g.drawImage (artwork.render ("VelmoRCFront.png"), shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight(), 0, 0, plate::pictureWidth, plate::pictureHeight);

    const KnobStrip strip;
    juce::OwnedArray<KnobParameters, juce::DummyCriticalSection> knobs;
    appendKnobDescriptors (knobs);
    for (int i = 0; i < knobs.size(); ++i)
    {
        // Spreads the knobs evenly over the travel: with five knobs, i = 0 .. 4 gives frames 0,
        // 44, 89, 134 and 179 after truncation.
        const auto frame = (int) ((float) (plate::knobFrames - 1) * (float) i / (float) (knobs.size() - 1));
        const auto b = knobs[i]->bounds;
        // Each 250 x 250 frame is stretched into the knob's bounds, as the editor does.
        g.drawImage (strip.renderFrame (frame), b.getX(), b.getY(), b.getWidth(), b.getHeight(), 0, 0, plate::knobFrameSize, plate::knobFrameSize);
    }

    const auto lit = artwork.render ("KnobOn.png"), unlit = artwork.render ("KnobOff.png");
    juce::OwnedArray<ButtonParameters, juce::DummyCriticalSection> buttons;
    appendButtonDescriptors (buttons);
    for (int i = 0; i < buttons.size(); ++i)
        g.drawImage (i % 2 == 0 ? lit : unlit, buttons[i]->bounds.toFloat(), juce::RectanglePlacement::centred);

    const auto frame = plate::meterFrameBounds();
    // 709 is the bezel picture's pixel size, stretched into the frame component.
    g.drawImage (artwork.render ("RahmenVelmo.png"), (int) frame.getX(), (int) frame.getY(), (int) frame.getWidth(), (int) frame.getHeight(), 0, 0, 709, 709);

    // The needle as the editor draws it: white at 0.9 with a shadow, clipped to its component.
    {
        const auto n = plate::needleBounds();
        juce::Graphics::ScopedSaveState save (g);
        // The needle is clipped to its component, so the part below it is cut off as in the
        // editor.
        g.reduceClipRegion (n.toNearestInt());
        const auto pivot = plate::needlePivot();
        const auto a = VelmoMeterScale::angleForValue (needleValue);
        // Clockwise from straight up, the same convention the knob frames use.
        const juce::Point<float> tip (std::sin (a) * plate::needleLength() + pivot.x, pivot.y - std::cos (a) * plate::needleLength());
        const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        juce::Path needle;
        needle.startNewSubPath (pivot);
        needle.lineTo (tip);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        g.strokePath (needle, stroke);
        juce::Path shadow;
        shadow.startNewSubPath (pivot.translated (1.0f, 1.0f));
        shadow.lineTo (tip.translated (1.0f, 1.0f));
        g.setColour (juce::Colour (0x4c000000));
        g.strokePath (shadow, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto menu = PlateLayout::menuButtonBounds();
    g.drawImage (artwork.render ("Menu.png"), menu.getX(), menu.getY(), menu.getWidth(), menu.getHeight(), 0, 0, 52, 52);

    const Lettering lettering;
    g.setColour (juce::Colour (0xd9ffffff));
    g.setFont (juce::Font (lettering.typeface()).withHeight (36.0f));
    g.drawText ("10.77.0.2", plate::addressLabelBounds(), juce::Justification::centredRight);
    return image;
}

juce::Image Preview::knobSheet (const Artwork&)
{
    const KnobStrip strip;
    constexpr int step = 12, columns = 8;
    // 179 / 12 + 2 = 16 cells: frames 0, 12, ... 168 plus one more, filling rows = (16 + 7) / 8 =
    // 2. The sheet is 1552 x 358.
    const int count = (plate::knobFrames - 1) / step + 2;
    const int rows = (count + columns - 1) / columns;

    juce::Image image (juce::Image::RGB, columns * 194, rows * 179, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff3a3d42));

    for (int i = 0; i < count; ++i)
    {
        // The last cell asks for frame 180, which the clamp turns into 179, the final frame.
        const auto frame = juce::jmin (i * step, plate::knobFrames - 1);
        g.drawImage (strip.renderFrame (frame), (i % columns) * 194, (i / columns) * 179, 194, 179, 0, 0, plate::knobFrameSize, plate::knobFrameSize);
    }

    return image;
}
} // namespace ORV::art
