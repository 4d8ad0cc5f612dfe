#pragma once

#include <juce_core/juce_core.h>

namespace ORV
{
/** How a unit's reply to the discovery probe is read. */
class DiscoveryReply
{
public:
    /** Most bytes of one reply that are read. */
    static constexpr int maxBytes = 511;

    /** [any] The reply's text: its bytes up to the first zero byte, as UTF-8 when they are valid
        UTF-8, else one character per byte (Latin-1). */
    static juce::String textFromDatagram (const char* data, size_t size);

    /** [any] True when the text holds the word as a whole word somewhere: an exact, case-sensitive
        occurrence neither preceded nor followed by an ASCII letter or digit. An empty word is never
        found. */
    static bool containsWholeWord (const juce::String& text, const juce::String& word);

    /** [any] The serial of a reply: the 10 characters that start 3 characters after the first
        ":" (the two characters right after the colon are skipped), fewer when the text ends
        first; without ":" the characters from position 2 to 11. */
    static juce::String serialFrom (const juce::String& text);
};
} // namespace ORV
