// Preset files: the input is written as a preset and loaded through the preset service. A preset
// that loads leaves the live connection data alone and can be saved and loaded again.

#include "core/Identifiers.h"
#include "tests/fuzz/FuzzedProcessor.h"

#include <cstddef>
#include <cstdint>

namespace
{
using namespace ORV;

const juce::String fuzzedName ("fuzzed");
const juce::String resavedName ("sub/resaved");

int foundUnitLists (const juce::ValueTree& state)
{
    int count = 0;

    for (const auto& child : state)
        count += child.hasType (IDs::DEVICE_IP_LIST) ? 1 : 0;

    return count;
}

PluginProcessor& processorWithFoundUnits()
{
    static auto& processor = []() -> PluginProcessor&
    {
        auto& p = fuzz::fuzzedProcessor();
        auto& state = p.apvts.state;

        // Live connection data a preset must not replace: the unit address and one found unit in
        // the list the processor made.
        state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
        auto list = state.getOrCreateChildWithName (IDs::DEVICE_IP_LIST, nullptr);
        juce::ValueTree entry (IDs::DEVICE_IP);
        entry.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
        entry.setProperty (IDs::SERIAL, "2207000123", nullptr);
        list.appendChild (entry, nullptr);
        return p;
    }();

    return processor;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    processorWithFoundUnits();
    fuzz::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return -1;

    auto& processor = processorWithFoundUnits();
    auto& presets = *processor.presetManager;
    const auto file = presets.getPresetFile (fuzzedName);

    ORV_FUZZ_EXPECT (file.replaceWithData (data, size));

    if (! presets.loadPreset (fuzzedName))
    {
        fuzz::expectSaneParameters (processor);
        return 0;
    }

    const auto& state = processor.apvts.state;
    ORV_FUZZ_EXPECT (presets.currentPreset.toString() == fuzzedName);
    ORV_FUZZ_EXPECT (state[IDs::DEVICE_IP].toString() == "127.0.0.2");
    ORV_FUZZ_EXPECT (foundUnitLists (state) == 1 && state.getChildWithName (IDs::DEVICE_IP_LIST).getNumChildren() == 1);
    fuzz::expectSaneParameters (processor);

    // What loaded can be saved, and the saved file loads again.
    const auto saved = presets.savePreset (presets.presetFolder.getChildFile (resavedName + ".fxb"));
    ORV_FUZZ_EXPECT (saved.wasOk());
    ORV_FUZZ_EXPECT (presets.loadPreset (resavedName));
    ORV_FUZZ_EXPECT (foundUnitLists (processor.apvts.state) == 1);

    return 0;
}
