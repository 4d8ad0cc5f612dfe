// How the bytes of a unit's answer become its text.

#include "link/HttpGet.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using ORV::HttpGet;

juce::String textOf (std::vector<char> bytes)
{
    // Exactly as large as the answer, so that a read past its end is caught by the address checks.
    bytes.shrink_to_fit();
    return HttpGet::answerText (bytes.data(), bytes.size());
}

TEST (HttpGet, AnswerBytesBecomeText)
{
    // Nothing but a byte-order mark: the framework's own conversion reads past the end of it.
    EXPECT_EQ (textOf ({ '\xef', '\xbb', '\xbf' }), "");
    EXPECT_EQ (textOf ({ '\xef', '\xbb', '\xbf', 'H', 'T' }), "HT");
    EXPECT_EQ (textOf ({ 'S', 'N', 'R', ':', ' ', '\xc3', '\xa9' }), juce::String::fromUTF8 ("SNR: \xc3\xa9"));
    EXPECT_EQ (textOf ({ 'x', '\xe9' }), juce::String::fromUTF8 ("x\xc3\xa9")); // not UTF-8: Windows-1252
    EXPECT_EQ (textOf ({}), "");
}
} // namespace
