#include "link/DiscoveryReply.h"

#include <cstring>

namespace ORV
{
juce::String DiscoveryReply::textFromDatagram (const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* zero = static_cast<const char*> (std::memchr (data, 0, size));
    const auto length = zero != nullptr ? static_cast<size_t> (zero - data) : size;

    if (length == 0)
        return {};

    if (juce::CharPointer_UTF8::isValidString (data, static_cast<int> (length)))
        return juce::String::fromUTF8 (data, static_cast<int> (length));

    juce::String text;
    text.preallocateBytes (length * 2);

    for (size_t i = 0; i < length; ++i)
        text += juce::String::charToString (static_cast<juce::juce_wchar> (static_cast<unsigned char> (data[i])));

    return text;
}

namespace
{
// The replies are ASCII; a locale-dependent classification would make the result depend on the
// host program's locale.
bool isAsciiLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

bool DiscoveryReply::containsWholeWord (const juce::String& text, const juce::String& word)
{
    if (word.isEmpty())
        return false;

    const auto wordLength = word.length();

    for (auto at = text.indexOf (word); at >= 0; at = text.indexOf (at + 1, word))
    {
        const bool letterBefore = at > 0 && isAsciiLetterOrDigit (text[at - 1]);
        const bool letterAfter = at + wordLength < text.length()
                                 && isAsciiLetterOrDigit (text[at + wordLength]);

        if (! letterBefore && ! letterAfter)
            return true;
    }

    return false;
}

juce::String DiscoveryReply::serialFrom (const juce::String& text)
{
    // Without a ':' there is no serial; reading from the start of the reply would make one up.
    const auto colon = text.indexOfChar (':');

    if (colon < 0)
        return {};

    const auto start = colon + 3;
    return text.substring (start, start + 10);
}
} // namespace ORV
