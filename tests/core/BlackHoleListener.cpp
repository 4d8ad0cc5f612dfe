/*
 * Opens a TCP listener with backlog 0 on the given IPv4 address, at a port the kernel picks. It
 * then fills the listener's accept queue with one blocking connection of its own, and the
 * destructor closes both sockets.
 */
#include "tests/core/BlackHoleListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV::test
{
BlackHoleListener::BlackHoleListener (const std::string& a)
    : address (a)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;

    // Text that is not a dotted IPv4 address returns here with port still 0, so isOpen() is false.
    if (inet_pton (AF_INET, address.c_str(), &local.sin_addr) != 1)
        return;

    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listener < 0
        || ::bind (listener, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0
        || ::listen (listener, 0) != 0)
        return;

    socklen_t length = sizeof (local);

    if (::getsockname (listener, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return;

    // The one connection the queue holds: blocking, so it is complete before the port is used.
    filler = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (filler < 0 || ::connect (filler, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
        return;

    // Assigned only after every earlier step succeeded, so isOpen() is true only when the whole
    // setup worked.
    port = ntohs (local.sin_port);
}

BlackHoleListener::~BlackHoleListener()
{
    if (filler >= 0)
        ::close (filler);

    if (listener >= 0)
        ::close (listener);
}
} // namespace ORV::test
