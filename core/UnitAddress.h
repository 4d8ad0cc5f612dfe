#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace ORV
{
/** [any] Parses the address of a unit. Only a dotted-quad IPv4 text is taken (four decimal
    numbers from 0 to 255 separated by dots, nothing before or after, as inet_pton reads it);
    0.0.0.0 and 255.255.255.255 are refused, so is an empty text. On success the address is stored
    in network byte order and true is returned. */
bool parseUnitAddress (const juce::String& text, std::uint32_t& networkOrderAddress) noexcept;

/** [any] Whether parseUnitAddress takes the text. */
bool isUnitAddress (const juce::String& text) noexcept;
} // namespace ORV
