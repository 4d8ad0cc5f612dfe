#include "core/SafeXml.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace ORV
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356;

bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameCharacter (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

/** What the framework's reader takes for part of a name: the name characters, and every byte of a
    character beyond ASCII (it takes letters and digits of every script). */
bool isReaderNameByte (char c) noexcept
{
    return isNameCharacter (c) || static_cast<unsigned char> (c) >= 0x80;
}

/** A name as the framework's element and attribute types require it, in plain ASCII: our states
    and presets never use other names. */
bool isUsableName (const char* begin, const char* end) noexcept
{
    if (begin == end || ! isNameStart (*begin))
        return false;

    return std::all_of (begin, end, isNameCharacter);
}

bool isBlank (char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

/** Skips blanks and comments, as the framework's reader does between the parts of a tag.
    nullptr for a comment that never ends: the reader then goes on reading the tag right after the
    "<!--", no longer skipping quoted values, and takes for names what this system never writes. */
const char* skipBlanksAndComments (const char* p) noexcept
{
    for (;;)
    {
        while (isBlank (*p))
            ++p;

        if (std::strncmp (p, "<!--", 4) != 0)
            return p;

        const char* end = std::strstr (p + 4, "-->");

        if (end == nullptr)
            return nullptr;

        p = end + 3;
    }
}

/** Reads a name where the framework's reader would; returns false when what it reads is a name
    its element type must not be given. */
bool readName (const char*& p) noexcept
{
    const char* start = p;

    while (isReaderNameByte (*p))
        ++p;

    return isUsableName (start, p);
}

// Walks the text once the way the framework's reader reads tags, and reports whether element
// nesting stays within maxDepth and every tag and attribute name it would read is one its element
// type accepts (its reader reads names more loosely than its element type takes them). A tag the
// reader gives up on (a character where a name, "=" or a quote should be) ends there, as it does
// for the reader, which goes on with the rest as text. A comment, section or quoted value that
// never ends makes the text unusable: the reader's way through what follows is not worth copying
// for a text this system never writes.
bool tagsAreUsable (const char* p, int maxDepth) noexcept
{
    int depth = 0;

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        ++p;

        // A closing tag: the reader skips it up to its first ">", whatever stands before that.
        // Without one it reads nothing more.
        if (*p == '/')
        {
            --depth;
            const char* end = std::strchr (p, '>');

            if (end == nullptr)
                return true;

            p = end + 1;
            continue;
        }

        // Comments and CDATA are skipped whole, as the reader does. Anything else after "<!" is
        // no tag to it: it goes on with what follows, and so does this walk.
        if (*p == '!')
        {
            const char* end = (std::strncmp (p, "!--", 3) == 0)        ? std::strstr (p, "-->")
                              : (std::strncmp (p, "![CDATA[", 8) == 0) ? std::strstr (p, "]]>")
                                                                       : p;
            if (end == nullptr)
                return false; // never ends: a damaged text
            p = end + 1;
            continue;
        }

        // A gap is allowed between "<" and the name.
        const char* name = isReaderNameByte (*p) ? p : skipBlanksAndComments (p);

        if (name == nullptr)
            return false;

        if (! isReaderNameByte (*name))
            continue;

        p = name;

        if (! readName (p))
            return false;

        for (;;)
        {
            if ((p = skipBlanksAndComments (p)) == nullptr)
                return false;

            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                break;
            }

            if (*p == '>')
            {
                ++p;

                if (++depth > maxDepth)
                    return false;

                break;
            }

            if (! isReaderNameByte (*p))
                break;

            if (! readName (p) || (p = skipBlanksAndComments (p)) == nullptr)
                return false;

            // The reader has taken the character it wanted to be "=" before it gives up: a "<"
            // there starts no tag or section for it.
            if (*p != '=')
            {
                p += (*p != 0) ? 1 : 0;
                break;
            }

            if ((p = skipBlanksAndComments (p + 1)) == nullptr)
                return false;

            if (*p != '"' && *p != '\'')
                break;

            const char* close = std::strchr (p + 1, *p);

            if (close == nullptr)
                return false; // never ends: a damaged text

            p = close + 1;
        }
    }

    return true;
}

