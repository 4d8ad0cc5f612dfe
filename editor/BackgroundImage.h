#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ORV
{
/** Paints a picture over its whole area (stretched, aspect ratio not kept), or twice at its own
    size, one below the other, when tiling vertically. */
class BackgroundImage : public juce::Component
{
public:
    /** [message] Keeps its own handle on the picture's pixels. */
    BackgroundImage (const juce::Image& picture, bool tileVertically);
    ~BackgroundImage() override;

    /** [message] Nothing when the picture is invalid. */
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<juce::Image> image;
    bool tileVertically = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundImage)
};
} // namespace ORV
