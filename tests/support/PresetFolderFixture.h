#pragma once

#include "core/PluginProcessor.h"
#include "core/PresetManager.h"

#include <gtest/gtest.h>

namespace ORV::test
{
/** A processor with an empty preset folder (below this run's temporary home), and a quick way to
    save a preset that carries a recognisable value of the knob "1". */
class PresetFolderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder().deleteRecursively();
        ASSERT_TRUE (folder().createDirectory().wasOk());
    }

    void TearDown() override { folder().deleteRecursively(); }

    Service::PresetManager& presets() { return *processor.presetManager; }
    juce::File folder() { return presets().presetFolder; }

    /** [message] Sets the knob "1" to a plain value (0 .. 255). */
    void setMarker (float plainValue)
    {
        auto* knob = processor.apvts.getParameter ("1");
        knob->setValueNotifyingHost (knob->convertTo0to1 (plainValue));
    }

    /** [message] The plain value of the knob "1". */
    float marker() { return processor.apvts.getParameter ("1")->convertFrom0to1 (processor.apvts.getParameter ("1")->getValue()); }

    /** [message] Saves the live state, with the marker set, as a preset of the given name. */
    void savePreset (const juce::String& name, float markerValue)
    {
        setMarker (markerValue);
        const auto result = presets().savePreset (folder().getChildFile (name + ".fxb"));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    juce::String currentPreset() { return presets().currentPreset.toString(); }

    /** The whole live state as text, parameter values included. */
    juce::String stateText() { return processor.apvts.copyState().toXmlString(); }

    ORV::PluginProcessor processor;
};
} // namespace ORV::test
