#pragma once

#include "tools/simunit/Ipv4.h"
#include "tools/simunit/Socket.h"

#include <atomic>
#include <string>
#include <thread>

namespace ORV::sim::detail
{
class EventSink;
class RequestLog;
class UnitState;

/** Answers the discovery probe on UDP port 4029.

    Two sockets, both with SO_REUSEADDR and SO_REUSEPORT so that several units (also in other
    processes) share the port: one on the wildcard address receives broadcasts, and keeps only those
    sent to the unit's own address, to the broadcast address of the unit's subnet, or to the limited
    broadcast address on the unit's interface (IP_PKTINFO tells the destination); one on the unit's
    own address receives probes sent to it directly (with SO_REUSEPORT the kernel would hand each
    such datagram to just one of the wildcard sockets, perhaps another unit's) and sends the replies,
    so they leave from the unit's address.

    Threading: one responder thread polls both sockets in slices of at most 50 ms. */
class DiscoveryResponder
{
public:
    /** The UDP port units listen on for the probe. */
    static constexpr int probePort = 4029;

    DiscoveryResponder (UnitState& state, RequestLog& log, const EventSink& events);
    ~DiscoveryResponder();

    /** [any] Binds both sockets and starts the thread; false with the reason in error when a socket
        cannot be bound. */
    bool start (in_addr unitAddress, std::string& error);

    /** [any] Stops the thread; returns when it has ended. */
    void stop();

private:
    UnitState& state;
    RequestLog& log;
    const EventSink& events;

    in_addr unitAddress {};
    LocalSubnet subnet;
    Socket wildcardSocket;
    Socket ownSocket;
    std::thread thread;
    std::atomic<bool> stopping { false };

    void run();
    void receiveFrom (const Socket& socket);
    bool isForThisUnit (in_addr destination, unsigned interfaceIndex) const;

    DiscoveryResponder (const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator= (const DiscoveryResponder&) = delete;
};
} // namespace ORV::sim::detail
