#pragma once

// The plug-in's side of the unit's exchanges, written with plain sockets for the simulated unit's
// tests: requests as the plug-in's own HTTP client writes them, and the readers of the pages,
// replies and datagrams as the plug-in interprets them.

#include <optional>
#include <string>

namespace ORV::test::unit
{
/** What an HTTP exchange gave. */
struct HttpExchange
{
    bool connected = false; // the TCP connection was made
    std::string text; // every byte received (status line, headers and body)
    bool closedByUnit = false; // the unit closed the connection (rather than the wait running out)
};

/** Sends raw bytes to address:port and reads until the unit closes or nothing arrives for
    quietMs. */
HttpExchange exchange (const std::string& address, int port, const std::string& bytes, int quietMs = 2000);

/** A TCP connection to address:port (waits up to 2 s), or -1. The caller closes it, for instance
    through readAnswer. */
int openConnection (const std::string& address, int port);

/** Writes all bytes; false when the connection fails first. */
bool sendAll (int connection, const std::string& bytes);

/** Reads until the unit closes or nothing arrives for quietMs, then closes the connection. */
HttpExchange readAnswer (int connection, int quietMs = 2000);

/** GET path as the plug-in's own client writes it: request line, Host, "Connection: close". */
HttpExchange httpGet (const std::string& address, int port, const std::string& path, int quietMs = 2000);

/** Opens a TCP connection to address:port and closes it without sending; true when it was
    accepted within timeoutMs. */
bool tcpProbe (const std::string& address, int port, int timeoutMs = 1000);

/** The body of an HTTP answer (after the blank line); empty when there is none. */
std::string bodyOf (const std::string& answer);

/** The status code of an HTTP answer, or 0. */
int statusOf (const std::string& answer);

/** The serial a "/dinfo" answer gives the plug-in's serial query, or "Error". */
std::string serialFromDinfo (const std::string& answer);

/** The identity check on a "/dinfo" answer: 1 right kind and serial, 2 right kind without the
    serial, -1 error page, short page or no device-type word. */
int checkRightDevice (const std::string& answer, const std::string& savedSerial, const std::string& deviceName);

/** The stream port as read from an "/info" answer: the number, or nothing when the answer is
    rejected or the field is missing (nothing would be published). */
std::optional<long> portFromInfo (const std::string& answer);

/** A state datagram cut as the stream receiver cuts it. */
struct SplitDatagram
{
    std::string knobs; // the object with "knobs" alone
    std::string comp; // the object with "comp" alone
};

/** Cuts the text (up to its first zero byte) at the first "]],"; nothing when there is none. */
std::optional<SplitDatagram> splitDatagram (const std::string& datagram);

/** The serial the discovery reader cuts from a reply. */
std::string serialFromReply (const std::string& reply);

/** Whether the word stands in the text as a whole word (not next to a letter or digit). */
bool containsWholeWord (const std::string& text, const std::string& word);
} // namespace ORV::test::unit
