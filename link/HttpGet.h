#pragma once

#include "link/PosixSocket.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace ORV
{
class Ipv4Address;

/** One HTTP/1.1 GET to a unit, written by hand on its own TCP connection, with the whole answer
    (status line, headers and body) kept as raw text.

    Everything the peer controls is bounded: the connection must be made within the connect time,
    each read wait ends after the idle time without data, the whole answer must arrive within the
    answer time, and at most maxAnswerBytes are kept. A peer that trickles, floods or never closes
    gets its answer cut at the first bound it reaches; what arrived until then is the answer. */
class HttpGet
{
public:
    /** Time and size bounds of one request. */
    struct Limits
    {
        int connectMs = 2000; // to establish the connection
        int idleMs = 2000; // the longest wait for the next bytes of the answer
        int answerMs = 3000; // the whole answer, counted from the sent request
        int maxAnswerBytes = 32 * 1024; // bytes kept of the answer
        int readChunkBytes = 4096; // bytes asked for by one read
    };

    /** Result codes. */
    enum Code
    {
        ok = 1,
        emptyArgument = -3,
        noConnection = -6,
        notSent = -7
    };

    /** What one request gave: its code and, for ok, the answer text. */
    struct Answer
    {
        int code = noConnection;
        juce::String text;
    };

    /** [any] Sends "GET <path> HTTP/1.1" with the headers "Host: <host>" and "Connection: close"
        to the address and port and reads the answer within the limits. The answer's bytes become
        text through answerText. shouldStop is checked in every wait; a stop ends the
        request with noConnection before the request is sent and with the answer so far after. */
    static Answer get (const Ipv4Address& address,
                       int port,
                       const juce::String& path,
                       const juce::String& host,
                       const Limits& limits,
                       const std::function<bool()>& shouldStop);

    /** [any] An answer's bytes as text, read as the framework reads data of unknown encoding
        (byte-order marks honoured, UTF-8 when valid, else Windows-1252); an answer that holds
        nothing but a UTF-8 byte-order mark is empty. */
    static juce::String answerText (const char* bytes, size_t size);

    /** [any] The request bytes of a GET for the path to the host. */
    static juce::MemoryBlock requestBytes (const juce::String& path, const juce::String& host);

    /** [any] Opens a TCP connection to the address and port and closes it again without sending
        anything. True when the connection was established before the deadline. */
    static bool canConnect (const Ipv4Address& address, int port, int timeoutMs, const std::function<bool()>& shouldStop);

private:
    static bool connect (detail::PosixSocket& socket,
                         const Ipv4Address& address,
                         int port,
                         detail::PosixSocket::Clock::time_point deadline,
                         const std::function<bool()>& shouldStop);
};
} // namespace ORV
