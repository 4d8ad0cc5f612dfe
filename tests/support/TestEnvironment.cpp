/*
 * Test helpers that pump the message loop in 5 ms slices until a condition holds or a deadline
 * passes, find the run's home folder from HOME, and read network facts from the kernel: the TCP
 * ActiveOpens counter from /proc/net/snmp and the IPv4 interface addresses outside the test
 * subnet.
 */
#include "tests/support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace ORV::test
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return condition();

        // Short slices keep the overshoot past the deadline near 5 ms.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

juce::File testHome()
{
    // With HOME unset the file has an empty path.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

juce::int64 tcpConnectAttempts()
{
    // Two "Tcp:" lines: the names, then the values.
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/net/snmp").loadFileAsString());
    juce::StringArray names;

    for (const auto& line : lines)
    {
        if (! line.startsWith ("Tcp:"))
            continue;

        auto fields = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (":", false, false), " ", {});
        // Runs of spaces leave empty tokens, which are removed so field positions line up.
        fields.removeEmptyStrings();

        if (names.isEmpty())
        {
            // The first Tcp line holds the names; the next holds the values in the same order.
            names = fields;
            continue;
        }

        const auto index = names.indexOf ("ActiveOpens");
        // With names RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens, the index is 4 and the value
        // line's fifth field is returned.
        return index >= 0 && index < fields.size() ? fields[index].getLargeIntValue() : -1;
    }

    return -1;
}

juce::StringArray addressesOutsideTestNetwork()
{
    juce::StringArray outside;

    // The test subnet is 10.77.0.0/16 (see tests/run-in-netns.sh).
    const auto testNet = ntohl (inet_addr ("10.77.0.0"));
    const auto testMask = 0xffff0000u;

    ifaddrs* list = nullptr;

    if (getifaddrs (&list) != 0)
        return outside;

    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;

        const auto address = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr);

        if ((address >> 24) == 127 || (address & testMask) == testNet)
            continue;

        char text[INET_ADDRSTRLEN] {};
        // inet_ntop expects network byte order, so the address is converted back.
        const auto raw = htonl (address);
        inet_ntop (AF_INET, &raw, text, sizeof (text));
        // Each entry is the interface name, a space and the dotted address.
        outside.add (juce::String (entry->ifa_name) + " " + juce::String (static_cast<const char*> (text)));
    }

    freeifaddrs (list);
    return outside;
}
} // namespace ORV::test
