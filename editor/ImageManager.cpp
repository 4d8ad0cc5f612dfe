#include "editor/ImageManager.h"

#include "editor/EmbeddedResource.h"

ImageManager::ImageManager()
    : potiStrip (std::make_unique<juce::Image> (ORV::EmbeddedResource::image ("Potiv2_png")))
    , knobOn (std::make_unique<juce::Image> (ORV::EmbeddedResource::image ("KnobOn_png")))
    , knobOff (std::make_unique<juce::Image> (ORV::EmbeddedResource::image ("KnobOff_png")))
    , onKnob (std::make_unique<juce::Image> (ORV::EmbeddedResource::image ("OnKnob_png")))
    , offKnob (std::make_unique<juce::Image> (ORV::EmbeddedResource::image ("OffKnob_png")))
{
}

ImageManager::~ImageManager() = default;