/** Where the framework's reader starts to read elements: past a processing instruction at the
    start of the text (the declaration), which it skips up to its first "?>" whatever it holds, a
    "<!--" or a "<" included. nullptr when that instruction never ends. */
const char* afterLeadingInstruction (const char* text) noexcept
{
    while (isBlank (*text))
        ++text;

    if (std::strncmp (text, "<?", 2) != 0)
        return text;

    const char* end = std::strstr (text + 2, "?>");
    return end == nullptr ? nullptr : end + 2;
}

/** Whether the text holds a processing instruction other than one at its very start. The
    framework's reader skips one wherever it looks for white space (inside a tag too), but not
    inside text: one between an element's text and more text makes it loop for ever. A document
    needs none but its declaration. */
bool holdsOtherInstruction (const char* text) noexcept
{
    while (isBlank (*text))
        ++text;

    const char* from = std::strncmp (text, "<?", 2) == 0 ? text + 2 : text;
    return std::strstr (from, "<?") != nullptr;
}

/** Whether every "&" starts an entity the framework's reader ends where it should: one of the five
    named ones or a character reference with its ";". Its reader walks past the end of the text on
    an unfinished one. Text the framework writes never holds anything else (it escapes every "&"). */
bool entitiesAreComplete (const char* text) noexcept
{
    static constexpr const char* named[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };

    for (const char* p = std::strchr (text, '&'); p != nullptr; p = std::strchr (p + 1, '&'))
    {
        const char* after = p + 1;
        bool complete = false;

        for (const auto* name : named)
            complete = complete || juce::CharPointer_ASCII (after).compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0;

        if (! complete && *after == '#')
        {
            const bool hex = after[1] == 'x' || after[1] == 'X';
            const char* digits = after + (hex ? 2 : 1);
            int run = 0;

            while (hex ? std::isxdigit (static_cast<unsigned char> (digits[run])) != 0
                       : (digits[run] >= '0' && digits[run] <= '9'))
                ++run;

            complete = run > 0 && run <= (hex ? 8 : 12) && digits[run] == ';';
        }

        if (! complete)
            return false;
    }

    return true;
}
} // namespace

bool isReadableNumberText (const juce::String& text)
{
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        const auto* digits = p + 1;

        if (*digits == '+' || *digits == '-')
            ++digits;

        int run = 0;

        while (digits[run] >= '0' && digits[run] <= '9')
            ++run;

        if (run > 9)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, XmlLimits limits)
{
    if (text.getNumBytesAsUTF8() > limits.maxBytes)
        return nullptr;

    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return nullptr;

    const auto* raw = text.toRawUTF8();
    const auto* elements = afterLeadingInstruction (raw);

    if (elements == nullptr || holdsOtherInstruction (raw) || ! entitiesAreComplete (raw) || ! tagsAreUsable (elements, limits.maxDepth))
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

    // The text ends at the first zero byte, as the framework's own reader does. The framework
    // writes UTF-8; other bytes are a damaged block, which its text type must not be given.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto terminated = static_cast<int> (std::find (text, text + textBytes, '\0') - text);

    if (! juce::CharPointer_UTF8::isValidString (text, terminated))
        return nullptr;

    return parseUntrustedXml (juce::String::fromUTF8 (text, terminated), limits);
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
        // The buffer starts at the size the file had, one byte more to see its end, and grows
        // only while the file goes on, so a small preset costs no more than its own size.
        const auto capacity = limits.maxBytes + 1;
        bytes.resize (std::min (static_cast<size_t> (status.st_size) + 1, capacity));
        size_t filled = 0;

        for (;;)
        {
            if (filled == bytes.size())
            {
                if (bytes.size() == capacity)
                    break;

                bytes.resize (std::min (capacity, std::max (bytes.size() * 2, static_cast<size_t> (4096))));
            }

            const auto got = ::read (descriptor, bytes.data() + filled, bytes.size() - filled);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                usable = (got == 0);
                break;
            }

            filled += static_cast<size_t> (got);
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
