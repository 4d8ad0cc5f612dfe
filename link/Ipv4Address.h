#pragma once

#include <juce_core/juce_core.h>

#include <netinet/in.h>

#include <cstdint>
#include <optional>

namespace ORV
{
/** One IPv4 address, as the device link uses it for units and their replies.

    Unit addresses come from the user, the state tree, saved sessions and the network. They are
    accepted only as strict dotted-quad text (four decimal numbers 0 .. 255 without leading zeros,
    nothing around them), and never as 0.0.0.0 or 255.255.255.255: neither names a unit, and a
    request to either would reach this host or the whole subnet. The check is made without any
    system call, so a bad address costs nothing. */
class Ipv4Address
{
public:
    /** [any] The address in host byte order. */
    explicit Ipv4Address (std::uint32_t hostOrderAddress) noexcept
        : value (hostOrderAddress)
    {
    }

    /** [any] Parses a unit address strictly (see the class comment). Returns nothing for any
        other text, including 0.0.0.0 and 255.255.255.255. */
    static std::optional<Ipv4Address> parseUnitAddress (const juce::String& text);

    /** [any] The canonical text of a unit address, or the empty text when the text is not one. */
    static juce::String canonicalUnitAddress (const juce::String& text);

    /** [any] The address from a socket address structure. */
    static Ipv4Address fromSocketAddress (const sockaddr_in& address) noexcept;

    /** [any] True unless the address is 0.0.0.0 or 255.255.255.255. */
    bool isUsableUnitAddress() const noexcept;

    /** [any] The four octets in decimal, most significant first, joined by "." (no leading zeros). */
    juce::String toString() const;

    /** [any] A socket address for this address and the low 16 bits of the port. */
    sockaddr_in toSocketAddress (int port) const noexcept;

    /** [any] The address in host byte order. */
    std::uint32_t hostOrder() const noexcept { return value; }

    bool operator== (const Ipv4Address& other) const noexcept { return value == other.value; }
    bool operator!= (const Ipv4Address& other) const noexcept { return value != other.value; }

private:
    std::uint32_t value = 0;

    JUCE_LEAK_DETECTOR (Ipv4Address)
};
} // namespace ORV
