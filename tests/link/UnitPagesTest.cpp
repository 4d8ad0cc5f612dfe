/*
 * Table-driven tests of the UnitPages parsers for a unit's web answers: whether a reply is a 404,
 * the serial on the identity page, the stream port on the info page, and a strtol-like leading
 * integer. Each suite pairs a case struct with a parameterised fixture and one table of inputs and
 * expected results. PrintTo overloads and name generators keep failure output and test names
 * readable.
 */
#include "link/UnitPages.h"

#include <gtest/gtest.h>

namespace
{
using ORV::UnitPages;

/** A "/dinfo" answer: status line, headers and a body padded with blanks to the given length. */
juce::String page (const juce::String& statusLine, const juce::String& body, int totalLength)
{
    // Builds the answer text; the padding below only lengthens it, so a total shorter than this
    // text leaves it as it is.
    auto text = statusLine + "\r\nContent-Type: text/plain\r\n\r\n" + body;

    while (text.length() < totalLength)
        text << " ";

    return text;
}

//==============================================================================
struct StatusCase
{
    const char* answer;
    bool notFound;
};

class NotFoundStatus : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P (NotFoundStatus, LooksAtTheStatusLineOnly)
{
    // The table expects only the status code of the first line to count: 404 in a header, in the
    // body, in the reason phrase or inside 4040 gives false, and so does empty text.
    EXPECT_EQ (UnitPages::isNotFound (GetParam().answer), GetParam().notFound) << GetParam().answer;
}

INSTANTIATE_TEST_SUITE_P (Table,
                          NotFoundStatus,
                          ::testing::Values (StatusCase { "HTTP/1.1 404 Not Found\r\n\r\nError 404", true },
                                             StatusCase { "HTTP/1.0 404\r\n", true },
                                             StatusCase { "HTTP/1.1 404 Not Found", true },
                                             StatusCase { "HTTP/1.1 200 OK\r\nContent-Length: 404\r\n\r\n", false },
                                             StatusCase { "HTTP/1.1 200 OK\r\nDate: 404\r\n\r\nSNR: \"VLM0404040\"", false },
                                             StatusCase { "HTTP/1.1 200 OK\r\n\r\nError 404", false },
                                             StatusCase { "HTTP/1.1 4040 Odd\r\n", false },
                                             StatusCase { "HTTP/1.1 500 404\r\n", false },
                                             StatusCase { "Error 404 Not Found", false },
                                             StatusCase { "", false }));

//==============================================================================
struct SerialCase
{
    const char* name;
    juce::String answer;
    bool found;
    // Compared only when found is true.
    const char* serial;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo (const SerialCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentityPageSerial : public ::testing::TestWithParam<SerialCase>
{
};

TEST_P (IdentityPageSerial, IsTheTextBetweenKeyAndNextQuote)
{
    const auto serial = UnitPages::serialFromIdentityPage (GetParam().answer);
    // The expected serial is read only when one was found; the first SNR value is expected to win,
    // and an empty pair of quotes still counts as found.
    ASSERT_EQ (serial.has_value(), GetParam().found);

    if (serial.has_value())
    {
        // The expected bytes are decoded as UTF-8, so the non-ASCII row compares characters, not
        // raw bytes.
        EXPECT_EQ (*serial, juce::String::fromUTF8 (GetParam().serial));
    }
}

// The generator turns each name into a gtest name by replacing spaces and hyphens with
// underscores, so non-ASCII serial becomes non_ASCII_serial; gtest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (Table,
                          IdentityPageSerial,
                          ::testing::Values (SerialCase { "plain", page ("HTTP/1.1 200 OK", "SNR: \"VLM0000001\" TYPE: VELMORC", 200), true, "VLM0000001" },
                                             SerialCase { "first key wins", "SNR: \"A1\" SNR: \"B2\"", true, "A1" },
                                             SerialCase { "empty serial", "x SNR: \"\" y", true, "" },
                                             SerialCase { "no closing quote", "x SNR: \"VLM0000001", false, "" },
                                             SerialCase { "no key", "serial VLM0000001", false, "" },
                                             SerialCase { "key without quote", "SNR: VLM0000001\"", false, "" },
                                             SerialCase { "non-ASCII serial", juce::String (juce::CharPointer_UTF8 ("SNR: \"V\xc3\xa9lmo\" ")), true, "V\xc3\xa9lmo" }),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.name).replaceCharacter (' ', '_').replaceCharacter ('-', '_').toStdString(); });

