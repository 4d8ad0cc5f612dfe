/*
 * Tests how a unit address typed as text is checked. Each row of a table pairs a text with the
 * canonical address it must yield, or with an empty string when it must be refused, and both
 * parseUnitAddress and canonicalUnitAddress must agree with that row. A second test converts a
 * parsed address to a sockaddr_in and back.
 */
#include "link/Ipv4Address.h"

#include <gtest/gtest.h>

namespace
{
// One row of the table: the text given to the parser and the form it must print back as.
struct AddressCase
{
    const char* text;
    const char* canonical; // empty: refused
};

void PrintTo (const AddressCase& c, std::ostream* os)
{
    *os << "'" << c.text << "'";
}

class UnitAddressParsing : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P (UnitAddressParsing, AcceptsOnlyStrictDottedQuads)
{
    const auto& c = GetParam();
    const auto parsed = ORV::Ipv4Address::parseUnitAddress (juce::String::fromUTF8 (c.text));

    // The first byte of canonical is zero exactly when the row expects a refusal, so a refused
    // text must give an empty optional.
    EXPECT_EQ (parsed.has_value(), *c.canonical != 0);
    // A refused text gives an empty string here, the same as the row's empty canonical.
    EXPECT_EQ (ORV::Ipv4Address::canonicalUnitAddress (juce::String::fromUTF8 (c.text)), juce::String (c.canonical));

    if (parsed.has_value())
    {
        EXPECT_EQ (parsed->toString(), juce::String (c.canonical));
    }
}

INSTANTIATE_TEST_SUITE_P (Table,
                          UnitAddressParsing,
                          ::testing::Values (AddressCase { "10.77.0.2", "10.77.0.2" },
                                             AddressCase { "192.168.1.200", "192.168.1.200" },
                                             AddressCase { "1.0.0.0", "1.0.0.0" },
                                             AddressCase { "255.255.255.254", "255.255.255.254" },
                                             AddressCase { "0.0.0.1", "0.0.0.1" },
                                             // The two addresses that name no unit.
                                             AddressCase { "0.0.0.0", "" },
                                             AddressCase { "255.255.255.255", "" },
                                             // What inet_addr would have read as something else.
                                             AddressCase { "", "" },
                                             AddressCase { "300.1.1.1", "" },
                                             AddressCase { "010.1.1.1", "" },
                                             AddressCase { "127.000.0.1", "" },
                                             AddressCase { "0177.0.0.1", "" },
                                             AddressCase { "0x7f.0.0.1", "" },
                                             AddressCase { "127.1", "" },
                                             AddressCase { "2130706433", "" },
                                             AddressCase { "1.2.3", "" },
                                             AddressCase { "1.2.3.4.5", "" },
                                             AddressCase { " 1.2.3.4", "" },
                                             AddressCase { "1.2.3.4 ", "" },
                                             AddressCase { "1.2.3.4\n", "" },
                                             AddressCase { "1.2.3.4:80", "" },
                                             AddressCase { "localhost", "" },
                                             AddressCase { "1.2.3.-4", "" },
                                             AddressCase { "1..3.4", "" },
                                             AddressCase { "\xd9\xa1.2.3.4", "" }, // Arabic-Indic digit one
                                             AddressCase { "111.222.111.222.", "" },
                                             AddressCase { "1111111111111111111111.2.3.4", "" }));

TEST (Ipv4Address, SocketAddressCarriesAddressAndLowSixteenBitsOfPort)
{
    const auto address = ORV::Ipv4Address::parseUnitAddress ("10.77.1.2");
    ASSERT_TRUE (address.has_value());

    // 65536 + 8080 = 73616, whose low sixteen bits are 8080, so the port is cut to 16 bits rather
    // than refused.
    const auto socketAddress = address->toSocketAddress (65536 + 8080);
    EXPECT_EQ (socketAddress.sin_family, AF_INET);
    EXPECT_EQ (ntohs (socketAddress.sin_port), 8080);
    EXPECT_EQ (ntohl (socketAddress.sin_addr.s_addr), 0x0a4d0102u);
    EXPECT_EQ (ORV::Ipv4Address::fromSocketAddress (socketAddress), *address);
}
} // namespace
