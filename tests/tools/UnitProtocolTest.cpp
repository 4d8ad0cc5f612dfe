// The texts the simulated unit puts on the wire, read the way the plug-in reads them.

#include "tools/simunit/UnitProtocol.h"
#include "tests/tools/PluginSide.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace ORV::sim::detail;
using namespace ORV::test::unit;

// A number paired with the exact text that formatNumber must give for it.
struct NumberCase
{
    double value;
    const char* text;
};

// gtest calls PrintTo to name the case in failure output.
void PrintTo (const NumberCase& c, std::ostream* out) { *out << c.value << " as " << c.text; }

class NumberText : public ::testing::TestWithParam<NumberCase>
{
};

// Exact text equality checks the shortest form, so 127.5 must give "127.5". Only finite values are
// read back, because NaN and infinity both format as "0".
TEST_P (NumberText, IsShortestAndReadsBack)
{
    EXPECT_EQ (formatNumber (GetParam().value), GetParam().text);

    if (std::isfinite (GetParam().value))
    {
        EXPECT_EQ (parseNumber (GetParam().text), GetParam().value);
    }
}

// 1e-7 must come out in exponent form "1e-07", and NaN and infinity both as "0".
INSTANTIATE_TEST_SUITE_P (Values, NumberText, ::testing::Values (NumberCase { 128.0, "128" }, NumberCase { 127.5, "127.5" }, NumberCase { 0.0, "0" }, NumberCase { 1.0, "1" }, NumberCase { 0.1, "0.1" }, NumberCase { 255.0, "255" }, NumberCase { -5.0, "-5" }, NumberCase { 1e-7, "1e-07" }, NumberCase { std::numeric_limits<double>::quiet_NaN(), "0" }, NumberCase { std::numeric_limits<double>::infinity(), "0" }));

TEST (UnitProtocol, ParseNumberTakesOnlyWholeFiniteDecimalTexts)
{
    // Surrounding spaces, a comma, hex, non-finite words, an overflowing exponent, or a lone sign
    // or point must each give nothing.
    for (const auto* bad : { "", " 1", "1 ", "1,5", "0x10", "nan", "inf", "-inf", "1e999", "+", "." })
        EXPECT_FALSE (parseNumber (bad).has_value()) << '"' << bad << '"';

    // EXPECT_EQ on doubles treats -0.0 and 0.0 as equal, so the sign of the "-0" result is not
    // checked.
    EXPECT_EQ (parseNumber ("-0"), 0.0);
    EXPECT_EQ (parseNumber ("2.5e2"), 250.0);
}

TEST (UnitProtocol, StateDatagramSplitsIntoTwoObjectsThatParse)
{
    std::array<double, numControls> values {};
    std::array<bool, numControls> overrides {};

    // The values 0, 10.5, 21 and so on make each knob's position in the array visible in the
    // parsed result.
    for (int i = 0; i < numControls; ++i)
        values[static_cast<size_t> (i)] = i * 10.5;

    overrides[3] = true;
    const auto text = stateDatagram (values, overrides, -7);

    // rfind starting at 0 can only match at the very beginning, so this checks that the datagram
    // opens with the knobs object.
    ASSERT_EQ (text.rfind ("{\"knobs\":[[", 0), 0u) << "\"knobs\" must come first: " << text;
    const auto split = splitDatagram (text);
    ASSERT_TRUE (split.has_value()) << text;

    juce::var knobs;
    ASSERT_TRUE (juce::JSON::parse (juce::String (split->knobs), knobs).wasOk()) << split->knobs;
    const auto* array = knobs.getProperty ("knobs", {}).getArray();
    ASSERT_NE (array, nullptr);
    ASSERT_EQ (array->size(), numControls);

    for (int i = 0; i < numControls; ++i)
    {
        const auto& element = array->getReference (i);
        ASSERT_TRUE (element.isArray());
        ASSERT_EQ (element.size(), 5);
        EXPECT_DOUBLE_EQ (static_cast<double> (element[0]), i * 10.5);
        EXPECT_EQ (static_cast<bool> (element[4]), i == 3);
    }

    juce::var comp;
    ASSERT_TRUE (juce::JSON::parse (juce::String (split->comp), comp).wasOk()) << split->comp;
    EXPECT_TRUE (comp.getProperty ("comp", {}).isInt());
    EXPECT_EQ (static_cast<int> (comp.getProperty ("comp", {})), -7);
    // The comp object must hold the one property and nothing else.
    EXPECT_EQ (comp.getDynamicObject()->getProperties().size(), 1);
}

TEST (UnitProtocol, MalformedDatagramsNeverGiveTheUnitsState)
{
    // Default arrays give an all-zero state with comp 3, used as the valid base for every variant.
    const auto valid = stateDatagram ({}, {}, 3);

    for (unsigned variant = 0; variant < 3; ++variant)
    {
        const auto text = malformedDatagram (variant, valid);
        EXPECT_NE (text, valid);

        // A variant that splitDatagram can still cut must fail JSON parsing in both halves; a
        // variant it cannot cut already gives no state.
        if (const auto split = splitDatagram (text))
        {
            juce::var parsed;
            EXPECT_TRUE (juce::JSON::parse (juce::String (split->knobs), parsed).failed()) << variant;
            EXPECT_TRUE (juce::JSON::parse (juce::String (split->comp), parsed).failed()) << variant;
        }
    }

    // Variant numbers wrap, so variant 3 must give the same text as variant 0.
    EXPECT_EQ (malformedDatagram (3, valid), malformedDatagram (0, valid));
}

