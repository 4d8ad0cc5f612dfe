/*
 * Wraps one socket descriptor. The factories open non-blocking, close-on-exec IPv4 sockets, and a
 * move hands the descriptor over so that exactly one object closes it. waitFor polls in slices of
 * at most sliceMs until an absolute steady-clock deadline, checking the stop callback before each
 * slice. currentWorkShouldStop gives the long link operations a stop check tied to the calling
 * thread.
 */
#include "link/PosixSocket.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ORV::detail
{
PosixSocket::~PosixSocket()
{
    close();
}

PosixSocket::PosixSocket (PosixSocket&& other) noexcept
    : handle (other.handle)
{
    // The source is left at -1, so its destructor and close() do nothing and the descriptor is
    // closed only once.
    other.handle = -1;
}

PosixSocket& PosixSocket::operator= (PosixSocket&& other) noexcept
{
    // A self-move would otherwise close the descriptor and then keep the closed value.
    if (this != &other)
    {
        close();
        handle = other.handle;
        other.handle = -1;
    }

    return *this;
}

PosixSocket PosixSocket::openTcp()
{
    // A refusal returns -1, which the private constructor keeps, so isOpen() is false.
    return PosixSocket (::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

PosixSocket PosixSocket::openUdp()
{
    return PosixSocket (::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

bool PosixSocket::setOption (int level, int option, int value) noexcept
{
    return isOpen() && ::setsockopt (handle, level, option, &value, sizeof (value)) == 0;
}

void PosixSocket::close() noexcept
{
    if (handle >= 0)
    {
        ::close (handle);
        handle = -1;
    }
}

PosixSocket::WaitResult PosixSocket::waitFor (short events, Clock::time_point deadline, const std::function<bool()>& shouldStop) const
{
    if (! isOpen())
        return WaitResult::failed;

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return WaitResult::cancelled;

        const auto now = Clock::now();

        if (now >= deadline)
            return WaitResult::timedOut;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count();
        // With 65 ms left the poll lasts 20 ms. A remainder under 1 ms truncates to 0 and is
        // raised to 1, so the loop never spins with a zero timeout while the deadline is still
        // ahead.
        const auto slice = static_cast<int> (std::clamp<long long> (left, 1, sliceMs));

        pollfd entry {};
        entry.fd = handle;
        entry.events = events;

        const auto result = ::poll (&entry, 1, slice);

        if (result > 0)
        {
            // POLLNVAL means the kernel has no such open descriptor. POLLERR or POLLHUP count as
            // ready, as the header's ready value states.
            if ((entry.revents & POLLNVAL) != 0)
                return WaitResult::failed;

            return WaitResult::ready;
        }

        // A result of 0 means the slice ran out, and EINTR means a signal arrived. Both go round
        // the loop again to the stop and deadline checks.
        if (result < 0 && errno != EINTR)
            return WaitResult::failed;
    }
}

bool currentWorkShouldStop()
{
    // A pool job's stop flag is checked first. Outside a pool job there is no current job, so only
    // the thread's exit flag counts.
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        if (job->shouldExit())
            return true;

    return juce::Thread::currentThreadShouldExit();
}
} // namespace ORV::detail
