/*
 * Wraps POSIX IPv4 socket descriptors in a move-only owner and opens the bound UDP sockets and
 * listening TCP sockets the simulated unit uses, reporting failures as text built from errno. On
 * any failure the open functions return a closed Socket, and the local that held the half-set-up
 * descriptor closes it as it goes out of scope, so no descriptor is kept open.
 */
#include "tools/simunit/Socket.h"

#include "tools/simunit/Ipv4.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV::sim::detail
{
namespace
{
// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
std::string describe (const char* what, in_addr address, int port)
{
    return std::string (what) + " " + formatIPv4 (address) + ":" + std::to_string (port) + ": "
           + std::strerror (errno);
}

// The setsockopt result is ignored; the bind that follows succeeds or fails on its own either way.
void setFlag (int fd, int level, int option)
{
    const int one = 1;
    ::setsockopt (fd, level, option, &one, sizeof (one));
}
} // namespace

Socket::Socket (int d) noexcept
    : descriptor (d)
{
}

Socket::~Socket() { close(); }

Socket::Socket (Socket&& other) noexcept
    : descriptor (other.descriptor)
{
    // Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor now
    // owned here.
    other.descriptor = -1;
}

Socket& Socket::operator= (Socket&& other) noexcept
{
    // A self-move would otherwise close the descriptor and then keep its now-closed number.
    if (this != &other)
    {
        close();
        descriptor = other.descriptor;
        other.descriptor = -1;
    }

    return *this;
}

void Socket::close() noexcept
{
    if (descriptor >= 0)
        ::close (descriptor);

    // Resetting to -1 makes close idempotent, so the destructor after an explicit close does
    // nothing.
    descriptor = -1;
}

int Socket::localPort() const noexcept
{
    sockaddr_in local {};
    socklen_t length = sizeof (local);

    if (descriptor < 0 || ::getsockname (descriptor, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return 0;

    // After a bind to port 0 this yields the port the kernel picked; sin_port is stored in network
    // byte order.
    return ntohs (local.sin_port);
}

Socket Socket::openUdp (in_addr address, int port, bool reuse, std::string& error)
{
    Socket socket (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));

    if (! socket.isOpen())
    {
        error = describe ("cannot create a UDP socket for", address, port);
        return {};
    }

    if (reuse)
    {
        setFlag (socket.fd(), SOL_SOCKET, SO_REUSEADDR);
        // Both flags are set before bind because they only affect the bind that follows.
        setFlag (socket.fd(), SOL_SOCKET, SO_REUSEPORT);
    }

    const auto local = makeSocketAddress (address, port);

    if (::bind (socket.fd(), reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        error = describe ("cannot bind UDP", address, port);
        return {};
    }

    return socket;
}

Socket Socket::openTcpListener (in_addr address, int port, std::string& error)
{
    Socket socket (::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));

    if (! socket.isOpen())
    {
        error = describe ("cannot create a TCP socket for", address, port);
        return {};
    }

    // Lets a unit re-open its port at once after a refuse fault or a restart.
    setFlag (socket.fd(), SOL_SOCKET, SO_REUSEADDR);

    const auto local = makeSocketAddress (address, port);

    if (::bind (socket.fd(), reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        error = describe ("cannot bind TCP", address, port);
        return {};
    }

    if (::listen (socket.fd(), 64) != 0)
    {
        error = describe ("cannot listen on", address, port);
        return {};
    }

    return socket;
}

int Socket::waitReadable (int d, int timeoutMs) noexcept
{
    pollfd entry { d, POLLIN, 0 };
    const auto result = ::poll (&entry, 1, timeoutMs);

    if (result < 0)
        return errno == EINTR ? 0 : -1;

    if (result == 0)
        return 0;

    // POLLERR and POLLHUP count as readable so that the caller's next read reports the error or
    // the end; any other event, such as POLLNVAL, gives -1.
    return (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : -1;
}
} // namespace ORV::sim::detail
