#pragma once

// A file descriptor of an IPv4 socket that closes itself, and the few ways the simulated unit opens
// one.

#include <netinet/in.h>

#include <string>

namespace ORV::sim::detail
{
/** Owns one socket descriptor; closes it when destroyed. Moving hands the descriptor on.

    Threading: a Socket is used by one thread at a time; the descriptor itself may be read and
    written by different threads as the C library allows. */
class Socket
{
public:
    Socket() = default;
    explicit Socket (int descriptor) noexcept;
    ~Socket();

    Socket (Socket&& other) noexcept;
    Socket& operator= (Socket&& other) noexcept;

    /** [any] The descriptor, or -1. */
    int fd() const noexcept { return descriptor; }
    /** [any] Whether a descriptor is held. */
    bool isOpen() const noexcept { return descriptor >= 0; }
    /** [any] Closes the descriptor now. */
    void close() noexcept;

    /** [any] The local port the socket is bound to, or 0. */
    int localPort() const noexcept;

    /** [any] Opens a UDP socket bound to address:port (port 0: any free port). With reuse, sets
        SO_REUSEADDR and SO_REUSEPORT first. On failure returns a closed socket and fills error. */
    static Socket openUdp (in_addr address, int port, bool reuse, std::string& error);

    /** [any] Opens a non-blocking TCP socket listening on address:port (SO_REUSEADDR set). On
        failure returns a closed socket and fills error. */
    static Socket openTcpListener (in_addr address, int port, std::string& error);

    /** [any] Waits up to timeoutMs for the descriptor to become readable: 1 readable, 0 not yet,
        -1 error. An interrupted wait counts as "not yet". */
    static int waitReadable (int descriptor, int timeoutMs) noexcept;

private:
    int descriptor = -1;

    Socket (const Socket&) = delete;
    Socket& operator= (const Socket&) = delete;
};
} // namespace ORV::sim::detail
