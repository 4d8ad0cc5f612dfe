/*
 * Performs a minimal HTTP/1.1 GET with deadlines and a stop check at every wait. get connects
 * within connectMs, then sends the request within answerMs, counted from when the connection was
 * made. It then reads until the peer closes, the byte cap is reached, the answer deadline passes
 * or no data comes for idleMs. Whatever arrived is returned as text with status ok, headers
 * included and unparsed. canConnect shares the same connect step to test only whether a connection
 * succeeds.
 */
#include "link/HttpGet.h"

#include "link/Ipv4Address.h"

#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

namespace ORV
{
namespace
{
using Clock = detail::PosixSocket::Clock;

// A negative ms gives a deadline already in the past, so the next wait ends at once.
Clock::time_point after (Clock::time_point start, int ms)
{
    return start + std::chrono::milliseconds (ms);
}

// Partial sends move the offset forward, EINTR retries, and a full buffer waits for writability
// until the deadline. Any other error, or a send of zero bytes, gives false.
bool sendAll (detail::PosixSocket& socket, const juce::MemoryBlock& bytes, Clock::time_point deadline, const std::function<bool()>& shouldStop)
{
    auto* data = static_cast<const char*> (bytes.getData());
    size_t sent = 0;

    while (sent < bytes.getSize())
    {
        // MSG_NOSIGNAL: a peer that has already closed must not raise SIGPIPE in the host.
        const auto n = ::send (socket.fd(), data + sent, bytes.getSize() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
        {
            sent += static_cast<size_t> (n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (socket.waitFor (POLLOUT, deadline, shouldStop) != detail::PosixSocket::WaitResult::ready)
                return false;

            continue;
        }

        return false;
    }

    return true;
}
} // namespace

bool HttpGet::connect (detail::PosixSocket& socket,
                       const Ipv4Address& address,
                       int port,
                       Clock::time_point deadline,
                       const std::function<bool()>& shouldStop)
{
    // A socket that failed to open gives false, so callers need no check of their own.
    if (! socket.isOpen())
        return false;

    const auto target = address.toSocketAddress (port);

    if (::connect (socket.fd(), reinterpret_cast<const sockaddr*> (&target), sizeof (target)) == 0)
        return true;

    // EINPROGRESS and EINTR both leave the attempt running in the background, and its outcome is
    // learned below.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;

    if (socket.waitFor (POLLOUT, deadline, shouldStop) != detail::PosixSocket::WaitResult::ready)
        return false;

    int pendingError = 0;
    socklen_t length = sizeof (pendingError);

    // Writability also signals a failed connect, so SO_ERROR holds the real result.
    if (::getsockopt (socket.fd(), SOL_SOCKET, SO_ERROR, &pendingError, &length) != 0)
        return false;

    return pendingError == 0;
}

bool HttpGet::canConnect (const Ipv4Address& address, int port, int timeoutMs, const std::function<bool()>& shouldStop)
{
    auto socket = detail::PosixSocket::openTcp();
    return connect (socket, address, port, after (Clock::now(), timeoutMs), shouldStop);
}

juce::MemoryBlock HttpGet::requestBytes (const juce::String& path, const juce::String& host)
{
    // For the path "/x" the request line is "GET /x HTTP/1.1". Connection: close asks the server
    // to close after answering, which is how the read loop below usually ends.
    const auto text = "GET " + path + " HTTP/1.1\r\n"
                      + "Host: " + host + "\r\n"
                      + "Connection: close\r\n"
                      + "\r\n";

    // getNumBytesAsUTF8 leaves out the terminating zero, so only the request bytes are sent.
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

HttpGet::Answer HttpGet::get (const Ipv4Address& address,
                              int port,
                              const juce::String& path,
                              const juce::String& host,
                              const Limits& limits,
                              const std::function<bool()>& shouldStop)
{
    if (path.isEmpty() || host.isEmpty())
        return { emptyArgument, {} };

    auto socket = detail::PosixSocket::openTcp();

    if (! connect (socket, address, port, after (Clock::now(), limits.connectMs), shouldStop))
        return { noConnection, {} };

    // Counting from here means a slow connect does not shorten the time allowed for the answer.
    const auto sentAt = Clock::now();
    const auto answerDeadline = after (sentAt, limits.answerMs);

    if (! sendAll (socket, requestBytes (path, host), answerDeadline, shouldStop))
        return { notSent, {} };

    // A negative cap becomes 0, so no read happens and the result is ok with empty text. A chunk
    // size of at least 1 keeps the buffer usable.
    const auto maxBytes = static_cast<size_t> (juce::jmax (0, limits.maxAnswerBytes));
    std::vector<char> received;
    received.reserve (256);
    std::vector<char> chunk (static_cast<size_t> (juce::jmax (1, limits.readChunkBytes)));

    while (received.size() < maxBytes)
    {
        // Each wait ends at the earlier of the overall deadline and idleMs from now. With answerMs
        // 2000 and idleMs 500, a server that stalls after one chunk ends the reading 500 ms later,
        // while one that trickles every 400 ms is still cut off at 2000 ms.
        const auto deadline = std::min (answerDeadline, after (Clock::now(), limits.idleMs));

        if (socket.waitFor (POLLIN, deadline, shouldStop) != detail::PosixSocket::WaitResult::ready)
            break;

        // With a cap of 1000, 900 bytes received and a chunk of 512, at most 100 bytes are read,
        // so the cap is never exceeded.
        const auto room = std::min (chunk.size(), maxBytes - received.size());
        const auto n = ::recv (socket.fd(), chunk.data(), room, MSG_DONTWAIT);

        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;

        // Zero means the peer closed; any other error also ends the reading, but the bytes already
        // received are still returned.
        if (n <= 0)
            break;

        received.insert (received.end(), chunk.data(), chunk.data() + n);
    }

    socket.close();
    return { ok, answerText (received.data(), received.size()) };
}

juce::String HttpGet::answerText (const char* bytes, size_t size)
{
    // createStringFromData takes an int size, so larger data is refused rather than truncated.
    if (bytes == nullptr || size == 0 || size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return {};

    // The framework's conversion reads one byte past the end of data that is nothing but a UTF-8
    // byte-order mark.
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
        return {};

    return juce::String::createStringFromData (bytes, static_cast<int> (size));
}
} // namespace ORV
