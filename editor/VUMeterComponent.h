#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The meter frame: a bezel picture stretched over the component's whole area. It takes no mouse
    clicks, so the preset bar's buttons below its top edge stay usable. */
class VUMeterComponent : public juce::Component
{
public:
    /** [message] No picture yet. */
    VUMeterComponent();
    ~VUMeterComponent() override;

    /** [message] Keeps the picture's handle and repaints. */
    void setMeterImage (const juce::Image& picture);

    /** [message] Nothing while the picture is invalid. */
    void paint (juce::Graphics& g) override;

private:
    juce::Image meterImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VUMeterComponent)
};
