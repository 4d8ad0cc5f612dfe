#pragma once

#include <juce_core/juce_core.h>

namespace ORV
{
/** Limits for XML that comes from outside (host state, preset files). */
struct XmlLimits
{
    size_t maxBytes = 8 * 1024 * 1024;
    int maxDepth = 64;
};

/** [any] Parses XML text from an untrusted source. Returns nullptr, without handing the text to
    the framework's parser, when the text is too large, nests deeper than the limit, holds a
    document type declaration (entities could expand without bound or pull in local files), holds
    a processing instruction anywhere but at its start (the framework's reader can loop for ever on
    one), holds an "&" that does not start a complete entity (the reader runs past the end of an
    unfinished one), or holds a tag or attribute name that is not a plain ASCII XML name (the framework's reader
    takes names its element type must not be given). */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, XmlLimits limits = {});

/** [any] Whether the framework's number reader can be given the text: no exponent of more than 9
    digits (the reader collects its digits in an int without checking for overflow). */
bool isReadableNumberText (const juce::String& text);

/** [any] Decodes the framework's binary XML block (magic, signed 32-bit length, UTF-8 text, zero
    byte) with the checks of parseUntrustedXml. Returns nullptr for anything it cannot use, a text
    that is not valid UTF-8 included. */
std::unique_ptr<juce::XmlElement> xmlFromBinaryBlock (const void* data, int sizeInBytes, XmlLimits limits = {});

/** [any] Reads an XML file from an untrusted source with the checks of parseUntrustedXml. The file
    must be a regular file (after symbolic links) of at most limits.maxBytes, in UTF-8 (a leading
    byte-order mark is skipped); it is opened without blocking, so a named pipe or a device put
    in its place cannot stall the caller, and never more than limits.maxBytes + 1 bytes are read.
    Returns nullptr for anything it cannot use. */
std::unique_ptr<juce::XmlElement> readUntrustedXmlFile (const juce::File& file, XmlLimits limits = {});
} // namespace ORV
