#pragma once

// A UDP socket for the tests that play the plug-in's side of the unit's datagrams.

#include <optional>
#include <string>

namespace ORV::test::unit
{
/** One received datagram. */
struct Datagram
{
    std::string text;
    std::string sender;
    int senderPort = 0;
};

/** A bound UDP socket that receives with a deadline and sends. */
class UdpEndpoint
{
public:
    /** Binds address:port (port 0: any free one); reuse sets SO_REUSEADDR and SO_REUSEPORT,
        broadcast sets SO_BROADCAST. Check isOpen(). */
    UdpEndpoint (const std::string& address, int port, bool reuse = false, bool broadcast = false);
    ~UdpEndpoint();

    bool isOpen() const { return fd >= 0; }
    /** Why the socket could not be bound. */
    const std::string& error() const { return failure; }
    int port() const;

    /** The next datagram, waiting at most timeoutMs; nothing when none came. */
    std::optional<Datagram> receive (int timeoutMs);

    /** The first datagram within timeoutMs that satisfies the predicate; others are dropped. */
    template <typename Predicate>
    std::optional<Datagram> receiveMatching (int timeoutMs, Predicate&& predicate);

    /** Drops every datagram that has already arrived. */
    void drain();

    bool sendTo (const std::string& address, int port, const std::string& text);

private:
    int fd = -1;
    std::string failure;

    UdpEndpoint (const UdpEndpoint&) = delete;
    UdpEndpoint& operator= (const UdpEndpoint&) = delete;
};

/** Milliseconds left until a deadline set timeoutMs from now; for loops that receive repeatedly. */
class Deadline
{
public:
    explicit Deadline (int timeoutMs);
    int remainingMs() const;
    bool passed() const { return remainingMs() == 0; }

private:
    long long endMs;
};

template <typename Predicate>
std::optional<Datagram> UdpEndpoint::receiveMatching (int timeoutMs, Predicate&& predicate)
{
    const Deadline deadline (timeoutMs);

    while (! deadline.passed())
        if (auto datagram = receive (deadline.remainingMs()); datagram && predicate (*datagram))
            return datagram;

    return std::nullopt;
}
} // namespace ORV::test::unit
