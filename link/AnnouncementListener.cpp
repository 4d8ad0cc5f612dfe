/*
 * Collects the IPv4 addresses of hosts that send UDP datagrams to the announcement port within a
 * time limit. listen opens a socket and binds it on every local address. It then alternates a
 * stop-aware poll that runs up to the deadline with bounded bursts of non-blocking reads. Each
 * usable sender is kept once in a set, and its text is added to the result in the order it was
 * first heard.
 */
#include "link/AnnouncementListener.h"

#include "link/Ipv4Address.h"
#include "link/PosixSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <set>

namespace ORV
{
namespace
{
/** Datagrams read per wake-up before the deadline and the stop check are looked at again. */
constexpr int maxReadsPerWake = 64;

bool bindAnyAddress (const detail::PosixSocket& socket, int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_ANY);

    // Binding to INADDR_ANY receives datagrams on every interface, broadcasts included. Without
    // port reuse, this fails when another socket already holds the port.
    return ::bind (socket.fd(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}
} // namespace

juce::StringArray AnnouncementListener::listen (int milliseconds, const std::function<bool()>& shouldStop)
{
    using Clock = detail::PosixSocket::Clock;

    juce::StringArray senders;
    auto socket = detail::PosixSocket::openUdp();

    if (! socket.isOpen())
        return senders;

    // Failures are ignored: without reuse the bind below may still succeed when nobody else listens.
    socket.setOption (SOL_SOCKET, SO_REUSEADDR, 1);
    socket.setOption (SOL_SOCKET, SO_REUSEPORT, 1);

    if (! bindAnyAddress (socket, announcementPort))
        return senders;

    // A negative or zero time puts the deadline at now, so the loop does not run and nothing is
    // heard.
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, milliseconds));
    std::set<std::uint32_t> heard;
    std::array<char, maxDatagramBytes> buffer {};

    while (Clock::now() < deadline)
    {
        // Only ready goes on to read; a timeout, a stop request or a poll failure ends the
        // listening with what was heard so far.
        if (socket.waitFor (POLLIN, deadline, shouldStop) != detail::PosixSocket::WaitResult::ready)
            break;

        for (int reads = 0; reads < maxReadsPerWake; ++reads)
        {
            sockaddr_in from {};
            socklen_t fromLength = sizeof (from);
            // MSG_DONTWAIT returns at once when the queue is empty. A datagram longer than the
            // buffer is truncated and the rest discarded.
            const auto received = ::recvfrom (socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &fromLength);

            // A negative result, usually because the queue is drained, ends the burst and goes
            // back to waiting.
            if (received < 0)
                break;

            if (received == 0 || fromLength < static_cast<socklen_t> (sizeof (from)) || from.sin_family != AF_INET)
                continue;

            const auto sender = Ipv4Address::fromSocketAddress (from);

            // The cap is checked before the insert, so once maxSenders are kept, every further
            // datagram is read and dropped, including those from known senders.
            if (! sender.isUsableUnitAddress() || heard.size() >= static_cast<size_t> (maxSenders))
                continue;

            // The set keeps the address's numeric value, so a sender that announces repeatedly is
            // added only once.
            if (heard.insert (sender.hostOrder()).second)
                senders.add (sender.toString());
        }
    }

    return senders;
}
} // namespace ORV
