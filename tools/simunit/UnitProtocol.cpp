/*
 * Builds and parses the texts the simulated unit exchanges: state datagrams and their malformed
 * variants, discovery replies, the "/dinfo" and "/info" pages, complete HTTP responses, the
 * request line and "/knob?" targets. It also derives substitute serials and device-type words for
 * the identity faults. Each function works only on its arguments and constants, holding no shared
 * mutable state.
 */
#include "tools/simunit/UnitProtocol.h"

#include <charconv>
#include <cmath>

namespace ORV::sim::detail
{
namespace
{
// Any status other than the four listed gets the generic phrase "Error".
const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

bool isDecimalDigit (char c) { return c >= '0' && c <= '9'; }

std::optional<int> parseControlId (const std::string& text)
{
    // Accepts one or two decimal digits below numControls, so "3" and "07" both give an id, while
    // "", "123", "-1" and "+3" are rejected.
    if (text.empty() || text.size() > 2)
        return std::nullopt;

    int id = 0;

    for (auto c : text)
    {
        if (! isDecimalDigit (c))
            return std::nullopt;

        id = id * 10 + (c - '0');
    }

    if (id >= numControls)
        return std::nullopt;

    return id;
}

std::vector<std::string> splitAtSlashes (const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;

    while (true)
    {
        const auto slash = text.find ('/', start);
        // Empty pieces are kept: "3/127.5" gives ["3", "127.5"], "a//b" gives three pieces, and ""
        // gives one empty piece.
        parts.push_back (text.substr (start, slash == std::string::npos ? std::string::npos : slash - start));

        if (slash == std::string::npos)
            return parts;

        start = slash + 1;
    }
}
} // namespace

std::string formatNumber (double value)
{
    // Infinity and NaN become "0", so the datagram stays numeric.
    if (! std::isfinite (value))
        return "0";

    char text[64] {};
    // to_chars with no format writes the shortest text that reads back to the same double, e.g.
    // 127.5 as "127.5" and 1.0 as "1".
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return std::string (text, result.ptr);
}

std::optional<double> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;

    double value = 0.0;
    const auto* end = text.data() + text.size();
    // from_chars accepts no leading '+' or blanks; the whole text must be consumed, and "inf" or
    // "nan", which from_chars does accept, are refused by the finiteness check.
    const auto result = std::from_chars (text.data(), end, value);

