#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace ORV
{
/** How the unit's "/dinfo" and "/info" answers are read. The answers are the complete raw text of
    an HTTP exchange: status line, headers and body together. */
class UnitPages
{
public:
    /** Shortest "/dinfo" answer that is taken as the unit's page. */
    static constexpr int minIdentityPageLength = 200;

    /** [any] True when the answer's status line (its first line) is an HTTP status line with the
        code 404. Text further on (a serial, a date, a length) is not looked at. */
    static bool isNotFound (const juce::String& answer);

    /** [any] The serial of a "/dinfo" answer: the text after the first `SNR: "` up to the next
        double-quote character (possibly empty); nothing when either is missing. */
    static std::optional<juce::String> serialFromIdentityPage (const juce::String& answer);

    /** What a "/info" answer says about the stream port. */
    struct PortField
    {
        bool usable = false; // the answer was not rejected and holds "port" after position 0
        bool hasField = false; // the 5-character number field after "port" is not empty
        int port = 0; // the field read as a decimal number (0 when it holds none)
    };

    /** [any] Reads the stream port of a "/info" answer: rejected when it contains "HTTP/1.1 500"
        or has no "port" after position 0; the number is read from the 5 characters that start 7
        characters after the "p". */
    static PortField streamPortFromInfoPage (const juce::String& answer);

    /** [any] The leading decimal number of a text as C's strtol reads it in base 10: leading white
        space skipped, an optional sign, digits up to the first other character; 0 when there
        are none. Saturates instead of overflowing. */
    static int leadingDecimal (const juce::String& text);
};
} // namespace ORV
