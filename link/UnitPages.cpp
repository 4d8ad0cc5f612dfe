/*
 * Reads fields from a unit's HTTP answers by plain text search: whether the status line carries
 * 404, the serial number quoted after SNR:, and the stream port near the first "port".
 */
#include "link/UnitPages.h"

namespace ORV
{
bool UnitPages::isNotFound (const juce::String& answer)
{
    const auto lineEnd = answer.indexOfAnyOf ("\r\n");
    const auto statusLine = lineEnd < 0 ? answer : answer.substring (0, lineEnd);

    // An answer that does not begin with a status line never counts as not found.
    if (! statusLine.startsWith ("HTTP/"))
        return false;

    // "HTTP/1.1 404 Not Found": the code is the token after the protocol version.
    const auto tokens = juce::StringArray::fromTokens (statusLine, " ", {});
    return tokens.size() >= 2 && tokens[1] == "404";
}

std::optional<juce::String> UnitPages::serialFromIdentityPage (const juce::String& answer)
{
    const juce::String key ("SNR: \"");
    const auto keyAt = answer.indexOf (key);

    if (keyAt < 0)
        return std::nullopt;

    const auto start = keyAt + key.length();
    // Example: SNR: "A123" gives A123; an opening quote without a closing one gives no serial.
    const auto end = answer.indexOfChar (start, '"');

    if (end < 0)
        return std::nullopt;

    return answer.substring (start, end);
}

UnitPages::PortField UnitPages::streamPortFromInfoPage (const juce::String& answer)
{
    PortField field;

    if (answer.contains ("HTTP/1.1 500"))
        return field;

    const auto at = answer.indexOf ("port");

    // A match at the very start of the answer counts as absent.
    if (at <= 0)
        return field;

    // Example: "port": 8080, puts the 8 seven characters after the match, so digits is "8080," and
    // the port 8080; a match too near the end leaves digits empty, and the field counts as absent
    // but usable.
    const auto digits = answer.substring (at + 7, at + 12);
    field.hasField = digits.isNotEmpty();
    field.port = leadingDecimal (digits);

    // A port no socket can bind would keep the stream receiver retrying for ever.
    field.usable = ! field.hasField || (field.port >= 1 && field.port <= 65535);
    return field;
}

int UnitPages::leadingDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin<juce::int64> (value * 10 + (*p - '0'), std::numeric_limits<int>::max());

    return static_cast<int> (negative ? -value : value);
}
} // namespace ORV
