/*
 * Checks on a table of texts that ORV::parseUnitAddress and ORV::isUnitAddress give the same
 * verdict, and that an accepted text parses to the value inet_pton gives. Only four plain decimal
 * parts are accepted. Refused texts include empty or blank-padded ones, the all-zero and all-ones
 * addresses, shortened or over-long forms, leading zeros, hex, prefixes, ports, IPv6 and a
 * trailing newline.
 */
#include "core/UnitAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace
{
// One table row: the text, and whether both functions must accept it.
struct AddressCase
{
    const char* text;
    bool accepted;
};

class UnitAddressParsing : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P (UnitAddressParsing, TakesOnlyDottedQuadUnitAddresses)
{
    const auto& param = GetParam();
    // parseUnitAddress fills this only when it accepts, so it is read only for accepted rows.
    std::uint32_t parsed = 0;

    EXPECT_EQ (ORV::parseUnitAddress (juce::String::fromUTF8 (param.text), parsed), param.accepted);
    EXPECT_EQ (ORV::isUnitAddress (juce::String::fromUTF8 (param.text)), param.accepted);

    if (param.accepted)
    {
        in_addr expected {};
        ASSERT_EQ (inet_pton (AF_INET, param.text, &expected), 1);
        EXPECT_EQ (parsed, expected.s_addr);
    }
}

// "127.1" and "0x7f.0.0.1" are refused even though some address readers take them. The long run of
// leading zeros checks that zeros are not stripped before the range test.
INSTANTIATE_TEST_SUITE_P (Table,
                          UnitAddressParsing,
                          ::testing::Values (AddressCase { "127.0.0.2", true },
                                             AddressCase { "192.0.2.7", true },
                                             AddressCase { "10.77.0.1", true },
                                             AddressCase { "1.2.3.4", true },
                                             AddressCase { "255.255.255.254", true },
                                             AddressCase { "", false },
                                             AddressCase { "0.0.0.0", false },
                                             AddressCase { "255.255.255.255", false },
                                             AddressCase { " 127.0.0.2", false },
                                             AddressCase { "127.0.0.2 ", false },
                                             AddressCase { "localhost", false },
                                             AddressCase { "127.0.0", false },
                                             AddressCase { "127.1", false },
                                             AddressCase { "127.0.0.2.5", false },
                                             AddressCase { "256.1.1.1", false },
                                             AddressCase { "1.2.3.-1", false },
                                             AddressCase { "01.2.3.4", false },
                                             AddressCase { "0x7f.0.0.1", false },
                                             AddressCase { "1.2.3.4/24", false },
                                             AddressCase { "1.2.3.4:80", false },
                                             AddressCase { "::1", false },
                                             AddressCase { "127.0.0.2\n", false },
                                             AddressCase { "0000000000000127.0.0.2", false }));
} // namespace
