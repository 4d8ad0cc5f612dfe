#pragma once

#include "editor/ImageManager.h"

/** The pictures of this product: the front panel and the meter frame, besides the knob and switch
    pictures of ImageManager. The front plate holds it through a shared pointer. */
class VelmoImageManager : public ImageManager
{
public:
    /** [message] Decodes the front panel and the meter frame. */
    VelmoImageManager();
    ~VelmoImageManager() override;

    /** [message] The front-panel picture. */
    juce::Image* getBackgroundImage() const override;

    /** [message] The meter frame whatever the index; null when there is none. */
    juce::Image* getMeterImage (int index) const override;

    /** [message] Always null. */
    juce::Image* getPreMeterImage (int index) const override;

    /** [message] 1. */
    int getNumMeterImages() const override;

private:
    std::unique_ptr<juce::Image> frontPlate;
    juce::OwnedArray<juce::Image> meterImages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoImageManager)
};
