/*
 * Wraps a POSIX IPv4 UDP socket for the tests. The constructor binds it, receive waits with poll
 * and then reads one datagram without blocking, and drain empties whatever is already queued. A
 * failed bind leaves fd at -1 with a message in failure, and every method then gives nothing, zero
 * or false. Deadline measures time on the steady clock, so a loop that calls receive again and
 * again shares one time limit.
 */
#include "tests/tools/UdpEndpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV::test::unit
{
namespace
{
// The steady clock is used so that a change to the wall clock cannot move a deadline.
long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

sockaddr_in addressOf (const std::string& address, int port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_port = htons (static_cast<uint16_t> (port));
    ::inet_pton (AF_INET, address.c_str(), &result.sin_addr);
    return result;
}
} // namespace

UdpEndpoint::UdpEndpoint (const std::string& address, int port, bool reuse, bool broadcast)
{
    // SOCK_CLOEXEC keeps the descriptor from passing into a child process across exec.
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;

    // Both reuse options are set before bind, so another socket can share the same address and
    // port.
    if (fd >= 0 && reuse)
    {
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof (one));
    }

    if (fd >= 0 && broadcast)
        ::setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof (one));

    const auto local = addressOf (address, port);

    // A failed socket() also lands here, and errno then comes from whichever call failed.
    if (fd < 0 || ::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        failure = "cannot bind " + address + ":" + std::to_string (port) + ": " + std::strerror (errno);

        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }
}

UdpEndpoint::~UdpEndpoint()
{
    if (fd >= 0)
        ::close (fd);
}

int UdpEndpoint::port() const
{
    sockaddr_in local {};
    socklen_t length = sizeof (local);
    // Reads back the bound port, so a socket bound with port 0 reports the port the system picked;
    // gives 0 when closed or when getsockname fails.
    return fd >= 0 && ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &length) == 0 ? ntohs (local.sin_port) : 0;
}

std::optional<Datagram> UdpEndpoint::receive (int timeoutMs)
{
    pollfd entry { fd, POLLIN, 0 };

    // poll returns 1 only when the one descriptor is readable; a timeout (0) or an error (-1) both
    // give nothing.
    if (fd < 0 || ::poll (&entry, 1, timeoutMs) != 1)
        return std::nullopt;

    // 65536 bytes holds any UDP payload, so recvfrom never cuts a datagram short.
    char buffer[65536];
    sockaddr_in sender {};
    socklen_t length = sizeof (sender);
    // MSG_DONTWAIT makes the read give nothing instead of blocking if the datagram is gone after
    // poll.
    const auto received = ::recvfrom (fd, buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&sender), &length);

    if (received < 0)
        return std::nullopt;

    char text[INET_ADDRSTRLEN] {};
    ::inet_ntop (AF_INET, &sender.sin_addr, text, sizeof (text));
    return Datagram { std::string (buffer, static_cast<size_t> (received)), text, ntohs (sender.sin_port) };
}

void UdpEndpoint::drain()
{
    char buffer[65536];

    // The loop runs until recv fails, which with MSG_DONTWAIT happens once the queue is empty; a
    // closed socket skips the loop.
    while (fd >= 0 && ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT) >= 0)
    {
    }
}

bool UdpEndpoint::sendTo (const std::string& address, int port, const std::string& text)
{
    const auto remote = addressOf (address, port);
    // Gives true only if the whole text went out as one datagram.
    return fd >= 0
           && ::sendto (fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*> (&remote), sizeof (remote))
                  == static_cast<ssize_t> (text.size());
}

Deadline::Deadline (int timeoutMs)
    : endMs (steadyMs() + timeoutMs)
{
}

int Deadline::remainingMs() const
{
    const auto left = endMs - steadyMs();
    // Clamped at 0, so passed() can test for exactly 0 and poll never gets a negative timeout,
    // which would wait forever.
    return left > 0 ? static_cast<int> (left) : 0;
}
} // namespace ORV::test::unit
