#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

struct ifaddrs;

namespace ORV
{
/** The addresses the discovery probe goes to: one per running, non-loopback interface with an
    IPv4 address other than 0.0.0.0, in the order the system lists them, duplicates included. The
    target is the interface's broadcast address (for a point-to-point interface the slot holds its
    peer's address), or 0.0.0.0 when that slot is empty or not IPv4. IFF_UP and IFF_BROADCAST are
    not looked at. */
class BroadcastTargets
{
public:
    /** [any] The targets, in host byte order, of an interface list as getifaddrs gives it. */
    static std::vector<std::uint32_t> fromInterfaceList (const ifaddrs* list);

    /** [any] The targets of this host's interfaces; nothing when listing them fails. */
    static std::optional<std::vector<std::uint32_t>> ofThisHost();
};
} // namespace ORV
