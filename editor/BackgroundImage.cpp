/*
 * Draws a picture stretched over the component's bounds. When tiling, it draws the picture twice
 * at its own size instead, the second copy starting at the picture's height.
 */
#include "editor/BackgroundImage.h"

namespace ORV
{
BackgroundImage::BackgroundImage (const juce::Image& picture, bool tile)
    : image (std::make_unique<juce::Image> (picture))
    , tileVertically (tile)
{
}

BackgroundImage::~BackgroundImage() = default;

void BackgroundImage::paint (juce::Graphics& g)
{
    // A null or invalid picture paints nothing.
    if (image == nullptr || ! image->isValid())
        return;

    if (tileVertically)
    {
        g.drawImageAt (*image, 0, 0);
        g.drawImageAt (*image, 0, image->getHeight());
        return;
    }

    g.drawImage (*image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void BackgroundImage::resized() {}
} // namespace ORV
