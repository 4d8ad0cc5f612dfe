#include "link/Ipv4Address.h"

#include <arpa/inet.h>

#include <cstring>

namespace ORV
{
std::optional<Ipv4Address> Ipv4Address::parseUnitAddress (const juce::String& text)
{
    // The longest dotted quad has 15 characters; anything longer is refused before conversion.
    if (text.isEmpty() || text.length() > 15)
        return std::nullopt;

    for (auto c : text)
        if (! ((c >= '0' && c <= '9') || c == '.'))
            return std::nullopt;

    // glibc's inet_pton accepts exactly four decimal parts of 0 .. 255 and refuses leading zeros,
    // unlike inet_addr, which reads "010" as octal and "" or "300.1.1.1" as 255.255.255.255.
    in_addr parsed {};

    if (inet_pton (AF_INET, text.toRawUTF8(), &parsed) != 1)
        return std::nullopt;

    const Ipv4Address address (ntohl (parsed.s_addr));

    if (! address.isUsableUnitAddress())
        return std::nullopt;

    return address;
}

juce::String Ipv4Address::canonicalUnitAddress (const juce::String& text)
{
    if (const auto address = parseUnitAddress (text))
        return address->toString();

    return {};
}

Ipv4Address Ipv4Address::fromSocketAddress (const sockaddr_in& address) noexcept
{
    return Ipv4Address (ntohl (address.sin_addr.s_addr));
}

bool Ipv4Address::isUsableUnitAddress() const noexcept
{
    return value != 0 && value != 0xffffffffu;
}

juce::String Ipv4Address::toString() const
{
    return juce::String (value >> 24) + "." + juce::String ((value >> 16) & 0xff) + "."
           + juce::String ((value >> 8) & 0xff) + "." + juce::String (value & 0xff);
}

sockaddr_in Ipv4Address::toSocketAddress (int port) const noexcept
{
    sockaddr_in address;
    std::memset (&address, 0, sizeof (address));
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<std::uint16_t> (port & 0xffff));
    address.sin_addr.s_addr = htonl (value);
    return address;
}
} // namespace ORV
