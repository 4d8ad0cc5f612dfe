#include "link/UdpStreamHub.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV
{
namespace
{
enum class WaitResult
{
    stopRequested,
    timedOut,
    readable,
    socketError
};

/** Opens an IPv4 UDP socket bound to the port on every local address, with address reuse so that
    other programs (and the other plug-in formats) can share the port. Returns -1 on failure; an
    out-of-range port fails without a system call. */
int openBoundSocket (int port)
{
    if (port < 0 || port > 65535)
        return -1;

    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return -1;

    const int one = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_ANY);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

void closeSocket (int& fd)
{
    if (fd >= 0)
    {
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
        fd = -1;
    }
}

/** Waits with poll() (never select(): the host may hold more than FD_SETSIZE descriptors) for the
    socket to become readable or the wake descriptor to be signalled. A negative socket is not
    watched, so the call is then a cancellable pause. */
WaitResult waitForSocket (int socketFd, int wakeFd, int timeoutMs)
{
    pollfd fds[2] {};
    fds[0].fd = socketFd;
    fds[0].events = POLLIN;
    fds[1].fd = wakeFd;
    fds[1].events = POLLIN;

    int result = 0;

    for (;;)
    {
        result = ::poll (fds, 2, timeoutMs);

        if (result >= 0 || errno != EINTR)
            break;
    }

    if (wakeFd >= 0 && fds[1].revents != 0)
        return WaitResult::stopRequested;

    if (result < 0)
        return socketFd >= 0 ? WaitResult::socketError : WaitResult::timedOut;

    if (socketFd < 0 || result == 0)
        return WaitResult::timedOut;

    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return WaitResult::socketError;

    return (fds[0].revents & POLLIN) != 0 ? WaitResult::readable : WaitResult::timedOut;
}
} // namespace

//==============================================================================
/** The socket and receive thread of one port. The socket is owned by the thread alone: it is
    opened, read and closed there, so no other thread can close a descriptor the thread is still
    waiting on. A stop request wakes the thread through an event descriptor that every wait
    watches, so the thread ends within one short wait. */
class UdpStreamHub::PortWorker : private juce::Thread
{
public:
    explicit PortWorker (int portToUse)
        : juce::Thread ("UDP Hub :" + juce::String (portToUse))
        , port (portToUse)
        , wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        startThread();
    }

    ~PortWorker() override
    {
        signalThreadShouldExit();

        if (wakeFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        }

        // Every wait of the thread watches the wake descriptor (or lasts at most bindRetryMs when
        // it could not be made), so this join is short. The thread is never killed: a killed
        // thread could still be inside a listener callback.
        waitForThreadToExit (-1);

        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    /** [any] Appends the listener unless it is already held. */
    void add (UdpStreamHub::Listener* listener)
    {
        const juce::ScopedLock sl (listeners.getLock());
        listeners.addIfNotAlreadyThere (listener);
    }

    /** [any] Removes the listener; returns how many remain. Once this returns, no callback of
        this worker reaches the listener. */
    int remove (UdpStreamHub::Listener* listener)
    {
        const juce::ScopedLock sl (listeners.getLock());
        listeners.removeFirstMatchingValue (listener);
        return listeners.size();
    }

private:
    void run() override
    {
        juce::HeapBlock<char> buffer (static_cast<size_t> (maxDatagramBytes) + 1, true);
        int fd = openBoundSocket (port);
        auto lastBindAttempt = juce::Time::getMillisecondCounter();

        while (! threadShouldExit())
        {
            if (fd < 0)
            {
                // The port cannot be bound (another socket holds it without address reuse, or a
                // re-open after a socket error failed): keep ticking, so that the listeners'
                // heartbeats see the silence, and try the bind again every bindRetryMs.
                if (pause (tickIntervalMs))
                    break;

                const auto now = juce::Time::getMillisecondCounter();

                if (now - lastBindAttempt >= static_cast<juce::uint32> (bindRetryMs))
                {
                    lastBindAttempt = now;
                    fd = openBoundSocket (port);
                }

                tick();
                continue;
            }

            const auto result = waitForSocket (fd, wakeFd, tickIntervalMs);

            if (result == WaitResult::stopRequested || threadShouldExit())
                break;

            if (result == WaitResult::socketError)
            {
                closeSocket (fd);

                if (pause (reopenDelayMs))
                    break;

                fd = openBoundSocket (port);
                lastBindAttempt = juce::Time::getMillisecondCounter();

                if (fd < 0 && pause (bindRetryMs))
                    break;

                continue;
            }

            if (result == WaitResult::readable)
                receiveOne (fd, buffer);

            tick();
        }

        closeSocket (fd);
    }

    /** Waits without a socket; returns true when the thread is asked to stop. */
    bool pause (int milliseconds)
    {
        return waitForSocket (-1, wakeFd, milliseconds) == WaitResult::stopRequested || threadShouldExit();
    }

    void receiveOne (int fd, char* buffer)
    {
        sockaddr_in from {};
        socklen_t fromLength = sizeof (from);

        const auto received = ::recvfrom (fd, buffer, static_cast<size_t> (maxDatagramBytes), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &fromLength);

        if (received <= 0 || threadShouldExit() || from.sin_family != AF_INET)
            return;

        buffer[received] = 0;

        char addressText[INET_ADDRSTRLEN] {};

        if (::inet_ntop (AF_INET, &from.sin_addr, addressText, sizeof (addressText)) == nullptr)
            return;

        const juce::String sender (addressText);
        const auto text = textFromDatagram (buffer, static_cast<size_t> (received));

        const juce::ScopedLock sl (listeners.getLock());

        for (auto* listener : listeners)
            listener->hubPacketReceived (sender, text);
    }

    void tick()
    {
        const juce::ScopedLock sl (listeners.getLock());

        for (auto* listener : listeners)
            listener->hubTick();
    }

    const int port;
    const int wakeFd;
    // Named in full: inside this class a bare Listener would be the thread's own listener type.
    juce::Array<UdpStreamHub::Listener*, juce::CriticalSection> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortWorker)
};

