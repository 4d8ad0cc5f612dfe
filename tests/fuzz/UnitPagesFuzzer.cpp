// The unit's answers to "/dinfo" and "/info": the answer's bytes made into text as the HTTP client
// makes them, then read for the status, the serial and the stream port. The port number's reader is checked against the
// C library's strtol.

#include "link/HttpGet.h"
#include "link/UnitPages.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
using ORV::HttpGet;
using ORV::UnitPages;

/** What leadingDecimal promises: strtol in base 10 on the text's characters (one byte each here,
    every character beyond ASCII a stand-in that is neither blank, sign nor digit), held within
    plus or minus INT_MAX. */
int referenceDecimal (const juce::String& text)
{
    std::string bytes;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        bytes.push_back (*p < 0x80 ? static_cast<char> (*p) : '\x01');

    const auto value = std::strtoll (bytes.c_str(), nullptr, 10);
    return static_cast<int> (juce::jlimit<long long> (-INT_MAX, INT_MAX, value));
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
    if (size > static_cast<size_t> (INT_MAX))
        return -1;

    const auto answer = HttpGet::answerText (reinterpret_cast<const char*> (data), size);

    UnitPages::isNotFound (answer);

    if (const auto serial = UnitPages::serialFromIdentityPage (answer))
        ORV_FUZZ_EXPECT (! serial->containsChar ('"') && answer.contains ("SNR: \"" + *serial + "\""));

    const auto field = UnitPages::streamPortFromInfoPage (answer);

    if (field.usable && field.hasField)
        ORV_FUZZ_EXPECT (field.port >= 1 && field.port <= 65535);

    if (! field.hasField)
        ORV_FUZZ_EXPECT (field.port == 0);

    ORV_FUZZ_EXPECT (UnitPages::leadingDecimal (answer) == referenceDecimal (answer));
    return 0;
}
