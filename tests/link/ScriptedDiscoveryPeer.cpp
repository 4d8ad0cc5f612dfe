/*
 * Plays a scripted device on UDP discovery port 4029. The constructor binds two sockets: one on
 * the wildcard address hears broadcast probes, and one on the given address sends replies from it.
 * When both bind, it starts a thread running run. That thread polls both sockets and takes only
 * the exact 17-byte probe text from a sender in the same /24 as the own address. It counts the
 * probe, sends each scripted reply back to the sender and, if floodMs is positive, keeps sending
 * generated replies until that time has passed. The destructor sets stopping, joins the thread and
 * closes both sockets.
 */
#include "tests/link/ScriptedDiscoveryPeer.h"

#include "tests/link/LinkTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV::test
{
namespace
{
using Clock = std::chrono::steady_clock;

} // namespace

ScriptedDiscoveryPeer::ScriptedDiscoveryPeer (const std::string& address, Script scriptToPlay)
    : ownAddress (address)
    , script (std::move (scriptToPlay))
{
    in_addr parsed {};
    inet_pton (AF_INET, address.c_str(), &parsed);
    ownAddressHostOrder = ntohl (parsed.s_addr);

    const auto open = [] (const std::string& bindAddress)
    {
        const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof (one));
        // Both sockets bind port 4029; the reuse options set just above let the wildcard socket
        // and the own-address socket hold the same port at once.
        auto local = socketAddress (bindAddress, 4029);

        if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local)) == 0)
            return fd;

        if (fd >= 0)
            ::close (fd);

        return -1;
    };

    // open gives -1 when a socket cannot be created or bound, which isReady reports; the thread
    // starts only when both are bound.
    wildcardFd = open ("0.0.0.0");
    ownFd = open (address);

    if (isReady())
        thread = std::thread ([this]
                              { run(); });
}

ScriptedDiscoveryPeer::~ScriptedDiscoveryPeer()
{
    // run checks this flag after each poll of at most 20 ms and inside the flood loop, so the join
    // below returns soon after.
    stopping.store (true);

    if (thread.joinable())
        thread.join();

    if (wildcardFd >= 0)
        ::close (wildcardFd);

    if (ownFd >= 0)
        ::close (ownFd);
}

std::string ScriptedDiscoveryPeer::unitReply (const std::string& serial, const std::string& deviceType)
{
    // e.g. unitReply ("VLM0000001", "VELMORC") gives SNR: "VLM0000001" TYPE: VELMORC.
    return "SNR: \"" + serial + "\" TYPE: " + deviceType;
}

void ScriptedDiscoveryPeer::run()
{
    // Kept across all probes, so every flood serial is new for the whole life of the peer.
    int floodCounter = 0;

    while (! stopping.load())
    {
        pollfd entries[2] { { wildcardFd, POLLIN, 0 }, { ownFd, POLLIN, 0 } };

        // The 20 ms timeout bounds how long a stop request waits; timeouts and poll errors just go
        // round again.
        if (::poll (entries, 2, 20) <= 0)
            continue;

        for (const auto& entry : entries)
        {
            if ((entry.revents & POLLIN) == 0)
                continue;

            char buffer[1500];
            sockaddr_in from {};
            socklen_t length = sizeof (from);
            // MSG_DONTWAIT keeps this from blocking if nothing is left to read; n is then -1 and
            // fails the length check below.
            const auto n = ::recvfrom (entry.fd, buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &length);

            if (n != 17 || std::memcmp (buffer, "Ciao Mac ist hier", 17) != 0)
                continue;

            // Only probes from this peer's own subnet reach it on a real network.
            if ((ntohl (from.sin_addr.s_addr) & 0xffffff00u) != (ownAddressHostOrder & 0xffffff00u))
                continue;

            // Counted before any reply is sent, so probesSeen includes probes whose replies were
            // lost.
            ++probes;

            // Replies always leave from ownFd, whichever socket heard the probe, so their source
            // is the own address.
            for (const auto& reply : script.replies)
                ::sendto (ownFd, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&from), sizeof (from));

            const auto floodEnd = Clock::now() + std::chrono::milliseconds (script.floodMs);

            // The flood sends below use MSG_DONTWAIT, so a full send buffer drops replies instead
            // of holding the loop past floodEnd.
            while (script.floodMs > 0 && Clock::now() < floodEnd && ! stopping.load())
            {
                char serial[16];
                // e.g. counter 42 gives F000000042, ten characters that fit the 16-byte buffer.
                std::snprintf (serial, sizeof (serial), "F%09d", floodCounter++);
                const auto reply = unitReply (serial, script.floodDeviceType);
                ::sendto (ownFd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*> (&from), sizeof (from));
            }
        }
    }
}
} // namespace ORV::test
