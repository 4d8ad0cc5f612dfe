#pragma once

#include "targets/clap/abi/ClapAbiProcess.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace ORV::Clap
{
/** Moves the processor's host-state block through the host's byte streams, unchanged, and
    decides whether a block read back is one the processor can use.

    Threading: [message] (the state extension runs on the host's main thread).
*/
struct StateStreams
{
    /** The largest state a load reads; anything longer is refused before it fills memory. */
    static constexpr size_t maxStateBytes = 16 * 1024 * 1024;

    /** [message] Writes all bytes; false when the stream fails or stops taking bytes. */
    static bool writeAll (const clap_ostream_t& stream, const juce::MemoryBlock& block);

    /** [message] Reads to the end of the stream; nothing on a read error, on a stream that claims
        more bytes than were asked for, or past maxStateBytes. */
    static std::optional<juce::MemoryBlock> readAll (const clap_istream_t& stream);

    /** [any] True for a complete binary XML block (magic, length equal to the bytes that follow,
        closing zero byte) whose XML parses safely and whose root element is rootType (ignoring
        case; any root when rootType is empty). */
    static bool isUsableStateBlock (const juce::MemoryBlock& block, const juce::String& rootType);
};
} // namespace ORV::Clap
