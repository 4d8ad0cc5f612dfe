#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ORV
{
/** The small red lamp a knob shows while the unit reports that its own hardware control overrides
    that knob. */
class OverrideLED : public juce::Component
{
public:
    /** The lamp's colour in the component's colour table. */
    static constexpr int ledColourId = 0x2000000;

    /** [message] 10 x 10, red, hidden. */
    OverrideLED();
    ~OverrideLED() override;

    /** [message] A rounded red square with a faint dark outline; nothing while hidden. */
    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverrideLED)
};
} // namespace ORV
