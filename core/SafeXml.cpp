#include "core/SafeXml.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ORV
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

// Walks the tags once and reports whether element nesting stays within maxDepth. Quoted attribute
// values may hold '>' and '/', so quotes are tracked; comments, CDATA and processing instructions
// are skipped whole.
bool nestingWithinLimit (const juce::String& text, int maxDepth)
{
    const auto* p = text.toRawUTF8();
    int depth = 0;

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        ++p;

        if (*p == '/')
        {
            --depth;
            while (*p != 0 && *p != '>')
                ++p;
            continue;
        }

        if (*p == '?' || *p == '!')
        {
            const char* end = (std::strncmp (p, "!--", 3) == 0)        ? std::strstr (p, "-->")
                              : (std::strncmp (p, "![CDATA[", 8) == 0) ? std::strstr (p, "]]>")
                                                                       : std::strchr (p, '>');
            if (end == nullptr)
                return true; // unterminated: the parser rejects it
            p = end + 1;
            continue;
        }

        char quote = 0;
        char previous = 0;

        for (; *p != 0; ++p)
        {
            if (quote != 0)
            {
                if (*p == quote)
                    quote = 0;
            }
            else if (*p == '"' || *p == '\'')
            {
                quote = *p;
            }
            else if (*p == '>')
            {
                break;
            }

            previous = *p;
        }

        if (previous != '/' && ++depth > maxDepth)
            return false;
    }

    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, XmlLimits limits)
{
    if (text.getNumBytesAsUTF8() > limits.maxBytes)
        return nullptr;

    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return nullptr;

    if (! nestingWithinLimit (text, limits.maxDepth))
        return nullptr;

    return juce::XmlDocument::parse (text);
}

std::unique_ptr<juce::XmlElement> xmlFromBinaryBlock (const void* data, int sizeInBytes, XmlLimits limits)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return nullptr;

    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (length <= 0)
        return nullptr;

    const auto available = static_cast<size_t> (sizeInBytes - 8);
    const auto textBytes = juce::jmin (static_cast<size_t> (length), available);

    if (textBytes > limits.maxBytes)
        return nullptr;

    // The text ends at the first zero byte, as the framework's own reader does.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto terminated = static_cast<size_t> (std::find (text, text + textBytes, '\0') - text);

    return parseUntrustedXml (juce::String::fromUTF8 (text, static_cast<int> (terminated)), limits);
}

std::unique_ptr<juce::XmlElement> readUntrustedXmlFile (const juce::File& file, XmlLimits limits)
{
    if (file.getFullPathName().isEmpty())
        return nullptr;

    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (descriptor < 0)
        return nullptr;

    std::vector<char> bytes;
    bool usable = false;
    struct stat status
    {
    };

    if (::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && status.st_size >= 0
        && static_cast<juce::uint64> (status.st_size) <= limits.maxBytes)
    {
        // The file may grow between the check and the read: one byte more than the limit tells.
        bytes.resize (limits.maxBytes + 1);
        size_t filled = 0;

        for (;;)
        {
            const auto got = ::read (descriptor, bytes.data() + filled, bytes.size() - filled);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                usable = (got == 0);
                break;
            }

            filled += static_cast<size_t> (got);

            if (filled == bytes.size())
                break;
        }

        bytes.resize (filled);
        usable = usable && filled <= limits.maxBytes;
    }

    ::close (descriptor);

    if (! usable)
        return nullptr;

    size_t start = 0;

    if (bytes.size() >= 3 && static_cast<juce::uint8> (bytes[0]) == 0xef && static_cast<juce::uint8> (bytes[1]) == 0xbb
        && static_cast<juce::uint8> (bytes[2]) == 0xbf)
        start = 3;

    const auto* text = bytes.data() + start;
    const auto length = static_cast<int> (bytes.size() - start);

    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return nullptr;

    return parseUntrustedXml (juce::String::fromUTF8 (text, length), limits);
}
} // namespace ORV
