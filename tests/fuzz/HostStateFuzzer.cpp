// The host's state block handed to setStateInformation. An input that starts with the binary XML
// magic is handed over as it is (length field, text and all); any other input is taken as the XML
// text and wrapped in a well-formed block, so that the fuzzer reaches the XML reader at once.
// After every restore the processor's own saved block must read back.

#include "core/SafeXml.h"
#include "tests/fuzz/FuzzedProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
using namespace ORV;

constexpr uint8_t magic[] = { 0x56, 0x43, 0x32, 0x21 }; // "VC2!", little-endian 0x21324356

juce::MemoryBlock blockFor (const uint8_t* data, size_t size)
{
    if (size >= sizeof (magic) && std::memcmp (data, magic, sizeof (magic)) == 0)
        return { data, size };

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write (magic, sizeof (magic));
    out.writeInt (static_cast<int> (size + 1));
    out.write (data, size);
    out.writeByte (0);
    out.flush();
    return block;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::fuzzedProcessor();
    fuzz::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Far above any real block; the reader's own limit is tested with a unit test.
    if (size > (1u << 20))
        return -1;

    auto& processor = fuzz::fuzzedProcessor();
    const auto block = blockFor (data, size);

    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    fuzz::expectSaneParameters (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto readBack = xmlFromBinaryBlock (saved.getData(), static_cast<int> (saved.getSize()));
    ORV_FUZZ_EXPECT (readBack != nullptr && readBack->hasTagName (processor.apvts.state.getType().toString()));

    return 0;
}
