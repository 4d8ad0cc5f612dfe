#include "editor/SliderWithOverrideLED.h"

#include "core/Identifiers.h"

namespace ORV
{
SliderWithOverrideLED::SliderWithOverrideLED (juce::ValueTree node)
    : paramNode (std::move (node))
{
    addAndMakeVisible (slider);
    addAndMakeVisible (overrideLed);
    overrideLed.setVisible (false);
    selfReference = this;
    paramNode.addListener (this);

    // The marker may already say true (the unit reported override before the editor opened).
    showOverrideState();
}

SliderWithOverrideLED::~SliderWithOverrideLED()
{
    paramNode.removeListener (this);
}

void SliderWithOverrideLED::setParamNode (juce::ValueTree node)
{
    JUCE_ASSERT_MESSAGE_THREAD

    paramNode.removeListener (this);
    paramNode = std::move (node);
    paramNode.addListener (this);
    showOverrideState();
}

bool SliderWithOverrideLED::isOverridden (const juce::ValueTree& node)
{
    return static_cast<bool> (node.getChildWithName (IDs::MANUAL_OVERRIDE)[IDs::MANUAL_OVERRIDE]);
}

void SliderWithOverrideLED::resized()
{
    const auto w = getWidth(), h = getHeight();
    slider.setBounds (0, 0, w, h);

    if (overrideLed.isVisible())
        overrideLed.setBounds (w - 12, h - 12, 10, 10);
}

void SliderWithOverrideLED::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == IDs::MANUAL_OVERRIDE && tree.hasType (IDs::MANUAL_OVERRIDE))
        markerChanged();
}

void SliderWithOverrideLED::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // The first report for a control creates its marker with the flag already set.
    if (child.hasType (IDs::MANUAL_OVERRIDE))
        markerChanged();
}

void SliderWithOverrideLED::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    if (child.hasType (IDs::MANUAL_OVERRIDE))
        markerChanged();
}

void SliderWithOverrideLED::markerChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        showOverrideState();
        return;
    }

    // Waiting for the message thread here could deadlock a host that holds it while it restores
    // a state: post instead, and read the marker when the message thread gets to it.
    juce::MessageManager::callAsync ([safeThis = selfReference]
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->showOverrideState(); });
}

void SliderWithOverrideLED::showOverrideState()
{
    const auto overridden = isOverridden (paramNode);
    overrideLed.setVisible (overridden);
    overrideLed.repaint();
    slider.setEnabled (! overridden);
    resized();
}
} // namespace ORV
