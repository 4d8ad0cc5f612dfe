// Replies to the discovery probe: the text of the bytes, the device-type word looked for as a
// whole word (checked against a plain search of every position) and the serial read from it.

#include "link/DiscoveryReply.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <cstddef>
#include <cstdint>

namespace
{
using ORV::DiscoveryReply;

bool isAsciiLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/** Every position, one after the other. */
bool referenceContainsWholeWord (const juce::String& text, const juce::String& word)
{
    const auto n = text.length();
    const auto m = word.length();

    for (int at = 0; m > 0 && at + m <= n; ++at)
    {
        if (text.substring (at, at + m) != word)
            continue;

        if ((at == 0 || ! isAsciiLetterOrDigit (text[at - 1])) && (at + m == n || ! isAsciiLetterOrDigit (text[at + m])))
            return true;
    }

    return false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ORV::fuzz::startFramework();
    ORV::fuzz::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The receiver reads at most this many bytes of one reply.
    if (size > static_cast<size_t> (DiscoveryReply::maxBytes))
        return -1;

    const auto text = DiscoveryReply::textFromDatagram (reinterpret_cast<const char*> (data), size);
    ORV_FUZZ_EXPECT (text.length() <= static_cast<int> (size));

    for (const juce::String word : { "VELMORC", "SNR", "1" })
        ORV_FUZZ_EXPECT (DiscoveryReply::containsWholeWord (text, word) == referenceContainsWholeWord (text, word));

    const auto serial = DiscoveryReply::serialFrom (text);
    ORV_FUZZ_EXPECT (serial.length() <= 10);
    ORV_FUZZ_EXPECT (serial.isEmpty() || text.contains (serial));

    return 0;
}
