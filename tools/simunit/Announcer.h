#pragma once

#include "tools/simunit/Socket.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ORV::sim::detail
{
class EventSink;
class UnitState;

/** Sends the unit's announcements: UDP datagrams from the unit's address to port 50004, one now
    and then to a given address, and, once started, one per interval to the announcement target
    (the broadcast address of the unit's subnet unless another address is given), so that every
    listener on the port hears it. A silent unit does not announce.

    Threading: one announcer thread waits on a condition variable until its next datagram is due,
    so stop() takes effect at once. announceTo() runs on the caller's thread with a socket of its
    own. */
class Announcer
{
public:
    /** The UDP port announcements go to. */
    static constexpr int announcementPort = 50004;

    Announcer (const UnitState& state, const EventSink& events);
    ~Announcer();

    /** [any] Starts announcing every intervalMs (nothing happens for 0) to target, or, when target
        is empty, to the broadcast address of the unit's subnet. The first announcement goes out at
        once. False with the reason in error when the target is not an IPv4 address or no socket
        can be bound on the unit's address. */
    bool start (in_addr unitAddress, int intervalMs, const std::string& target, std::string& error);

    /** [any] Stops the announcer thread; returns when it has ended. */
    void stop();

    /** [any] Sends one announcement from the unit's address to the address (broadcast addresses
        allowed) and reports it. */
    void announceTo (in_addr unitAddress, const std::string& address) const;

private:
    const UnitState& state;
    const EventSink& events;

    Socket socket;
    sockaddr_in destination {};
    int intervalMs = 0;
    std::thread thread;

    std::mutex wakeLock; // guards stopping
    std::condition_variable wakeUp;
    bool stopping = false;

    void run();

    /** [any] Sends one announcement on the socket to the destination; false when it failed. */
    bool send (const Socket& from, const sockaddr_in& to) const;

    Announcer (const Announcer&) = delete;
    Announcer& operator= (const Announcer&) = delete;
};
} // namespace ORV::sim::detail
