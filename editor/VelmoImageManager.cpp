/*
 * Serves this product's front-panel and meter-frame pictures to callers of the ImageManager
 * interface. Both come from the shared picture cache when the object is built, and the meter list
 * holds a single frame that answers for every index.
 */
#include "editor/VelmoImageManager.h"

#include "editor/PictureCache.h"

VelmoImageManager::VelmoImageManager()
    : frontPlate (std::make_unique<juce::Image> (ORV::PictureCache::getInstance()->get ("VelmoRCFront_png")))
{
    meterImages.add (new juce::Image (ORV::PictureCache::getInstance()->get ("RahmenVelmo_png")));
}

VelmoImageManager::~VelmoImageManager()
{
    // Last to first, then the front panel; the base's pictures follow.
    while (! meterImages.isEmpty())
        meterImages.removeLast();

    frontPlate.reset();
}

juce::Image* VelmoImageManager::getBackgroundImage() const { return frontPlate.get(); }

juce::Image* VelmoImageManager::getMeterImage (int) const
{
    // Every index gets the same frame, because the constructor adds only that one.
    return meterImages.isEmpty() ? nullptr : meterImages.getFirst();
}

juce::Image* VelmoImageManager::getPreMeterImage (int) const { return nullptr; }

int VelmoImageManager::getNumMeterImages() const { return meterImages.size(); }
