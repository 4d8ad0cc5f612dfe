// The unit's texts come from the network: what reaches the framework's JSON parser, and how
// elements and "comp" are read.

#include "core/UnitJson.h"

#include <gtest/gtest.h>

namespace
{
using ORV::UnitJson;

// Builds the long texts of the table; times copies of text, end to end.
juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

// name is only for printing and naming the test; safe is what isSafeToParse must return.
struct ScanCase
{
    const char* name;
    juce::String text;
    bool safe;
};

// Found by gtest through argument lookup; printing only the name keeps texts of 65 KB out of
// failure messages.
void PrintTo (const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnitJsonScan : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P (UnitJsonScan, DecidesWhatTheParserMaySee)
{
    const auto& c = GetParam();
    EXPECT_EQ (UnitJson::isSafeToParse (c.text), c.safe);

    // A text judged safe goes to the parser and comes back without harm.
    if (c.safe)
        UnitJson::parseObject (c.text);
    else
        EXPECT_TRUE (UnitJson::parseObject (c.text).isVoid());
}

// Numbers behind the rows: the object's brace plus 15 brackets is 16 levels and passes, while 17
// fail. Depth drops on each close, so 5000 copies of "[[]]" never go past 2. "LargestText" is 6 +
// 65528 + 2 = 65536 characters and passes, so one more fails. An integer part of 18 digits passes
// and 19 fail, with or without a fraction. An exponent of 9 digits passes and 10 fail.
INSTANTIATE_TEST_SUITE_P (
    Table,
    UnitJsonScan,
    ::testing::Values (
        ScanCase { "UnitText", "{\"knobs\":[[0,0,0,0,false],[128.5,0,0,0,1]]}", true },
        ScanCase { "SixteenDeep", "{\"a\":" + repeated ("[", 15) + repeated ("]", 15) + "}", true },
        ScanCase { "SeventeenDeep", "{\"a\":" + repeated ("[", 16) + repeated ("]", 16) + "}", false },
        ScanCase { "SixtyFiveThousandBrackets", "{\"knobs\":" + repeated ("[", 65000), false },
        ScanCase { "SixtyFiveThousandBraces", repeated ("{\"a\":", 65000), false },
        ScanCase { "ClosedThenOpenedAgainStaysShallow", repeated ("[[]]", 5000), true },
        ScanCase { "LargestText", "{\"a\":\"" + repeated ("x", 65536 - 8) + "\"}", true },
        ScanCase { "OneByteMore", "{\"a\":\"" + repeated ("x", 65536 - 7) + "\"}", false },
        ScanCase { "BracketsInsideATextDoNotCount", "{\"a\":\"" + repeated ("[", 100) + "\"}", true },
        ScanCase { "BracketsInsideASingleQuotedText", "{\"a\":'" + repeated ("[", 100) + "'}", true },
        ScanCase { "EscapedQuoteKeepsTheTextOpen", "{\"a\":\"\\\"" + repeated ("[", 100) + "\"}", true },
        ScanCase { "EscapedBackslashEndsTheText", "{\"a\":\"\\\\\"" + repeated ("[", 100) + "}", false },
        ScanCase { "QuoteOfTheOtherKindInsideAText", "{\"a\":\"'\"," + repeated ("[", 100) + "}", false },
        ScanCase { "EighteenDigitInteger", "{\"comp\":999999999999999999}", true },
        ScanCase { "NineteenDigitInteger", "{\"comp\":9999999999999999999}", false },
        ScanCase { "NineteenDigitsBeforeAPoint", "{\"comp\":9999999999999999999.5}", false },
        ScanCase { "LongFraction", "{\"knobs\":[[127.123456789012345678901234567890,0,0,0,0]]}", true },
        ScanCase { "NineDigitExponent", "{\"comp\":1e999999999}", true },
        ScanCase { "TenDigitExponent", "{\"comp\":1e9999999999}", false },
        ScanCase { "TenDigitSignedExponent", "{\"comp\":1.5E-9999999999}", false },
        ScanCase { "LongDigitRunInsideAText", "{\"a\":\"" + repeated ("9", 50) + "\"}", true },
        ScanCase { "EmptyMemberName", "{\"knobs\":[], \"\":1}", false },
        ScanCase { "EmptyMemberNameWithoutAColon", "{\"\"knobs\":[[1,0,0,0,0]], \"comp\":1}", false },
        ScanCase { "EmptyMemberNameAfterBlanks", juce::String::fromUTF8 ("{ \t\xe2\x80\x83\"\":1}"), false },
        ScanCase { "NegativeNumbers", "{\"knobs\":[[-12.5,0,0,0,- 1]], \"comp\":-3, \"e\":[1e-5,2E-3]}", true },
        ScanCase { "MinusBeforeALetter", "{\"knobs\":[[-x,0,0,0,0]]}", false },
        ScanCase { "MinusBeforeWideCharacter", juce::String::fromUTF8 ("{\"comp\":-\xf4\x8f\xbf\xbf"
                                                                       "999999999999999999}"),
                   false },
        ScanCase { "MinusAtTheEnd", "{\"comp\":-", false },
        ScanCase { "EmptyTextAsAValue", "{\"a\":\"\", \"b\":[\"\"]}", true }),
    [] (const ::testing::TestParamInfo<ScanCase>& testCase)
    { return std::string (testCase.param.name); });

//==============================================================================
TEST (UnitJson, OnlyObjectsAreParsed)
{
    // Anything whose top level is no object gives a void var: arrays, even of objects, bare
    // values, empty text, and objects cut short.
    for (const auto* text : { "", "[1,2]", "[{\"knobs\":[]}]", "42", "\"text\"", "true", "{", "{\"a\":1", "garbage" })
        EXPECT_TRUE (UnitJson::parseObject (text).isVoid()) << text;

    EXPECT_TRUE (UnitJson::parseObject ("{\"knobs\":[]}").isObject());
    // A blank before the brace is allowed.
    EXPECT_TRUE (UnitJson::parseObject (" {\"comp\":1}").isObject());
}

TEST (UnitJson, ElementsAreNeverReadPastTheirEnd)
{
    // nullopt in value or flag means readElement reports that slot as absent.
    struct ElementCase
    {
        const char* json;
        std::optional<float> value;
        std::optional<bool> flag;
    };

    // The value is taken from index 0 only when it is a number, and the flag from index 4 only
    // when it is a bool or a number, any non-zero number being true. An array of four or fewer
    // gives no flag, and elements past the fifth are ignored. 1e400 is not taken as a value, while
    // 1e300 comes back as the largest float.
    const ElementCase cases[] = {
        { "[128,0,0,0,false]", 128.0f, false },
        { "[127.5,0,0,0,true]", 127.5f, true },
        { "[1,0,0,0,2,99,99]", 1.0f, true },
        { "[1,0,0,0,0]", 1.0f, false },
        { "[]", std::nullopt, std::nullopt },
        { "[77]", 77.0f, std::nullopt },
        { "[77,0,0,0]", 77.0f, std::nullopt },
        { "[\"77\",0,0,0,true]", std::nullopt, true },
        { "[true,0,0,0,\"true\"]", std::nullopt, std::nullopt },
        { "[null,0,0,0,null]", std::nullopt, std::nullopt },
        { "[[1],0,0,0,{}]", std::nullopt, std::nullopt },
        { "[1e400,0,0,0,false]", std::nullopt, false },
        { "[1e300,0,0,0,false]", std::numeric_limits<float>::max(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Parsed directly, since an element is an array and parseObject takes only objects.
        const auto element = UnitJson::readElement (juce::JSON::parse (c.json));
        // Every array gives an element, even an empty one; only non-arrays give nothing.
        ASSERT_TRUE (element.has_value());
        EXPECT_EQ (element->value, c.value);
        EXPECT_EQ (element->hardwareOverride, c.flag);
    }

    EXPECT_FALSE (UnitJson::readElement (juce::var (5)).has_value());
    EXPECT_FALSE (UnitJson::readElement (juce::JSON::parse ("{\"a\":1}")).has_value());
}

TEST (UnitJson, CompIsTakenOnlyAsAnIntegerIn32Bits)
{
    // Only integer tokens in int range are taken: 2147483648, one past the largest, is refused.
    // 37.0 and 1e2 are refused though their values are whole, and so are texts, bools, null and a
    // missing member.
    const std::pair<const char*, std::optional<int>> cases[] = {
        { "{\"comp\":37}", 37 },
        { "{\"comp\":-12}", -12 },
        { "{\"comp\":2147483647}", 2147483647 },
        { "{\"comp\":-2147483648}", std::numeric_limits<int>::min() },
        { "{\"comp\":2147483648}", std::nullopt },
        { "{\"comp\":37.5}", std::nullopt },
        { "{\"comp\":37.0}", std::nullopt },
        { "{\"comp\":1e2}", std::nullopt },
        { "{\"comp\":\"37\"}", std::nullopt },
        { "{\"comp\":true}", std::nullopt },
        { "{\"comp\":null}", std::nullopt },
        { "{\"knobs\":[]}", std::nullopt },
    };

    // Each text goes through parseObject first, so its scan applies before readComp looks at the
    // result.
    for (const auto& [json, expected] : cases)
        EXPECT_EQ (UnitJson::readComp (UnitJson::parseObject (json)), expected) << json;
}
} // namespace
