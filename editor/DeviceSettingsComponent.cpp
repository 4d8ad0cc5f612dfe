/*
 * Builds the device page with one brightness slider and lays out all its children as a settings
 * page.
 */
#include "editor/DeviceSettingsComponent.h"

#include "core/Identifiers.h"
#include "editor/SettingsPageLayout.h"

DeviceSettingsComponent::DeviceSettingsComponent (juce::AudioProcessorValueTreeState& state)
    : apvts (state)
{
    brightness = std::make_unique<LabeledSlider> (ORV::IDs::BRIGHTNESS_SCREEN_AND_LED, apvts);
    // Because the notification is async, onValueChange writes 10 into the state on a later
    // message-loop turn.
    brightness->slider.setValue (10.0, juce::sendNotificationAsync);
    brightness->setText ("Brightness Screen & LED");
    addAndMakeVisible (*brightness);
}

DeviceSettingsComponent::~DeviceSettingsComponent() = default;

void DeviceSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkslategrey);
}

void DeviceSettingsComponent::resized()
{
    juce::Array<juce::Component*> items;

    // Every child is collected, so any child added later is laid out too.
    for (auto* child : getChildren())
        items.add (child);

    ORV::layOutSettingsPage (getLocalBounds(), items);
}
