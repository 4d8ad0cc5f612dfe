#include "core/UnitAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ORV
{
bool parseUnitAddress (const juce::String& text, std::uint32_t& networkOrderAddress) noexcept
{
    // A longer text cannot be a dotted quad; checking first keeps inet_pton off long garbage.
    if (text.isEmpty() || text.getNumBytesAsUTF8() > 15)
        return false;

    in_addr parsed {};

    if (inet_pton (AF_INET, text.toRawUTF8(), &parsed) != 1)
        return false;

    const auto hostOrder = ntohl (parsed.s_addr);

    if (hostOrder == INADDR_ANY || hostOrder == INADDR_BROADCAST)
        return false;

    networkOrderAddress = parsed.s_addr;
    return true;
}

bool isUnitAddress (const juce::String& text) noexcept
{
    std::uint32_t unused = 0;
    return parseUnitAddress (text, unused);
}
} // namespace ORV
