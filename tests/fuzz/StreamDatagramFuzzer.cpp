// Datagrams of the unit's state stream, taken the way the receiver takes them: the text of the
// bytes, the cut at the first "]]," and the two texts stored in the state tree, where the
// processor reads them with the checked JSON reader and applies them to its parameters, override
// markers and gain reduction. The whole text also goes through the checked reader on its own.

#include "core/UnitJson.h"
#include "link/UDPReceiver.h"
#include "link/UdpStreamHub.h"
#include "tests/fuzz/FuzzedProcessor.h"

#include <cstddef>
#include <cstdint>

namespace
{
using namespace ORV;

const juce::String unitAddress ("127.0.0.2");

PluginProcessor& processorBoundToUnit()
{
    static auto& processor = []() -> PluginProcessor&
    {
        auto& p = fuzz::fuzzedProcessor();
        p.apvts.state.setProperty (IDs::DEVICE_IP, unitAddress, nullptr);
        return p;
    }();

    return processor;
}

/** Stores a text as the receiver does, first clearing it so that a repeated text is applied too. */
void store (juce::ValueTree& state, const juce::Identifier& property, const juce::String& text)
{
    state.setProperty (property, juce::String(), nullptr);
    state.setProperty (property, text, nullptr);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    processorBoundToUnit();
    fuzz::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The hub reads at most this many bytes of one datagram.
    if (size > static_cast<size_t> (UdpStreamHub::maxDatagramBytes))
        return -1;

    auto& processor = processorBoundToUnit();
    auto& state = processor.apvts.state;

    const auto text = UdpStreamHub::textFromDatagram (reinterpret_cast<const char*> (data), size);
    const auto whole = UnitJson::parseObject (text);
    ORV_FUZZ_EXPECT (whole.isVoid() || whole.getDynamicObject() != nullptr);

    UDPReceiver::SplitTexts texts;

    if (UDPReceiver::splitDatagram (text, texts))
    {
        ORV_FUZZ_EXPECT (texts.knobs.endsWith ("]]}") && texts.comp.startsWith ("{"));

        store (state, IDs::UDP_JSON_DATA_KNOBS, texts.knobs);
        store (state, IDs::UDP_JSON_DATA_COMP, texts.comp);
    }

    fuzz::expectSaneParameters (processor);

    if (state.hasProperty (IDs::COMP))
        ORV_FUZZ_EXPECT (state[IDs::COMP].isInt());

    return 0;
}