//==============================================================================
struct PortCase
{
    const char* answer;
    bool usable;
    bool hasField;
    // Expected even when the port is unusable, e.g. -1234 or 99999 as read.
    int port;
};

void PrintTo (const PortCase& c, std::ostream* os)
{
    *os << "'" << c.answer << "'";
}

class InfoPagePort : public ::testing::TestWithParam<PortCase>
{
};

TEST_P (InfoPagePort, ReadsFiveCharactersSevenAfterThePort)
{
    // Per the table, the digits start seven characters after the p of port and five characters are
    // read, so 123456789 gives 12345 and three spaces then 42 give 42; a negative value,
    // non-digits or a value over 65535 is unusable, while 65535 is usable.
    const auto field = UnitPages::streamPortFromInfoPage (GetParam().answer);
    // Text that ends at or just after the key is expected to be usable with no field. A key
    // missing its opening quote, a 500 status line, or a 500 status line in the text before the
    // key is expected to be unusable with no field.
    EXPECT_EQ (field.usable, GetParam().usable);
    EXPECT_EQ (field.hasField, GetParam().hasField);
    EXPECT_EQ (field.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          InfoPagePort,
                          ::testing::Values (PortCase { "HTTP/1.1 200 OK\r\n\r\n{\"port\": 50123, \"x\": 1}", true, true, 50123 },
                                             PortCase { "{\"port\": 7}", true, true, 7 },
                                             PortCase { "{\"port\": 123456789}", true, true, 12345 },
                                             PortCase { "{\"port\":   42}", true, true, 42 },
                                             PortCase { "{\"port\": -1234}", false, true, -1234 },
                                             PortCase { "{\"port\": abc}", false, true, 0 },
                                             PortCase { "{\"port\": 99999}", false, true, 99999 },
                                             PortCase { "{\"port\": 65535}", true, true, 65535 },
                                             PortCase { "{\"port\": ", true, false, 0 },
                                             PortCase { "{\"port\"", true, false, 0 },
                                             PortCase { "port\": 50123", false, false, 0 },
                                             PortCase { "no such field", false, false, 0 },
                                             PortCase { "HTTP/1.1 500 Internal Server Error\r\n\r\n{\"port\": 50123}", false, false, 0 },
                                             PortCase { "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 500 {\"port\": 50123}", false, false, 0 }));

//==============================================================================
struct DecimalCase
{
    const char* text;
    int value;
};

class LeadingDecimal : public ::testing::TestWithParam<DecimalCase>
{
};

TEST_P (LeadingDecimal, ReadsLikeStrtol)
{
    // The table expects strtol-like reading: leading whitespace and one sign are skipped, a space
    // after the sign or no digits gives 0, and overflow clamps to 2147483647, or to -2147483647
    // when negative.
    EXPECT_EQ (UnitPages::leadingDecimal (GetParam().text), GetParam().value) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P (Table,
                          LeadingDecimal,
                          ::testing::Values (DecimalCase { "50123", 50123 },
                                             DecimalCase { " \t\n42x", 42 },
                                             DecimalCase { "+17", 17 },
                                             DecimalCase { "-17", -17 },
                                             DecimalCase { "- 17", 0 },
                                             DecimalCase { "abc", 0 },
                                             DecimalCase { "", 0 },
                                             DecimalCase { "99999999999999999999", 2147483647 },
                                             DecimalCase { "-99999999999999999999", -2147483647 }));
} // namespace
