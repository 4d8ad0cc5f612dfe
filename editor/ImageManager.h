#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/** The editor's set of decoded pictures: the knob film strip and the switch pictures here, the
    product's front panel and meter pictures in a subclass. Built on the message thread; the
    pictures are only read afterwards, except that the film strip is filled in when its background
    decode ends. */
class ImageManager
{
public:
    /** [message] Takes the four knob and switch pictures and, when it is decoded, the film strip. */
    ImageManager();
    virtual ~ImageManager();

    /** [message] The front-panel picture. */
    virtual juce::Image* getBackgroundImage() const = 0;

    /** [message] A meter picture. */
    virtual juce::Image* getMeterImage (int index) const = 0;

    /** [message] A picture drawn below a meter; none in this product. */
    virtual juce::Image* getPreMeterImage (int index) const = 0;

    /** [message] How many meter pictures there are. */
    virtual int getNumMeterImages() const = 0;

    /** The resource of the knob film strip. */
    static constexpr const char* filmStripResource = "Potiv2_png";

    /** The knob film strip; invalid until it is decoded (the picture cache tells when). */
    std::unique_ptr<juce::Image> potiStrip;
    std::unique_ptr<juce::Image> knobOn;
    std::unique_ptr<juce::Image> knobOff;
    std::unique_ptr<juce::Image> onKnob;
    std::unique_ptr<juce::Image> offKnob;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageManager)
};
