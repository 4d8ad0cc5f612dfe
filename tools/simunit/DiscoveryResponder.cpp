/*
 * Answers discovery probes. start() binds a wildcard socket that reports each datagram's
 * destination, plus a socket on the unit's own address, then launches run(). run() polls both
 * sockets and drains whichever is readable through receiveFrom. Each datagram is filtered by
 * destination and logged, and it is answered from the own socket only when it is exactly the probe
 * and the unit is not silent. stop() sets an atomic flag that run() checks at least every 50 ms,
 * joins, and closes both sockets; start() calls it first, so starting again replaces the previous
 * sockets and thread.
 */
#include "tools/simunit/DiscoveryResponder.h"

#include "tools/simunit/EventSink.h"
#include "tools/simunit/RequestLog.h"
#include "tools/simunit/UnitProtocol.h"
#include "tools/simunit/UnitState.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace ORV::sim::detail
{
namespace
{
constexpr int sliceMs = 50;
// Caps one drain, so a flood on one socket still lets the other socket and the stop flag be
// checked.
constexpr int maxDatagramsPerWakeUp = 32;
// recvmsg cuts longer UDP datagrams to this size.
constexpr size_t maxDatagramBytes = 512;
} // namespace

DiscoveryResponder::DiscoveryResponder (UnitState& s, RequestLog& l, const EventSink& e)
    : state (s)
    , log (l)
    , events (e)
{
}

DiscoveryResponder::~DiscoveryResponder() { stop(); }

bool DiscoveryResponder::start (in_addr address, std::string& error)
{
    stop();

    unitAddress = address;
    // Found once here; it supplies the broadcast address and interface index that isForThisUnit
    // compares against.
    subnet = findLocalSubnet (address);

    wildcardSocket = Socket::openUdp (in_addr { htonl (INADDR_ANY) }, probePort, true, error);

    if (! wildcardSocket.isOpen())
        return false;

    const int one = 1;

    // Without packet info the wildcard socket could not tell which address a datagram was sent to,
    // so start fails and closes it.
    if (::setsockopt (wildcardSocket.fd(), IPPROTO_IP, IP_PKTINFO, &one, sizeof (one)) != 0)
    {
        error = std::string ("cannot ask for IP_PKTINFO: ") + std::strerror (errno);
        wildcardSocket.close();
        return false;
    }

    ownSocket = Socket::openUdp (address, probePort, true, error);

    // The wildcard socket is closed too, so a failed start leaves neither socket open.
    if (! ownSocket.isOpen())
    {
        wildcardSocket.close();
        return false;
    }

    stopping = false;
    thread = std::thread ([this]
                          { run(); });
    return true;
}

void DiscoveryResponder::stop()
{
    stopping = true;

    if (thread.joinable())
        thread.join();

    wildcardSocket.close();
    ownSocket.close();
}

bool DiscoveryResponder::isForThisUnit (in_addr destination, unsigned interfaceIndex) const
{
    if (destination.s_addr == unitAddress.s_addr || destination.s_addr == subnet.broadcast.s_addr)
        return true;

    // The limited broadcast reaches every interface, so it counts only when it arrived on the
    // unit's own interface, and never when that interface index is unknown (0).
    return destination.s_addr == htonl (INADDR_BROADCAST) && subnet.interfaceIndex != 0
           && interfaceIndex == subnet.interfaceIndex;
}

void DiscoveryResponder::receiveFrom (const Socket& socket)
{
    for (int round = 0; round < maxDatagramsPerWakeUp; ++round)
    {
        char payload[maxDatagramBytes];
        // Sized and aligned for one in_pktinfo control message, the only one requested.
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (in_pktinfo))];
        sockaddr_in sender {};

        iovec vector { payload, sizeof (payload) };
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof (sender);
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof (control);

        // MSG_DONTWAIT makes an empty queue end the loop with an error instead of blocking.
        const auto received = ::recvmsg (socket.fd(), &message, MSG_DONTWAIT);

        if (received < 0)
            return;

        // The own socket has no packet info: everything it gets was sent to the unit's address.
        in_addr destination = unitAddress;
        unsigned interfaceIndex = 0;

        for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr; header = CMSG_NXTHDR (&message, header))
        {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO)
            {
                in_pktinfo info {};
                std::memcpy (&info, CMSG_DATA (header), sizeof (info));
                destination = info.ipi_addr;
                interfaceIndex = static_cast<unsigned> (info.ipi_ifindex);
            }
        }

        if (! isForThisUnit (destination, interfaceIndex))
            continue;

        // The fault is read before the datagram is logged: a fault set by someone who has seen the
        // datagram in the log does not change the answer to it.
        const auto fault = state.fault();
        // Built from the received byte count, so a payload with embedded zero bytes is kept whole.
        const std::string text (payload, static_cast<size_t> (received));
        const auto peer = formatIPv4 (sender.sin_addr) + ":" + std::to_string (ntohs (sender.sin_port));
        log.add ({ RequestLog::nowMs(), "discovery", formatIPv4 (sender.sin_addr), text });

        if (text != discoveryProbe)
        {
            events.emit ("discovery datagram that is not the probe from " + peer + " ignored");
            continue;
        }

        if (fault == Fault::silent)
        {
            events.emit ("discovery probe from " + peer + " left unanswered (silent)");
            continue;
        }

        const auto reply = discoveryReply (state.serialFor (fault), state.deviceTypeFor (fault));
        // Sent from the own socket so the reply leaves from the unit's address, addressed back to
        // the sender's address and port.
        const auto sent = ::sendto (ownSocket.fd(), reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&sender), sizeof (sender));

        events.emit (sent >= 0 ? "discovery reply sent to " + peer
                               : "discovery reply to " + peer + " failed: " + std::strerror (errno));
    }
}

void DiscoveryResponder::run()
{
    while (! stopping)
    {
        pollfd descriptors[] = { { wildcardSocket.fd(), POLLIN, 0 }, { ownSocket.fd(), POLLIN, 0 } };

        // A signal interrupting poll just starts another round; any other poll error ends the
        // thread.
        if (::poll (descriptors, 2, sliceMs) < 0 && errno != EINTR)
            break;

        if ((descriptors[0].revents & POLLIN) != 0)
            receiveFrom (wildcardSocket);

        if ((descriptors[1].revents & POLLIN) != 0)
            receiveFrom (ownSocket);
    }
}
} // namespace ORV::sim::detail
