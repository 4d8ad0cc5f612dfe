/*
 * Builds the plug-in settings page, with three sliders bound to root properties and one unbound
 * toggle. Each slider is seeded from the root when its property exists. The page is laid out in a
 * fixed order.
 */
#include "editor/PlugInSettingsComponent.h"

#include "core/Identifiers.h"
#include "editor/SettingsPageLayout.h"

// The only bound property here that is not taken from ORV::IDs.
const juce::Identifier PlugInSettingsComponent::knobResolutionId { "KnobResolution" };

PlugInSettingsComponent::PlugInSettingsComponent (juce::AudioProcessorValueTreeState& state)
    : apvts (state)
{
    knobResolution = std::make_unique<LabeledSlider> (knobResolutionId, apvts);
    limitFps = std::make_unique<LabeledSlider> (ORV::IDs::LIMIT_FPS, apvts);
    pluginSize = std::make_unique<LabeledSlider> (ORV::IDs::PLUGIN_SIZE, apvts);
    ignoreEmptyPresets = std::make_unique<juce::ToggleButton> ("Ignore Empty Presets (ProTools Only)");

    const auto& root = apvts.state;

    // A property the root lacks leaves its slider at the slider's own start value and writes
    // nothing. A present value is converted to double; if the slider then differs from the
    // property, onValueChange writes it back on a later turn of the message loop.
    for (auto [slider, property] : { std::pair { knobResolution.get(), knobResolutionId },
                                     std::pair { limitFps.get(), ORV::IDs::LIMIT_FPS },
                                     std::pair { pluginSize.get(), ORV::IDs::PLUGIN_SIZE } })
        if (root.hasProperty (property))
            slider->slider.setValue (static_cast<double> (root[property]), juce::sendNotificationAsync);

    addAndMakeVisible (*knobResolution);
    addAndMakeVisible (*limitFps);
    addAndMakeVisible (*pluginSize);
    addAndMakeVisible (*ignoreEmptyPresets);
}

// Members go in reverse declaration order: knobResolution, limitFps, pluginSize, the toggle.
PlugInSettingsComponent::~PlugInSettingsComponent() = default;

void PlugInSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkslategrey);
}

void PlugInSettingsComponent::resized()
{
    // The list is given explicitly, so the page order does not depend on the order of the
    // children.
    ORV::layOutSettingsPage (getLocalBounds(), { knobResolution.get(), limitFps.get(), pluginSize.get(), ignoreEmptyPresets.get() });
}
