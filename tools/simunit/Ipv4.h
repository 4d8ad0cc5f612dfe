#pragma once

// Dotted IPv4 texts and socket addresses.

#include <netinet/in.h>

#include <optional>
#include <string>

namespace ORV::sim::detail
{
/** [any] Parses a dotted-decimal IPv4 address of exactly four parts, each 0 to 255 (no other
    forms); returns nothing for anything else. */
std::optional<in_addr> parseIPv4 (const std::string& text);

/** [any] The address as four decimal octets joined by ".", no leading zeros. */
std::string formatIPv4 (in_addr address);

/** [any] An IPv4 socket address for address and port. */
sockaddr_in makeSocketAddress (in_addr address, int port);

/** Where an address lives on this host: the interface that carries its subnet. */
struct LocalSubnet
{
    in_addr broadcast {}; // directed broadcast address of the subnet
    unsigned interfaceIndex = 0; // 0 when no interface carries the address's subnet
};

/** [any] Finds the interface whose IPv4 subnet holds the address (an exact interface address is
    preferred over a subnet match) and its broadcast address (from the interface, or computed from
    the netmask). Without such an interface the address is its own /32 "subnet". */
LocalSubnet findLocalSubnet (in_addr address);
} // namespace ORV::sim::detail
