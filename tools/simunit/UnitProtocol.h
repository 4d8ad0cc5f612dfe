#pragma once

// The texts the simulated unit puts on the wire and the requests it reads: discovery replies, the
// "/dinfo" and "/info" pages, the control-change target and the state datagram. Pure functions, so
// that the formats can be checked without sockets.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ORV::sim::detail
{
/** Number of entries in the "knobs" array of a state datagram (13 controls and the brightness). */
constexpr int numControls = 14;

/** The discovery probe's payload (17 bytes, no terminating zero). */
constexpr const char* discoveryProbe = "Ciao Mac ist hier";

/** [any] Shortest decimal text that reads back as the same double ("127.5", "128", "0.1");
    never uses a locale. Non-finite values give "0" (JSON has no form for them). */
std::string formatNumber (double value);

/** [any] Reads a whole text as a decimal number ("127.5", "1", "-0", "1e2"); nothing when the text
    is empty, has other characters or is not finite. */
std::optional<double> parseNumber (const std::string& text);

/** [any] One state datagram: {"knobs":[[v,0,0,0,o],...], "comp":N} with one element per control.
    The blank after "]]," is there because receivers cut the text at the first "]]," and skip one
    character after the comma. */
std::string stateDatagram (const std::array<double, numControls>& values,
                           const std::array<bool, numControls>& overrides,
                           int comp);

/** [any] A datagram that is not the expected JSON; variant (taken modulo 3) picks one of: the valid
    text cut in its middle (no "]],"), a text that splits at "]]," but does not parse, and binary
    bytes with a zero byte. */
std::string malformedDatagram (unsigned variant, const std::string& validText);

/** [any] The discovery reply: SNR: "<serial>" TYPE: <deviceType>. The serial starts two characters
    after the first ":", and the device-type word stands alone between blanks. */
std::string discoveryReply (const std::string& serial, const std::string& deviceType);

/** [any] Body of "/dinfo": at least 200 characters, carries SNR: "<serial>" and the device-type
    word, never the text "404". */
std::string dinfoBody (const std::string& serial, const std::string& deviceType);

/** [any] Body of "/info": {"port": N, ...} so that the stream port stands in the 5 characters
    that begin 7 characters after the first "port". */
std::string infoBody (int streamPort);

/** [any] A complete HTTP/1.1 answer with Content-Length and "Connection: close". For status 200,
    the body is padded with blanks when the Content-Length digits would hold "404" (a reader that
    rejects pages containing "404" would otherwise refuse a good page). */
std::string httpResponse (int status, const std::string& body, const std::string& contentType = "text/plain");

/** The request line of an HTTP request head. */
struct RequestLine
{
    std::string method;
    std::string target;
    std::string version;
};

/** [any] Parses the first line of a request head ("GET /x HTTP/1.1"); nothing when it is not
    three blank-separated words with a version starting "HTTP/". */
std::optional<RequestLine> parseRequestLine (const std::string& head);

/** [any] The id and value pairs of a control-change target "/knob?id/value/id/value...": ids are
    decimal integers 0 to 13, values decimal numbers; a pair with an unusable id or value is
    skipped, a trailing id without a value is ignored. Returns nothing when the target is not a
    "/knob?" target at all. */
std::optional<std::vector<std::pair<int, double>>> parseKnobTarget (const std::string& target);

/** [any] Another serial of the same length: every digit d becomes 9 - d; a serial without digits
    gets its last character changed. Never equal to the given serial (unless it is empty). */
std::string alternateSerial (const std::string& serial);

/** [any] A device-type word that neither contains nor is contained in the given one. */
std::string alternateDeviceType (const std::string& deviceType);
} // namespace ORV::sim::detail
