#include "link/BroadcastTargets.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace ORV
{
std::vector<std::uint32_t> BroadcastTargets::fromInterfaceList (const ifaddrs* list)
{
    std::vector<std::uint32_t> targets;

    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // Only interfaces that can broadcast: on a point-to-point link the slot holds the peer's
        // address, and a probe there would go to one host instead of the network.
        if ((entry->ifa_flags & IFF_RUNNING) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0
            || (entry->ifa_flags & IFF_BROADCAST) == 0)
            continue;

        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;

        if (reinterpret_cast<const sockaddr_in*> (entry->ifa_addr)->sin_addr.s_addr == 0)
            continue;

        std::uint32_t target = 0;

        // ifa_broadaddr and ifa_dstaddr share one slot; which one it holds depends on the flags.
        if (entry->ifa_broadaddr != nullptr && entry->ifa_broadaddr->sa_family == AF_INET)
            target = ntohl (reinterpret_cast<const sockaddr_in*> (entry->ifa_broadaddr)->sin_addr.s_addr);

        // No broadcast address: 0.0.0.0 would only reach this host and cost a 1 s wait.
        if (target != 0)
            targets.push_back (target);
    }

    return targets;
}

std::optional<std::vector<std::uint32_t>> BroadcastTargets::ofThisHost()
{
    ifaddrs* list = nullptr;

    if (::getifaddrs (&list) != 0)
        return std::nullopt;

    auto targets = fromInterfaceList (list);
    ::freeifaddrs (list);
    return targets;
}
} // namespace ORV