TEST (UnitProtocol, DiscoveryReplyGivesSerialAndWholeDeviceWord)
{
    const auto reply = discoveryReply ("VLM0000123", "VELMORC");

    EXPECT_EQ (serialFromReply (reply), "VLM0000123");
    EXPECT_TRUE (containsWholeWord (reply, "VELMORC"));
    // A device word with a letter appended must not count as a whole-word match.
    EXPECT_FALSE (containsWholeWord (discoveryReply ("VLM0000123", "VELMORCX"), "VELMORC"));
}

TEST (UnitProtocol, DinfoBodyIsLongEnoughAndFreeOf404)
{
    // An empty serial must also come back from serialFromDinfo as an empty string.
    for (const auto* serial : { "VLM0000001", "A", "" })
    {
        const auto body = dinfoBody (serial, "VELMORC");
        EXPECT_GE (body.size(), 200u);
        EXPECT_EQ (body.find ("404"), std::string::npos);
        EXPECT_EQ (serialFromDinfo (httpResponse (200, body)), serial);
    }
}

TEST (UnitProtocol, ContentLengthNeverShows404)
{
    // Each length would print "404" if written as is. The response must still contain no "404",
    // and its Content-Length must equal the body it actually carries.
    for (const size_t length : { 404u, 1404u, 4040u, 4049u })
    {
        const auto answer = httpResponse (200, std::string (length, 'x'));
        EXPECT_EQ (answer.find ("404"), std::string::npos) << length;
        // 16 is the length of "Content-Length: ", so stoul reads the number that follows it.
        EXPECT_EQ (bodyOf (answer).size(), std::stoul (answer.substr (answer.find ("Content-Length: ") + 16)));
    }

    EXPECT_NE (httpResponse (404, "").find ("404 Not Found"), std::string::npos);
}

struct RequestLineCase
{
    const char* head;
    bool valid;
    const char* target;
};

void PrintTo (const RequestLineCase& c, std::ostream* out) { *out << (c.valid ? c.target : "invalid") << " from " << ::testing::PrintToString (std::string (c.head)); }

class RequestLines : public ::testing::TestWithParam<RequestLineCase>
{
};

// From the cases: a line parses only as three words separated by single spaces, with an HTTP
// version as the third word; both \r\n and \n line endings are accepted, and the target is the
// second word.
TEST_P (RequestLines, ParseOnlyThreeWordLines)
{
    const auto line = parseRequestLine (GetParam().head);
    ASSERT_EQ (line.has_value(), GetParam().valid);

    if (line)
    {
        EXPECT_EQ (line->target, GetParam().target);
    }
}

INSTANTIATE_TEST_SUITE_P (Heads, RequestLines, ::testing::Values (RequestLineCase { "GET /dinfo HTTP/1.1\r\nHost: x\r\n\r\n", true, "/dinfo" }, RequestLineCase { "GET /knob?3/1 HTTP/1.0\n\n", true, "/knob?3/1" }, RequestLineCase { "GET  /dinfo HTTP/1.1\r\n", false, "" }, RequestLineCase { "GET /dinfo\r\n", false, "" }, RequestLineCase { "GET /a b HTTP/1.1\r\n", false, "" }, RequestLineCase { "GET /dinfo FTP/1\r\n", false, "" }, RequestLineCase { "", false, "" }));

TEST (UnitProtocol, KnobTargetsKeepUsablePairsInOrder)
{
    // The string is read as index/value pairs; the pair with index 99 is dropped, while 3, 4 and
    // 12 keep their order.
    const auto pairs = parseKnobTarget ("/knob?3/127.5/4/0/99/1/12/1");
    ASSERT_TRUE (pairs.has_value());
    const std::vector<std::pair<int, double>> expected { { 3, 127.5 }, { 4, 0.0 }, { 12, 1.0 } };
    EXPECT_EQ (*pairs, expected);

    // A target without "?" or on another path gives nothing, but "/knob?" with nothing after it
    // gives an empty list.
    EXPECT_FALSE (parseKnobTarget ("/knob").has_value());
    EXPECT_FALSE (parseKnobTarget ("/dinfo?3/1").has_value());
    EXPECT_TRUE (parseKnobTarget ("/knob?")->empty());
    // A negative index, the leading zeros of "003" and a non-numeric index each drop their pair.
    EXPECT_TRUE (parseKnobTarget ("/knob?-1/5/003/5/x/5")->empty());
}

TEST (UnitProtocol, AlternatesDifferFromTheOriginal)
{
    for (const std::string serial : { "VLM0000001", "ABCDEFGHIJ", "ABCDEFGHIX", "4545454545" })
    {
        const auto other = alternateSerial (serial);
        EXPECT_NE (other, serial);
        EXPECT_EQ (other.size(), serial.size());
    }

    for (const std::string word : { "VELMORC", "SPARECOMP", "OTHERUNIT", "R", "SPARECOMPOTHERUNIT", "" })
    {
        const auto other = alternateDeviceType (word);
        EXPECT_FALSE (other.empty());
        // For the empty word the search uses "\x01" instead; the alternate must neither contain
        // the original nor be contained in it.
        EXPECT_EQ (other.find (word.empty() ? "\x01" : word), std::string::npos) << word;
        EXPECT_EQ (word.find (other), std::string::npos) << word;
    }
}
} // namespace
