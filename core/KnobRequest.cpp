/*
 * Sends one control request over its own TCP socket in three steps: connect, write the whole
 * request, then read until the first line of the answer. Every wait goes through
 * PosixSocket::waitFor with a deadline and the caller's stop check, so each step can end as timed
 * out, stopped or failed. Each way out sets one Outcome, which is how the caller tells an answered
 * request from one that may not have reached the unit.
 */
#include "core/KnobRequest.h"

#include "link/Ipv4Address.h"
#include "link/PosixSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV
{
namespace
{
// The answer is never used; reading stops at its first line or after this many bytes.
constexpr std::size_t answerReadLimit = 4096;

using detail::PosixSocket;
using Wait = PosixSocket::WaitResult;

// A negative time-out is clamped to zero, so its deadline is already due when taken.
PosixSocket::Clock::time_point deadlineAfter (int milliseconds)
{
    return PosixSocket::Clock::now() + std::chrono::milliseconds (juce::jmax (0, milliseconds));
}

// Only ECONNREFUSED means refused; every other connect error counts as unreachable.
KnobRequest::Outcome connectFailure (int error)
{
    return error == ECONNREFUSED ? KnobRequest::Outcome::refused : KnobRequest::Outcome::unreachable;
}
} // namespace

juce::String KnobRequest::requestText (const juce::String& address, int port, const juce::String& target)
{
    const auto host = port == 80 ? address : address + ":" + juce::String (port);
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

bool KnobRequest::reachedUnit (Outcome outcome) noexcept
{
    return outcome == Outcome::answered;
}

KnobRequest::Result KnobRequest::send (const juce::String& address,
                                       int port,
                                       const juce::String& target,
                                       Timeouts timeouts,
                                       const std::function<bool()>& shouldStop)
{
    Result result;
    const auto unitAddress = Ipv4Address::parseUnitAddress (address);

    // Returns the default result (badTarget, zero bytes) without opening a socket.
    if (! unitAddress.has_value() || port < 1 || port > 65535)
        return result;

    const auto socket = PosixSocket::openTcp();

    if (! socket.isOpen())
    {
        result.outcome = Outcome::unreachable;
        return result;
    }

    // Disables Nagle's delay so the small request leaves at once; the setsockopt result is not
    // checked.
    const int noDelay = 1;
    ::setsockopt (socket.fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));

    const auto peer = unitAddress->toSocketAddress (port);

    //==============================================================================
    const auto connectDeadline = deadlineAfter (timeouts.connectMs);

    // A pending connect (EINPROGRESS) is finished by waiting for writability and then reading
    // SO_ERROR for its real result; a connect that succeeds at once skips both.
    if (::connect (socket.fd(), reinterpret_cast<const sockaddr*> (&peer), sizeof (peer)) != 0)
    {
        if (errno != EINPROGRESS)
        {
            result.outcome = connectFailure (errno);
            return result;
        }

        switch (socket.waitFor (POLLOUT, connectDeadline, shouldStop))
        {
            case Wait::ready:
                break;
            case Wait::timedOut:
                result.outcome = Outcome::connectTimedOut;
                return result;
            case Wait::cancelled:
                result.outcome = Outcome::stopped;
                return result;
            case Wait::failed:
                result.outcome = Outcome::unreachable;
                return result;
        }

        int error = 0;
        socklen_t length = sizeof (error);

        if (::getsockopt (socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;

        if (error != 0)
        {
            result.outcome = connectFailure (error);
            return result;
        }
    }

    //==============================================================================
    const auto replyDeadline = deadlineAfter (timeouts.replyMs);
    // The reply deadline starts once connected and bounds both writing the request and waiting for
    // the answer.
    const auto request = requestText (address, port, target);
    const auto* bytes = request.toRawUTF8();
    const auto total = request.getNumBytesAsUTF8();

    while (result.bytesSent < total)
    {
        // MSG_NOSIGNAL makes a peer that closed return EPIPE instead of raising SIGPIPE; a partial
        // write advances bytesSent and the loop sends the rest.
        const auto sent = ::send (socket.fd(), bytes + result.bytesSent, total - result.bytesSent, MSG_NOSIGNAL);

        if (sent > 0)
        {
            result.bytesSent += static_cast<std::size_t> (sent);
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto wait = socket.waitFor (POLLOUT, replyDeadline, shouldStop);

            if (wait == Wait::ready)
                continue;

            result.outcome = wait == Wait::cancelled ? Outcome::stopped : Outcome::sendFailed;
            return result;
        }

        // A zero-byte send or any other error ends the request as sendFailed.
        result.outcome = Outcome::sendFailed;
        return result;
    }

    //==============================================================================
    char buffer[512];
    std::size_t received = 0;

    for (;;)
    {
        // A poll failure here is taken as the connection closing before any answer.
        switch (socket.waitFor (POLLIN, replyDeadline, shouldStop))
        {
            case Wait::ready:
                break;
            case Wait::timedOut:
                result.outcome = Outcome::replyTimedOut;
                return result;
            case Wait::cancelled:
                result.outcome = Outcome::stopped;
                return result;
            case Wait::failed:
                result.outcome = Outcome::closedUnanswered;
                return result;
        }

        const auto count = ::recv (socket.fd(), buffer, sizeof (buffer), 0);

        // Interrupted or would-block reads go back to waiting under the same deadline.
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;

        if (count <= 0)
        {
            // On close or error, any bytes already received count as an answer even without a
            // newline.
            result.outcome = received > 0 ? Outcome::answered : Outcome::closedUnanswered;
            return result;
        }

        received += static_cast<std::size_t> (count);

        // Reading stops at the first chunk holding a newline, or once 4096 bytes in total have
        // come: eight 512-byte chunks without a newline reach the limit and count as answered.
        if (std::memchr (buffer, '\n', static_cast<std::size_t> (count)) != nullptr || received >= answerReadLimit)
        {
            result.outcome = Outcome::answered;
            return result;
        }
    }
}
} // namespace ORV
