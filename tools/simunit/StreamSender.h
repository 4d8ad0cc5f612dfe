#pragma once

#include "tools/simunit/Socket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ORV::sim::detail
{
class EventSink;
class UnitState;
struct StreamSnapshot;

/** Sends the unit's state datagram from the unit's address to the stream target at the stream
    port, once per interval, while a target and a port are known and no stopStream fault is set;
    reports when the stream starts, moves and stops.

    Threading: one sender thread waits on a condition variable until its next datagram is due, so
    stop() and wake() take effect at once. sendRaw() runs on the caller's thread; the stream socket
    is only written with sendto(), which may happen from both threads. */
class StreamSender
{
public:
    StreamSender (UnitState& state, const EventSink& events);
    ~StreamSender();

    /** [any] Opens the stream socket on unitAddress (any free port) and starts the sender thread.
        Returns false with the reason in error when the socket cannot be bound. */
    bool start (in_addr unitAddress, int intervalMs, std::string& error);

    /** [any] Stops the sender thread; returns when it has ended. */
    void stop();

    /** [any] Tells the sender that the target, port or fault may have changed, and returns once the
        sender thread has looked at the unit state again (or after 2 s): from then on every datagram
        follows the new state. A stream that can start again sends its first datagram at once. */
    void sync();

    /** [any] Sends one datagram with the given bytes to the current target and stream port, from
        fromAddress (any free port) or, when empty, from the unit's stream socket. Returns false
        (and reports why) when there is no target or the sending address cannot be bound. */
    bool sendRaw (const std::string& text, const std::string& fromAddress);

private:
    UnitState& state;
    const EventSink& events;

    Socket socket;
    int intervalMs = 100;
    std::thread thread;

    std::mutex wakeLock; // guards the four fields below
    std::condition_variable wakeUp; // wakes the sender thread
    std::condition_variable synced; // wakes callers of sync()
    bool stopping = false;
    bool running = false;
    uint64_t requestedRound = 0;
    uint64_t finishedRound = 0;

    using Clock = std::chrono::steady_clock;

    void run();
    void sendState (const StreamSnapshot& snapshot, const sockaddr_in& destination, unsigned& malformedVariant, Clock::time_point now, Clock::time_point& due);

    StreamSender (const StreamSender&) = delete;
    StreamSender& operator= (const StreamSender&) = delete;
};
} // namespace ORV::sim::detail
