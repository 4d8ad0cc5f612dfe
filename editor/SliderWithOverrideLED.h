#pragma once

#include "editor/OverrideLED.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ORV
{
/** One knob of the front plate: a slider and the lamp that shows, at its bottom-right corner,
    while the unit reports hardware override for the knob's control. Under override the slider
    cannot be moved.

    The override state is the flag of the `MANUAL_OVERRIDE` marker node below the knob's PARAM node.
    The knob reads it when it is built or bound to another node and follows every change of it.

    Threading: the component lives on the message thread. The tree callbacks may come on another
    thread (a host restoring its state); they then post the update to the message thread, where
    the marker is read again, and never wait for the message thread.
*/
class SliderWithOverrideLED : public juce::Component
    , private juce::ValueTree::Listener
{
public:
    /** [message] Builds the knob for its PARAM node (an invalid tree gives a knob without lamp)
        and shows the override state the node holds now. */
    explicit SliderWithOverrideLED (juce::ValueTree paramNode);
    ~SliderWithOverrideLED() override;

    /** [message] Follows another PARAM node (after the state tree was replaced) and shows its
        override state. */
    void setParamNode (juce::ValueTree paramNode);

    /** [message] The slider fills the knob; a visible lamp sits 2 pixels inside the bottom-right
        corner. */
    void resized() override;

    /** [any] Whether the node's marker says the unit overrides this control. */
    static bool isOverridden (const juce::ValueTree& paramNode);

    juce::Slider slider;

    /** [message] The lamp, for inspection. */
    const OverrideLED& getOverrideLED() const noexcept { return overrideLed; }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    /** [any] Shows the marker's state now on the message thread, else posts that. */
    void markerChanged();

    /** [message] Shows the state of the marker below paramNode. */
    void showOverrideState();

    OverrideLED overrideLed;
    juce::ValueTree paramNode;

    // Made on the message thread: the framework makes a weak reference's shared part lazily and
    // not thread-safely, so other threads only copy this one.
    juce::Component::SafePointer<SliderWithOverrideLED> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderWithOverrideLED)
};
} // namespace ORV
