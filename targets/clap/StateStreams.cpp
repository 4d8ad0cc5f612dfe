/*
 * Moves plug-in state between CLAP streams and memory blocks, and checks a block's binary XML
 * layout before it is accepted. Writes loop until the host stream has taken every byte. Reads
 * collect fixed chunks until the stream reports its end, within maxStateBytes.
 */
#include "targets/clap/StateStreams.h"

#include "core/SafeXml.h"

namespace ORV::Clap
{
bool StateStreams::writeAll (const clap_ostream_t& stream, const juce::MemoryBlock& block)
{
    if (stream.write == nullptr)
        return false;

    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = static_cast<uint64_t> (block.getSize());
    uint64_t written = 0;

    while (written < size)
    {
        // A stream may take fewer bytes than offered, so each call resumes at the written offset.
        // A count larger than what remained is refused.
        const auto result = stream.write (&stream, bytes + written, size - written);

        // Zero bytes taken would loop for ever; the stream is as good as broken.
        if (result <= 0 || static_cast<uint64_t> (result) > size - written)
            return false;

        written += static_cast<uint64_t> (result);
    }

    return true;
}

std::optional<juce::MemoryBlock> StateStreams::readAll (const clap_istream_t& stream)
{
    if (stream.read == nullptr)
        return std::nullopt;

    juce::MemoryOutputStream collected;
    char chunk[4096];

    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));

        // Zero marks the end, so an empty stream yields an empty block, not nullopt.
        if (result == 0)
            break;

        if (result < 0 || static_cast<uint64_t> (result) > sizeof (chunk))
            return std::nullopt;

        // The cap is checked before appending, so the collected data never exceeds maxStateBytes.
        if (collected.getDataSize() + static_cast<size_t> (result) > maxStateBytes)
            return std::nullopt;

        collected.write (chunk, static_cast<size_t> (result));
    }

    return collected.getMemoryBlock();
}

bool StateStreams::isUsableStateBlock (const juce::MemoryBlock& block, const juce::String& rootType)
{
    constexpr size_t headerSize = 8;
    const auto size = block.getSize();

    // The layout is a 4-byte magic, a 4-byte length, the text and a trailing zero byte, so at
    // least 10 bytes are needed. The int limit matches the size type xmlFromBinaryBlock takes.
    if (size <= headerSize + 1 || size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return false;

    // A truncated block (or one with bytes after it) is refused even where the framework's reader
    // would parse what is there.
    const auto length = static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4));

    // Example: a 20-byte block needs a length field of 11 and a zero last byte.
    if (length != size - headerSize - 1 || bytes[size - 1] != 0)
        return false;

    const auto xml = xmlFromBinaryBlock (block.getData(), static_cast<int> (size));

    if (xml == nullptr)
        return false;

    // The tag comparison ignores case; with no root type given, any tag passes.
    return rootType.isEmpty() || xml->getTagName().equalsIgnoreCase (rootType);
}
} // namespace ORV::Clap
