/*
 * Streams the unit's state as UDP datagrams on a thread of its own, at a fixed interval, to the
 * target and port read from the shared unit state on every round. Callers change that state
 * elsewhere and then call sync(), which hands the thread a round number and waits until the thread
 * has taken a fresh snapshot. The wake lock guards the handshake between caller threads and the
 * sender thread. sendRaw() bypasses the thread and sends one datagram directly.
 */
#include "tools/simunit/StreamSender.h"

#include "tools/simunit/EventSink.h"
#include "tools/simunit/Ipv4.h"
#include "tools/simunit/UnitProtocol.h"
#include "tools/simunit/UnitState.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/socket.h>

namespace ORV::sim::detail
{
namespace
{
/** Where datagrams go now, or nothing while the stream cannot run. */
std::optional<sockaddr_in> destinationOf (const StreamSnapshot& snapshot)
{
    // A stream needs both a parseable IPv4 target and a port in 1..65535; an empty target or a
    // port of 0 means the destination is not known yet.
    const auto target = parseIPv4 (snapshot.target);

    if (! target || snapshot.port <= 0 || snapshot.port > 65535)
        return std::nullopt;

    return makeSocketAddress (*target, snapshot.port);
}

void sendTo (const Socket& socket, const std::string& text, const sockaddr_in& destination)
{
    // Errors (an unreachable port, a full buffer) are a receiver's business: a unit streams on.
    ::sendto (socket.fd(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&destination), sizeof (destination));
}
} // namespace

StreamSender::StreamSender (UnitState& s, const EventSink& e)
    : state (s)
    , events (e)
{
}

StreamSender::~StreamSender() { stop(); }

bool StreamSender::start (in_addr unitAddress, int interval, std::string& error)
{
    // Stopping first lets start() run again on a running sender: the old thread is joined and its
    // socket closed before the new ones open.
    stop();

    socket = Socket::openUdp (unitAddress, 0, false, error);

    if (! socket.isOpen())
        return false;

    // An interval of 0 or less becomes 1 ms, so the deadline in run() always moves forward.
    intervalMs = std::max (interval, 1);

    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        stopping = false;
        running = true;
        // Marking every earlier sync() request as done keeps the new thread from treating a stale
        // round as pending.
        finishedRound = requestedRound;
    }

    thread = std::thread ([this]
                          { run(); });
    return true;
}

void StreamSender::stop()
{
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        // Setting the flag under the lock means the sender cannot check the predicate, miss the
        // flag and then sleep through the notify.
        stopping = true;
    }

    wakeUp.notify_all();

    if (thread.joinable())
        thread.join();

    // The socket closes only after the join, so the thread never sends on a closed descriptor;
    // after this, sendRaw() without fromAddress reports that the unit is not running.
    socket.close();
}

void StreamSender::sync()
{
    std::unique_lock<std::mutex> guard (wakeLock);

    if (! running)
        return;

    // Each call gets a round number of its own; for example, with requestedRound at 4 this call
    // waits for round 5, which the thread only finishes after reading the state anew.
    const auto round = ++requestedRound;
    wakeUp.notify_all();
    // The wait also ends when the thread exits (running turns false) or after 2 s, so a caller
    // cannot block for longer than that.
    synced.wait_for (guard, std::chrono::seconds (2), [&]
                     { return finishedRound >= round || ! running; });
}

