#pragma once

// A unit's announcements as units send them: a datagram to port 50004 at the broadcast address of
// the unit's /24 subnet, every 250 ms, so that every listener on the port hears it.

#include <atomic>
#include <string>
#include <thread>

namespace ORV::test
{
/** Announces one address from its own thread until destroyed. */
class UnitAnnouncer
{
public:
    /** [any] Starts announcing from the address (one of the test subnets' addresses). */
    explicit UnitAnnouncer (const std::string& unitAddress, int periodMs = 250);
    ~UnitAnnouncer();

    /** [any] Whether the socket could be bound to the address. */
    bool isReady() const { return fd >= 0; }

    /** [any] Announcements sent so far. */
    int sent() const { return count.load(); }

private:
    void run (int periodMs, const std::string& broadcastAddress);

    int fd = -1;
    std::atomic<bool> stopping { false };
    std::atomic<int> count { 0 };
    std::thread thread;

    UnitAnnouncer (const UnitAnnouncer&) = delete;
    UnitAnnouncer& operator= (const UnitAnnouncer&) = delete;
};
} // namespace ORV::test
