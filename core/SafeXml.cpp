#include "core/SafeXml.h"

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
} // namespace ORV
