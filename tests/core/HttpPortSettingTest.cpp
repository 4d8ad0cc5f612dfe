/*
 * Table-driven check of ORV::parseHttpPort: each case pairs an input text, possibly null, with the
 * port it must give, and 80 stands for no usable port.
 */
#include "core/HttpPortSetting.h"

#include <gtest/gtest.h>

namespace
{
struct PortCase
{
    const char* text;
    int expected;
};

// Lets gtest name a failing case; a null text prints as (null) because streaming a null char
// pointer is undefined.
void PrintTo (const PortCase& c, std::ostream* os)
{
    *os << "'" << (c.text != nullptr ? c.text : "(null)") << "' -> " << c.expected;
}

class HttpPortParsing : public ::testing::TestWithParam<PortCase>
{
};

TEST_P (HttpPortParsing, GivesPortOrDefault)
{
    EXPECT_EQ (ORV::parseHttpPort (GetParam().text), GetParam().expected) << "text: '" << (GetParam().text ? GetParam().text : "(null)") << "'";
}

// The table expects leading blanks and one plus sign to be skipped and parsing to stop at the
// first non-digit ("123abc" gives 123). Leading zeros cost nothing even past twenty digits, while
// 0, negatives, a lone sign, a blank after the sign, 65536, overflow, empty text and null all give
// 80.
INSTANTIATE_TEST_SUITE_P (Table,
                          HttpPortParsing,
                          ::testing::Values (PortCase { "8080", 8080 },
                                             PortCase { "65535", 65535 },
                                             PortCase { "1", 1 },
                                             PortCase { "65536", 80 },
                                             PortCase { "0", 80 },
                                             PortCase { "-5", 80 },
                                             PortCase { "+8081", 8081 },
                                             PortCase { "   \t 8082", 8082 },
                                             PortCase { "123abc", 123 },
                                             PortCase { "abc", 80 },
                                             PortCase { "", 80 },
                                             PortCase { "+", 80 },
                                             PortCase { " - 5", 80 },
                                             PortCase { "99999999999999999999999", 80 },
                                             PortCase { "000000000000000000000000443", 443 },
                                             PortCase { nullptr, 80 }));
} // namespace
