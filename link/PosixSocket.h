#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>

namespace ORV::detail
{
/** Owns one POSIX socket descriptor of the device link and closes it when it goes.

    Every wait on the socket is a poll() in short slices up to an absolute deadline on the steady
    clock, so that it is bounded whatever the peer does, unaffected by wall-clock changes, and
    abandoned within one slice when the caller's stop check says so. Sockets are opened
    non-blocking; reads and writes never block. */
class PosixSocket
{
public:
    using Clock = std::chrono::steady_clock;

    /** How a wait ended. */
    enum class WaitResult
    {
        ready, // the socket reported the requested events (or an error or hang-up)
        timedOut, // the deadline passed
        failed, // poll() failed or the socket is not open
        cancelled // the stop check asked to give up
    };

    /** Longest single poll() of a wait: the latency of a stop request. */
    static constexpr int sliceMs = 20;

    PosixSocket() = default;

    /** [any] Closes the descriptor. */
    ~PosixSocket();

    PosixSocket (PosixSocket&& other) noexcept;
    PosixSocket& operator= (PosixSocket&& other) noexcept;

    /** [any] A non-blocking IPv4 TCP socket; not open when the system refuses one. */
    static PosixSocket openTcp();

    /** [any] A non-blocking IPv4 UDP socket; not open when the system refuses one. */
    static PosixSocket openUdp();

    /** [any] */
    bool isOpen() const noexcept { return handle >= 0; }

    /** [any] The descriptor, for the socket calls of the owner. */
    int fd() const noexcept { return handle; }

    /** [any] Sets an integer socket option; returns whether it was taken. */
    bool setOption (int level, int option, int value) noexcept;

    /** [any] Closes the descriptor now. */
    void close() noexcept;

    /** [any] Waits until poll() reports one of the events (POLLIN, POLLOUT), until the deadline
        or until shouldStop returns true (checked before every slice). */
    WaitResult waitFor (short events, Clock::time_point deadline, const std::function<bool()>& shouldStop) const;

private:
    explicit PosixSocket (int descriptor) noexcept
        : handle (descriptor)
    {
    }

    int handle = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PosixSocket)
};

/** [any] True when the code runs for a thread-pool job that has been asked to stop, or on a
    framework thread that has been asked to exit. Long operations of the device link check it
    between their steps and in every socket wait, so that the owner of the pool can drain it
    quickly instead of letting the framework kill a thread that overran its wait. */
bool currentWorkShouldStop();
} // namespace ORV::detail
