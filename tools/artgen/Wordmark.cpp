/*
 * Paints the About window's wordmark into a transparent 1200 x 300 image, with every coordinate
 * given in the 200 x 36 units the window shows it at. A meter arc with its needle and the
 * lettering are centred together across the width.
 */
#include "tools/artgen/Wordmark.h"

namespace ORV::art
{
juce::Image Wordmark::render (const Lettering& lettering)
{
    constexpr int width = 1200, height = 300;
    constexpr float screenWidth = 200.0f, screenHeight = 36.0f;

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    // Scales by 6 across and about 8.33 down, so that when the window squeezes the image into 200
    // x 36, circles drawn here come out round.
    g.addTransform (juce::AffineTransform::scale ((float) width / screenWidth, (float) height / screenHeight));

    const juce::Colour light (0xfff4efe2);

    // The mark (a meter arc with its needle) and the word, centred together.
    const auto word = lettering.line ("ORVANE", 27.0f, 3.0f);
    const auto ink = word.getBounds();
    constexpr float markWidth = 34.0f, gap = 9.0f;
    const auto left = (screenWidth - (markWidth + gap + ink.getWidth())) * 0.5f + 4.0f; // the light mark weighs less than the word

    const juce::Point<float> pivot (left + markWidth * 0.5f, 29.0f);
    juce::Path arc;
    arc.addCentredArc (pivot.x, pivot.y, 16.0f, 16.0f, 0.0f, -1.05f, 1.05f, true);
    g.setColour (light);
    g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.drawLine (pivot.x, pivot.y, pivot.x + 8.5f, pivot.y - 15.0f, 2.2f);
    g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (pivot));

    auto placed = word;
    // Aligns the word's ink, not its nominal box, so its left edge lands one gap right of the mark
    // and its vertical centre sits at 18.
    placed.applyTransform (juce::AffineTransform::translation (left + markWidth + gap - ink.getX(), screenHeight * 0.5f - ink.getCentreY()));
    Lettering::fill (g, placed, 1.1f);

    return image;
}
} // namespace ORV::art
