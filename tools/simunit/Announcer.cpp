/*
 * Sends the unit's UDP announcements, either one at a time on the caller's thread or repeatedly
 * from a thread that start() launches and stop() ends. start() sets the destination, interval and
 * socket before the thread exists, so run() only reads them. stop() raises the flag under the
 * mutex, wakes the wait, joins, and only then closes the socket run() sends on. Each outcome is
 * reported to the event sink as a line of text.
 */
#include "tools/simunit/Announcer.h"

#include "tools/simunit/EventSink.h"
#include "tools/simunit/Ipv4.h"
#include "tools/simunit/UnitProtocol.h"
#include "tools/simunit/UnitState.h"

#include <chrono>
#include <optional>
#include <sys/socket.h>

namespace ORV::sim::detail
{
namespace
{
/** A UDP socket on the unit's address that may send to broadcast addresses. */
Socket openSendingSocket (in_addr unitAddress, std::string& error)
{
    // Port 0 lets the system choose the source port; only the source address is fixed.
    auto socket = Socket::openUdp (unitAddress, 0, false, error);
    const int on = 1;

    if (socket.isOpen() && ::setsockopt (socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof (on)) != 0)
        error = "SO_BROADCAST refused";

    return socket;
}
} // namespace

Announcer::Announcer (const UnitState& unitState, const EventSink& sink)
    : state (unitState)
    , events (sink)
{
}

Announcer::~Announcer() { stop(); }

bool Announcer::start (in_addr unitAddress, int interval, const std::string& target, std::string& error)
{
    // A zero or negative interval means no periodic announcing, and an already running thread is
    // left alone; both count as success.
    if (interval <= 0 || thread.joinable())
        return true;

    const auto to = target.empty() ? std::optional<in_addr> (findLocalSubnet (unitAddress).broadcast) : parseIPv4 (target);

    if (! to)
    {
        error = "announcement target is not an IPv4 address: \"" + target + "\"";
        return false;
    }

    socket = openSendingSocket (unitAddress, error);

    if (! socket.isOpen())
        return false;

    destination = makeSocketAddress (*to, announcementPort);
    intervalMs = interval;
    stopping = false;
    thread = std::thread ([this]
                          { run(); });

    events.emit ("announcing to " + formatIPv4 (*to) + ":" + std::to_string (announcementPort) + " every "
                 + std::to_string (intervalMs) + " ms");
    return true;
}

void Announcer::stop()
{
    {
        // Setting the flag under the lock that wait_for holds means the thread either sees it
        // before waiting or receives the notification, so a wake-up cannot be lost and leave
        // stop() waiting a whole interval.
        const std::lock_guard<std::mutex> guard (wakeLock);
        stopping = true;
    }

    wakeUp.notify_all();

    if (thread.joinable())
        thread.join();

    // Closed only after the join, so run() never sends on a closed descriptor; with no thread
    // running this only closes the socket.
    socket.close();
}

void Announcer::announceTo (in_addr unitAddress, const std::string& address) const
{
    const auto to = parseIPv4 (address);

    if (! to)
    {
        events.emit ("announcement not sent: not an IPv4 address");
        return;
    }

    std::string error;
    const auto from = openSendingSocket (unitAddress, error);

    if (! from.isOpen())
    {
        events.emit ("announcement not sent: " + error);
        return;
    }

    const auto sent = send (from, makeSocketAddress (*to, announcementPort));
    events.emit (sent ? "announcement sent to " + address + ":" + std::to_string (announcementPort)
                      : "announcement to " + address + " failed");
}

bool Announcer::send (const Socket& from, const sockaddr_in& to) const
{
    // Receivers use only the sender's address; the text names the unit for people reading a trace.
    const auto text = discoveryReply (state.presentedSerial(), state.presentedDeviceType());
    // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE; any non-negative byte count counts
    // as sent.
    return ::sendto (from.fd(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&to), sizeof (to)) >= 0;
}

void Announcer::run()
{
    bool failing = false;
    std::unique_lock<std::mutex> lock (wakeLock);

    while (! stopping)
    {
        // The mutex is released while sending, so stop() is not held up by a slow sendto.
        lock.unlock();

        if (state.fault() != Fault::silent)
        {
            const bool sent = send (socket, destination);

            // One line when announcing starts to fail and one when it works again, not one per period.
            if (sent == failing)
                events.emit (sent ? "announcements sent again" : "announcement failed");

            // failing starts false, so a failed first send is reported once; a silent unit skips
            // sending and keeps the last state.
            failing = ! sent;
        }

        lock.lock();
        // The predicate makes the wait return as soon as stopping is set and ignores spurious
        // wake-ups.
        wakeUp.wait_for (lock, std::chrono::milliseconds (intervalMs), [this]
                         { return stopping; });
    }
}
} // namespace ORV::sim::detail
