#include "editor/ImageManager.h"

#include "editor/PictureCache.h"

namespace
{
std::unique_ptr<juce::Image> picture (const char* resourceName)
{
    return std::make_unique<juce::Image> (ORV::PictureCache::getInstance()->get (resourceName));
}
} // namespace

// The film strip may still be on its way (see PictureCache); the editor is told when it arrives.
ImageManager::ImageManager()
    : potiStrip (std::make_unique<juce::Image> (ORV::PictureCache::getInstance()->getInBackground (filmStripResource)))
    , knobOn (picture ("KnobOn_png"))
    , knobOff (picture ("KnobOff_png"))
    , onKnob (picture ("OnKnob_png"))
    , offKnob (picture ("OffKnob_png"))
{
}

ImageManager::~ImageManager() = default;