bool StreamSender::sendRaw (const std::string& text, const std::string& fromAddress)
{
    const auto snapshot = state.snapshot();
    const auto destination = destinationOf (snapshot);

    if (! destination)
    {
        events.emit ("raw datagram not sent: no stream target and port yet");
        return false;
    }

    if (fromAddress.empty())
    {
        if (! socket.isOpen())
        {
            events.emit ("raw datagram not sent: the unit is not running");
            return false;
        }

        sendTo (socket, text, *destination);
    }
    else
    {
        // A temporary socket is opened on fromAddress at any free port and closes when this branch
        // ends; the error text is set in advance so that an unparseable address is named in the
        // message.
        const auto from = parseIPv4 (fromAddress);
        std::string error = "not an IPv4 address: " + fromAddress;
        const auto other = from ? Socket::openUdp (*from, 0, false, error) : Socket();

        if (! other.isOpen())
        {
            events.emit ("raw datagram not sent: " + error);
            return false;
        }

        sendTo (other, text, *destination);
    }

    events.emit ("raw datagram of " + std::to_string (text.size()) + " bytes sent to " + snapshot.target + ":"
                 + std::to_string (snapshot.port) + (fromAddress.empty() ? std::string() : " from " + fromAddress));
    return true;
}

void StreamSender::run()
{
    const auto interval = std::chrono::milliseconds (intervalMs);
    auto due = Clock::now();
    std::string runningTo; // "address:port" while streaming, empty while stopped
    unsigned malformedVariant = 0;

    while (true)
    {
        uint64_t round = 0;

        {
            std::unique_lock<std::mutex> guard (wakeLock);
            // Sleeps until the next datagram is due, a stop is requested, or a sync() request is
            // still unserved; a spurious wake only runs one more harmless round.
            wakeUp.wait_until (guard, due, [this]
                               { return stopping || requestedRound != finishedRound; });

            if (stopping)
                break;

            // The round is read before the state snapshot, so marking it finished below claims
            // only sync() requests made before the state was read.
            round = requestedRound;
        }

        const auto snapshot = state.snapshot();
        // Under stopStream the destination counts as unknown, which reuses the stop path and its
        // event.
        const auto destination = snapshot.fault == Fault::stopStream ? std::nullopt : destinationOf (snapshot);
        const auto now = Clock::now();
        const auto description = destination ? snapshot.target + ":" + std::to_string (snapshot.port) : std::string();

        // Comparing the "address:port" text catches a start, a stop and a move to another target
        // or port with a single string.
        if (description != runningTo)
        {
            if (! description.empty())
            {
                events.emit ("stream started to " + description + " every " + std::to_string (intervalMs) + " ms");
                due = now; // a stream that starts or moves sends its first datagram at once
            }
            else
            {
                events.emit (snapshot.fault == Fault::stopStream ? "stream stopped (fault)" : "stream stopped");
            }

            runningTo = description;
        }

        // Without a destination the deadline just moves one interval ahead, so the thread idles
        // instead of spinning; with a destination, a datagram goes out only once it is due.
        if (! destination)
            due = now + interval;
        else if (now >= due)
            sendState (snapshot, *destination, malformedVariant, now, due);

        {
            const std::lock_guard<std::mutex> guard (wakeLock);
            finishedRound = round;
        }

        synced.notify_all();
    }

    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        // Clearing running and notifying releases any sync() caller still waiting on this thread.
        running = false;
    }

    synced.notify_all();

    if (! runningTo.empty())
        events.emit ("stream stopped (unit stopped)");
}

void StreamSender::sendState (const StreamSnapshot& snapshot, const sockaddr_in& destination, unsigned& malformedVariant, Clock::time_point now, Clock::time_point& due)
{
    const auto valid = stateDatagram (snapshot.values, snapshot.overrides, snapshot.comp);
    // malformedVariant advances only when a malformed datagram is sent, so the malformed shapes
    // come in turn.
    sendTo (socket, snapshot.fault == Fault::malformedStream ? malformedDatagram (malformedVariant++, valid) : valid, destination);

    // Keep the rhythm, but never try to catch up on datagrams missed while stopped or late.
    due += std::chrono::milliseconds (intervalMs);

    // For example, with a 100 ms interval: due at 1000 and sent at 1000, the next is due at 1100;
    // after a stall to now = 1350, 1100 is already past, so the next is due at 1450 and no burst
    // of datagrams follows.
    if (due <= now)
        due = now + std::chrono::milliseconds (intervalMs);
}
} // namespace ORV::sim::detail