    if (result.ec != std::errc() || result.ptr != end || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

std::string stateDatagram (const std::array<double, numControls>& values,
                           const std::array<bool, numControls>& overrides,
                           int comp)
{
    std::string text = "{\"knobs\":[";

    for (int i = 0; i < numControls; ++i)
    {
        if (i > 0)
            text += ',';

        text += '[';
        text += formatNumber (values[static_cast<size_t> (i)]);
        // Each control becomes [value,0,0,0,flag], e.g. [127.5,0,0,0,1] for an overridden control
        // at 127.5; the three middle fields are always 0.
        text += ",0,0,0,";
        text += overrides[static_cast<size_t> (i)] ? '1' : '0';
        text += ']';
    }

    text += "], \"comp\":";
    text += std::to_string (comp);
    text += '}';
    return text;
}

std::string malformedDatagram (unsigned variant, const std::string& validText)
{
    // Cycles through three shapes as the caller increments variant: the first half of the valid
    // text, placeholders where the numbers belong, and a short fixed binary text.
    switch (variant % 3)
    {
        case 0:
            return validText.substr (0, validText.size() / 2);

        case 1:
            return "{\"knobs\":[[?,0,0,0,0]], \"comp\":?}";

        default:
            // The explicit length of 13 keeps all bytes of the literal, rather than stopping where
            // a C string would end.
            return std::string ("\x01\xff{\"kn\0obs\":[[", 13);
    }
}

std::string discoveryReply (const std::string& serial, const std::string& deviceType)
{
    return "SNR: \"" + serial + "\" TYPE: " + deviceType + " ";
}

std::string dinfoBody (const std::string& serial, const std::string& deviceType)
{
    std::string body = "Device information\r\n"
                       "TYPE: "
                       + deviceType + "\r\n"
                                      "SNR: \""
                       + serial + "\"\r\n"
                                  "FIRMWARE: \"1.0.0\"\r\n"
                                  "MODEL: \"stereo compressor\"\r\n"
                                  "STATUS: \"ready\"\r\n";

    // The page must be long enough for readers that treat short answers as broken ones.
    const std::string note = "NOTE: \"the identity page of the unit; control changes go to /knob?\"\r\n";

    // Whole notes are appended until the size reaches 200, so the body can end up to one note's
    // length past 200.
    while (body.size() < 200)
        body += note;

    return body;
}

std::string infoBody (int streamPort)
{
    // For stream port 50010 the page is {"port": 50010} followed by CRLF.
    return "{\"port\": " + std::to_string (streamPort) + "}\r\n";
}

std::string httpResponse (int status, const std::string& body, const std::string& contentType)
{
    auto paddedBody = body;

    // For 200 answers only, blanks are appended until the decimal body length no longer contains
    // "404": e.g. 404 becomes 405, and 4040 climbs to 4050. This keeps the Content-Length header
    // of a success free of that text.
    if (status == 200)
        while (std::to_string (paddedBody.size()).find ("404") != std::string::npos)
            paddedBody += ' ';

    return "HTTP/1.1 " + std::to_string (status) + " " + reasonPhrase (status) + "\r\n"
           + "Content-Type: " + contentType + "\r\n"
           + "Content-Length: " + std::to_string (paddedBody.size()) + "\r\n"
           + "Connection: close\r\n"
           + "\r\n"
           + paddedBody;
}

std::optional<RequestLine> parseRequestLine (const std::string& head)
{
    const auto lineEnd = head.find ("\r\n");
    // Without a CRLF the whole head counts as the request line.
    const auto line = head.substr (0, lineEnd);

    const auto firstBlank = line.find (' ');

    if (firstBlank == std::string::npos || firstBlank == 0)
        return std::nullopt;

    const auto secondBlank = line.find (' ', firstBlank + 1);

    // The line must be three non-empty parts separated by single blanks, e.g. "GET /info
    // HTTP/1.1"; a double blank or a fourth part is rejected.
    if (secondBlank == std::string::npos || secondBlank == firstBlank + 1
        || line.find (' ', secondBlank + 1) != std::string::npos)
        return std::nullopt;

    RequestLine result { line.substr (0, firstBlank),
                         line.substr (firstBlank + 1, secondBlank - firstBlank - 1),
                         line.substr (secondBlank + 1) };

    // The version must start with "HTTP/", which also rejects the empty version left by a trailing
    // blank.
    if (result.version.rfind ("HTTP/", 0) != 0)
        return std::nullopt;

    return result;
}

std::optional<std::vector<std::pair<int, double>>> parseKnobTarget (const std::string& target)
{
    static const std::string prefix = "/knob?";

    // Only a missing prefix gives nullopt; "/knob?" with no pairs gives an empty list.
    if (target.rfind (prefix, 0) != 0)
        return std::nullopt;

    const auto parts = splitAtSlashes (target.substr (prefix.size()));
    std::vector<std::pair<int, double>> pairs;

    // Parts are read as id/value pairs; a lone trailing part is ignored, and a pair with a bad id
    // or value is skipped without failing the rest, so "/knob?3/127.5/x/1/4" yields only (3,
    // 127.5).
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
    {
        const auto id = parseControlId (parts[i]);
        const auto value = parseNumber (parts[i + 1]);

        if (id && value)
            pairs.emplace_back (*id, *value);
    }

    return pairs;
}

std::string alternateSerial (const std::string& serial)
{
    auto other = serial;
    bool changed = false;

    for (auto& c : other)
    {
        if (isDecimalDigit (c))
        {
            // Each digit d becomes 9 - d, which never equals d, so "VLM0000001" becomes
            // "VLM9999998".
            c = static_cast<char> ('9' - (c - '0'));
            changed = true;
        }
    }

    // With no digits, the last character becomes 'X', or 'Y' if it already was 'X'; an empty
    // serial comes back empty.
    if (! changed && ! other.empty())
        other.back() = other.back() == 'X' ? 'Y' : 'X';

    return other;
}

std::string alternateDeviceType (const std::string& deviceType)
{
    // A candidate is used only if neither word contains the other; e.g. "VELMORC" gets
    // "SPARECOMP".
    for (const std::string candidate : { "SPARECOMP", "OTHERUNIT" })
        if (deviceType.find (candidate) == std::string::npos && candidate.find (deviceType) == std::string::npos)
            return candidate;

    // Both candidates clash: a run of a letter the word lacks, longer than the word, can neither
    // contain it nor be contained in it.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (deviceType.find (letter) == std::string::npos)
            return std::string (deviceType.size() + 1, letter);

    // This is reached only when the word holds every capital letter, so it is not a run of 'a'; a
    // run of 'a' one longer than the word can then neither contain the word nor be contained in
    // it.
    return std::string (deviceType.size() + 1, 'a');
}
} // namespace ORV::sim::detail