//==============================================================================
UdpStreamHub::UdpStreamHub() = default;

UdpStreamHub::~UdpStreamHub()
{
    const juce::ScopedLock sl (lock);
    workers.clear();
}

void UdpStreamHub::addListener (int port, Listener* listener)
{
    if (listener == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    auto& worker = workers[port];

    if (worker == nullptr)
        worker = std::make_unique<PortWorker> (port);

    worker->add (listener);
}

void UdpStreamHub::removeListener (int port, Listener* listener)
{
    const juce::ScopedLock sl (lock);
    const auto found = workers.find (port);

    if (found == workers.end() || found->second == nullptr)
        return;

    if (found->second->remove (listener) == 0)
        workers.erase (found);
}

juce::String UdpStreamHub::textFromDatagram (const char* bytes, size_t numBytes)
{
    if (bytes == nullptr || numBytes == 0)
        return {};

    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, numBytes));
    const auto length = zero != nullptr ? static_cast<size_t> (zero - bytes) : numBytes;

    if (length == 0)
        return {};

    const auto* data = reinterpret_cast<const unsigned char*> (bytes);
    size_t highBytes = 0;

    for (size_t i = 0; i < length; ++i)
        highBytes += data[i] >> 7;

    if (highBytes == 0)
        return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + length));

    // Each byte from 0x80 up is the Latin-1 character of that code, two bytes in UTF-8.
    std::string utf8;
    utf8.reserve (length + highBytes);

    for (size_t i = 0; i < length; ++i)
    {
        const auto byte = data[i];

        if (byte < 0x80)
        {
            utf8.push_back (static_cast<char> (byte));
        }
        else
        {
            utf8.push_back (static_cast<char> (0xC0 | (byte >> 6)));
            utf8.push_back (static_cast<char> (0x80 | (byte & 0x3F)));
        }
    }

    return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
}
} // namespace ORV
