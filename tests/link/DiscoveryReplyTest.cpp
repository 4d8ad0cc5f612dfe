/*
 * Tests the parsing helpers used in device discovery and the choice of broadcast addresses.
 * Table-driven cases check three things: that a whole word is found in reply text, that a serial
 * is pulled out of that text, and how raw datagram bytes are decoded. The broadcast cases feed a
 * hand-built linked interface list to BroadcastTargets::fromInterfaceList, then check the real
 * interfaces of the test namespace. Each PrintTo overload gives gtest a readable label for a
 * parameter row. InterfaceList keeps its entries and addresses in deques, so the ifa_next and
 * sockaddr pointers it hands out stay valid as more entries are added.
 */
#include "link/DiscoveryReply.h"
#include "link/BroadcastTargets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <deque>
#include <string>

namespace
{
using ORV::DiscoveryReply;

// One row of the table: the text searched, the word looked for, and whether a match is expected.
struct WordCase
{
    const char* text;
    const char* word;
    bool found;
};

void PrintTo (const WordCase& c, std::ostream* os)
{
    *os << "'" << c.word << "' in '" << c.text << "'";
}

class WholeWord : public ::testing::TestWithParam<WordCase>
{
};

TEST_P (WholeWord, NeedsNoLetterOrDigitOnEitherSide)
{
    // fromUTF8 decodes the two-byte sequence in the last non-empty row into one non-ASCII
    // character, not two Latin-1 ones.
    EXPECT_EQ (DiscoveryReply::containsWholeWord (juce::String::fromUTF8 (GetParam().text), GetParam().word), GetParam().found);
}

// Underscores and quotes count as separators. The search is case-sensitive. A later whole
// occurrence still counts after an earlier joined one. An empty word or an empty text never
// matches.
INSTANTIATE_TEST_SUITE_P (Table,
                          WholeWord,
                          ::testing::Values (WordCase { "SNR: \"VLM0000001\" TYPE: VELMORC", "VELMORC", true },
                                             WordCase { "VELMORC", "VELMORC", true },
                                             WordCase { "_VELMORC_", "VELMORC", true },
                                             WordCase { "'VELMORC'", "VELMORC", true },
                                             WordCase { "\"VELMORC\"", "VELMORC", true },
                                             WordCase { "VELMORC2", "VELMORC", false },
                                             WordCase { "XVELMORC", "VELMORC", false },
                                             WordCase { "1VELMORC", "VELMORC", false },
                                             WordCase { "velmorc", "VELMORC", false },
                                             WordCase { "VELMORCX and then VELMORC", "VELMORC", true },
                                             WordCase { "VELMORCVELMORC", "VELMORC", false },
                                             WordCase { "\xc3\xa9VELMORC", "VELMORC", true }, // only ASCII letters and digits join words
                                             WordCase { "anything", "", false },
                                             WordCase { "", "VELMORC", false }));

struct SerialCase
{
    const char* text;
    const char* serial;
};

void PrintTo (const SerialCase& c, std::ostream* os)
{
    *os << "'" << c.text << "'";
}

class ReplySerial : public ::testing::TestWithParam<SerialCase>
{
};

// The serial is at most ten characters, starting three after the first colon. In "SNR:
// \"VLM0000001\"" the colon is at index 3, so the serial starts at index 6 with 'V'.
TEST_P (ReplySerial, StartsThreeAfterTheFirstColon)
{
    EXPECT_EQ (DiscoveryReply::serialFrom (GetParam().text), juce::String (GetParam().serial));
}

// "a:b:cdefghijklmnop": the first colon is at 1, so the serial starts at 4 ('c') and stops after
// ten characters at 'l'. A shorter tail is taken as it is, and text with no colon gives an empty
// serial.
INSTANTIATE_TEST_SUITE_P (Table,
                          ReplySerial,
                          ::testing::Values (SerialCase { "SNR: \"VLM0000001\" TYPE: VELMORC", "VLM0000001" },
                                             SerialCase { "SNR: \"VLM01", "VLM01" },
                                             SerialCase { "SNR:", "" },
                                             SerialCase { "VELMORC VLM0000001", "" },
                                             SerialCase { "a:b:cdefghijklmnop", "cdefghijkl" }));

TEST (ReplyText, StopsAtZeroByteAndFallsBackToLatin1)
{
    const char withZero[] = { 'V', 'E', 'L', 0, 'X' };
    // The zero byte ends the text, so the trailing 'X' is dropped.
    EXPECT_EQ (DiscoveryReply::textFromDatagram (withZero, sizeof (withZero)), juce::String ("VEL"));

    const char utf8[] = "\xc3\xa9t\xc3\xa9";
    // sizeof minus one leaves out the literal's own terminator, so only the five UTF-8 bytes are
    // passed.
    EXPECT_EQ (DiscoveryReply::textFromDatagram (utf8, sizeof (utf8) - 1), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")));

    // Not UTF-8: every byte becomes the character of that code.
    const char latin1[] = { 'a', static_cast<char> (0xe9), static_cast<char> (0xff), 'b' };
    const auto text = DiscoveryReply::textFromDatagram (latin1, sizeof (latin1));
    ASSERT_EQ (text.length(), 4);
    EXPECT_EQ (text[1], static_cast<juce::juce_wchar> (0xe9));
    EXPECT_EQ (text[2], static_cast<juce::juce_wchar> (0xff));

    EXPECT_TRUE (DiscoveryReply::textFromDatagram (nullptr, 0).isEmpty());
    // A zero in the first byte gives an empty text even though bytes follow it.
    EXPECT_TRUE (DiscoveryReply::textFromDatagram ("\0abc", 4).isEmpty());
}

//==============================================================================
/** A hand-made interface list, as getifaddrs would give it. */
class InterfaceList
{
public:
    /** broadcast: nullptr for an empty slot; family AF_INET6 puts a non-IPv4 address there. */
    void add (unsigned flags, const char* address, const char* broadcast, int addressFamily = AF_INET, int broadcastFamily = AF_INET)
    {
        // emplace_back() value-initialises the ifaddrs, so the new entry's ifa_next is null and it
        // ends the chain.
        auto& entry = entries.emplace_back();
        entry.ifa_name = const_cast<char*> ("test");
        entry.ifa_flags = flags;
        entry.ifa_addr = address != nullptr ? makeAddress (address, addressFamily) : nullptr;
        entry.ifa_broadaddr = broadcast != nullptr ? makeAddress (broadcast, broadcastFamily) : nullptr;

        // Every add relinks the whole chain. deque growth keeps earlier elements in place, so
        // earlier links stay correct.
        for (size_t i = 0; i + 1 < entries.size(); ++i)
            entries[i].ifa_next = &entries[i + 1];
    }

    const ifaddrs* head() const { return entries.empty() ? nullptr : &entries.front(); }

private:
    // Returns a pointer into the addresses deque, which stays valid for the life of the list.
    sockaddr* makeAddress (const char* text, int family)
    {
        auto& storage = addresses.emplace_back();

        if (family == AF_INET)
        {
            auto* a = reinterpret_cast<sockaddr_in*> (&storage);
            a->sin_family = AF_INET;
            inet_pton (AF_INET, text, &a->sin_addr);
        }
        else
        {
            auto* a = reinterpret_cast<sockaddr_in6*> (&storage);
            a->sin6_family = AF_INET6;
            // The text is not parsed here: every non-IPv4 address becomes fe80::1.
            inet_pton (AF_INET6, "fe80::1", &a->sin6_addr);
        }

        return reinterpret_cast<sockaddr*> (&storage);
    }

    std::deque<ifaddrs> entries;
    std::deque<sockaddr_storage> addresses;
};

// Converts to host byte order, the form in which fromInterfaceList's results are compared.
std::uint32_t hostOrder (const char* text)
{
    in_addr a {};
    inet_pton (AF_INET, text, &a);
    return ntohl (a.s_addr);
}

TEST (BroadcastTargets, OnePerRunningBroadcastCapableIpv4InterfaceInListOrder)
{
    const auto running = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

    InterfaceList list;
    list.add (running | IFF_LOOPBACK, "127.0.0.1", nullptr); // loopback: skipped
    list.add (running, "10.77.0.1", "10.77.0.255"); // target
    list.add (IFF_UP | IFF_BROADCAST, "10.77.5.1", "10.77.5.255"); // not running: skipped
    list.add (running, "0.0.0.0", "10.77.6.255"); // no address: skipped
    list.add (running, "fe80::1", nullptr, AF_INET6); // IPv6: skipped
    list.add (running, nullptr, nullptr); // no address at all: skipped
    list.add (IFF_RUNNING | IFF_BROADCAST, "10.77.1.1", "10.77.1.255"); // IFF_UP not needed
    list.add (IFF_RUNNING | IFF_POINTOPOINT, "10.9.0.1", "10.9.0.2"); // peer address: skipped
    list.add (IFF_RUNNING, "10.77.4.1", "10.77.4.255"); // cannot broadcast: skipped
    list.add (running, "10.77.2.1", nullptr); // no broadcast address: skipped
    list.add (running, "10.77.3.1", "fe80::1", AF_INET, AF_INET6); // non-IPv4 slot: skipped
    list.add (running, "10.77.0.2", "10.77.0.255"); // duplicates stay

    const std::vector<std::uint32_t> expected { hostOrder ("10.77.0.255"),
                                                hostOrder ("10.77.1.255"),
                                                hostOrder ("10.77.0.255") };

    EXPECT_EQ (ORV::BroadcastTargets::fromInterfaceList (list.head()), expected);
    // A null head, as for an empty list, gives no targets.
    EXPECT_TRUE (ORV::BroadcastTargets::fromInterfaceList (nullptr).empty());
}

TEST (BroadcastTargets, ThisHostOffersTheTestInterfaces)
{
    // The test namespace has orvt0 .. orvt3 on 10.77.0.0/24 and 10.77.1.0/24 (and lo).
    const auto targets = ORV::BroadcastTargets::ofThisHost();
    // ofThisHost gives an optional; it must hold a value in the test namespace for the rest of the
    // test to run.
    ASSERT_TRUE (targets.has_value());

    // Sorted because the order in which the host reports its interfaces is not relied on.
    std::vector<std::uint32_t> sorted (*targets);
    std::sort (sorted.begin(), sorted.end());

    // Four interfaces, two on each subnet, give each broadcast address twice; lo is skipped.
    const std::vector<std::uint32_t> expected { hostOrder ("10.77.0.255"), hostOrder ("10.77.0.255"), hostOrder ("10.77.1.255"), hostOrder ("10.77.1.255") };
    EXPECT_EQ (sorted, expected);
}
} // namespace
