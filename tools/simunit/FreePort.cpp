/*
 * Picks a UDP port for later use by walking the ports from 10000 to 65535, starting from a
 * process-wide rotating counter, and probing each candidate with a throwaway bind. It skips any
 * port inside the system's automatic-bind range, which automaticPortRange reads once per call.
 * Because the counter is a shared atomic, successive calls from any thread start at different
 * ports.
 */
#include "tools/simunit/FreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace ORV::sim
{
namespace
{
bool nothingHolds (int port)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_ANY);

    // Without address reuse the bind fails while any socket holds the port on any address.
    const bool free = ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (fd);
    return free;
}
} // namespace

std::pair<int, int> automaticPortRange()
{
    std::ifstream file ("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;

    // A missing file, unreadable text, a reversed pair or a port above 65535 falls back to the
    // fixed range below.
    if (file >> low >> high && low > 0 && low <= high && high <= 65535)
        return { low, high };

    return { 32768, 60999 };
}

int freeUdpPort()
{
    // Above the ports of the unit's own protocol (80, 4028, 4029, 8080).
    constexpr int first = 10000;
    constexpr int count = 65536 - first;
    static std::atomic<unsigned> next { static_cast<unsigned> (::getpid()) * 7919u };

    const auto range = automaticPortRange();

    for (int attempt = 0; attempt < count; ++attempt)
    {
        // count is 55536, so the modulo keeps ports within 10000..65535; for example, next = 55537
        // gives 10000 + 1 = 10001.
        const int port = first + static_cast<int> (next++ % static_cast<unsigned> (count));

        if ((port < range.first || port > range.second) && nothingHolds (port))
            return port;
    }

    // Reached only when every candidate tried was inside the automatic range or already held.
    return 0;
}
} // namespace ORV::sim
