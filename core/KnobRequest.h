#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

namespace ORV
{
/** One control-change request to the unit: a plain HTTP/1.1 GET sent over its own TCP socket.

    The socket connects without blocking and every wait is a poll() with a deadline, so the
    connect time-out is real (the framework's own client connects blocking on Linux and ignores
    its time-out there). After sending, the request waits for the first line of the unit's answer
    or for the unit to close, so that the unit has taken this request before the next one is sent;
    the answer itself is not looked at.

    Threading: send() blocks; it shares nothing and takes no lock.
*/
class KnobRequest
{
public:
    /** How long a request may wait. */
    struct Timeouts
    {
        int connectMs = 100; ///< for the TCP connection to be accepted
        int replyMs = 1000; ///< from the accepted connection to the first line of the answer
    };

    enum class Outcome
    {
        answered, ///< the unit sent at least the first line of an answer
        closedUnanswered, ///< the connection was closed or reset before any answer came
        replyTimedOut, ///< the request was sent but no answer came in time
        refused, ///< nothing listens on the port
        connectTimedOut, ///< the connection was not accepted within the connect time-out
        unreachable, ///< the connection failed for another reason (no route, ...)
        sendFailed, ///< the request could not be written completely
        stopped, ///< the caller asked to stop while waiting
        badTarget ///< the address is not a usable unit address, or the port is out of range
    };

    struct Result
    {
        Outcome outcome = Outcome::badTarget;
        std::size_t bytesSent = 0;
    };

    /** [any] Sends "GET <target> HTTP/1.1" to address:port and waits as described above. It
        blocks for up to the time-outs: the product calls it only on the knob sender's pool.
        shouldStop is polled every few milliseconds while waiting; when it returns true the
        request ends at once with Outcome::stopped. */
    static Result send (const juce::String& address,
                        int port,
                        const juce::String& target,
                        Timeouts timeouts,
                        const std::function<bool()>& shouldStop);

    /** [any] The bytes of the request as they go on the wire. */
    static juce::String requestText (const juce::String& address, int port, const juce::String& target);

    /** [any] Whether the outcome means that the unit took the request: it answered. Without an
        answer (closed, reset, timed out) the request may never have reached the unit. */
    static bool reachedUnit (Outcome outcome) noexcept;

private:
    KnobRequest() = delete;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobRequest)
};
} // namespace ORV
