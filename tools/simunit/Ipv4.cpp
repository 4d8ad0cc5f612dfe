/*
 * Converts between dotted IPv4 text and in_addr, builds socket addresses, and finds the local
 * interface whose subnet holds a given address. findLocalSubnet scans every IPv4 entry from
 * getifaddrs, taking each subnet match in turn. Once an exact address match is seen, only later
 * exact matches may replace it.
 */
#include "tools/simunit/Ipv4.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace ORV::sim::detail
{
std::optional<in_addr> parseIPv4 (const std::string& text)
{
    // inet_pton accepts exactly the dotted-decimal form with four parts; inet_addr would also take
    // "1", "0x7f.1" and other shorthand we do not want in a unit's configuration.
    in_addr address {};

    if (text.empty() || text.size() > 15 || ::inet_pton (AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;

    return address;
}

std::string formatIPv4 (in_addr address)
{
    char text[INET_ADDRSTRLEN] {};
    ::inet_ntop (AF_INET, &address, text, sizeof (text));
    return text;
}

sockaddr_in makeSocketAddress (in_addr address, int port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_addr = address;
    result.sin_port = htons (static_cast<uint16_t> (port));
    return result;
}

LocalSubnet findLocalSubnet (in_addr address)
{
    LocalSubnet result;
    // If getifaddrs fails or nothing matches, the result keeps the address itself as broadcast and
    // interface index 0.
    result.broadcast = address;

    ifaddrs* list = nullptr;

    if (::getifaddrs (&list) != 0)
        return result;

    // Host byte order, so the mask arithmetic below works on plain integers.
    const auto wanted = ntohl (address.s_addr);
    bool exact = false;

    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr)
            continue;

        const auto own = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr);
        const auto mask = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_netmask)->sin_addr.s_addr);
        const bool isExact = own == wanted;

        if ((own & mask) != (wanted & mask) || (exact && ! isExact))
            continue;

        uint32_t broadcast = (own & mask) | ~mask;

        if ((entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr
            && entry->ifa_broadaddr->sa_family == AF_INET)
            broadcast = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_broadaddr)->sin_addr.s_addr);

        result.broadcast.s_addr = htonl (broadcast);
        // if_nametoindex gives 0 when the name is not found.
        result.interfaceIndex = ::if_nametoindex (entry->ifa_name);
        exact = isExact;
    }

    ::freeifaddrs (list);
    return result;
}
} // namespace ORV::sim::detail
