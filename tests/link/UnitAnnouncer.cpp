/*
 * Broadcasts a unit's announcement from a socket bound to the unit's address. The constructor
 * binds the socket and starts run() on its own thread. The destructor raises stopping, joins the
 * thread, then closes the socket.
 */
#include "tests/link/UnitAnnouncer.h"

#include "tests/link/LinkTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace ORV::test
{
UnitAnnouncer::UnitAnnouncer (const std::string& unitAddress, int periodMs)
{
    fd = ::socket (AF_INET, SOCK_DGRAM, 0);

    if (fd < 0)
        return;

    const int on = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof (on));
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    const auto local = socketAddress (unitAddress, 0);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        ::close (fd);
        fd = -1;
        return;
    }

    const auto broadcastAddress = unitAddress.substr (0, unitAddress.rfind ('.')) + ".255";
    thread = std::thread ([this, periodMs, broadcastAddress]
                          { run (periodMs, broadcastAddress); });
}

UnitAnnouncer::~UnitAnnouncer()
{
    // Raised before the join so that run() leaves its loop; the socket is closed only after the
    // join.
    stopping.store (true);

    if (thread.joinable())
        thread.join();

    if (fd >= 0)
        ::close (fd);
}

void UnitAnnouncer::run (int periodMs, const std::string& broadcastAddress)
{
    const auto target = socketAddress (broadcastAddress, 50004);
    const std::string text = "VELMORC";

    while (! stopping.load())
    {
        if (::sendto (fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*> (&target), sizeof (target)) > 0)
            ++count;

        // Sleeps in 10 ms slices (25 of them for 250 ms), so the destructor's join waits at most
        // about one slice.
        for (int waited = 0; waited < periodMs && ! stopping.load(); waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
} // namespace ORV::test
