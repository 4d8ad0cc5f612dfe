/*
 * Runs a TCP server for the HTTP client tests that plays a Script on each accepted connection. The
 * constructor binds and listens, then starts acceptLoop. acceptLoop polls the listening socket
 * every 20 ms, counts each accepted connection and hands it to a new worker thread running serve.
 * serve copies the script current at that moment, reads the request head for up to a second,
 * records it under the mutex, then acts by mode until the client closes or stopping is set. The
 * atomic stopping flag ends every loop; the destructor sets it and joins the acceptor first,
 * because the acceptor is the only thread that adds workers.
 */
#include "tests/link/ScriptedHttpPeer.h"

#include "tests/link/LinkTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// True only when poll reports an event within ms; a timeout and a poll error both give false.
bool waitReadable (int fd, int ms)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, ms) > 0;
}

// Sends every byte on a nonblocking socket and waits up to 20 ms for room whenever the buffer is
// full. Returns false on any other send error, or whenever stopping is set at the end, even if all
// bytes went out.
bool sendSome (int fd, const char* data, size_t size, const std::atomic<bool>& stopping)
{
    size_t sent = 0;

    while (sent < size && ! stopping.load())
    {
        const auto n = ::send (fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
        {
            sent += static_cast<size_t> (n);
            continue;
        }

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, 20);
            continue;
        }

        return false;
    }

    return ! stopping.load();
}

/** True once the client has closed its side (or the connection broke). */
bool peerClosed (int fd)
{
    char scratch[512];
    const auto n = ::recv (fd, scratch, sizeof (scratch), MSG_DONTWAIT);
    // A zero read means the client closed in order; EAGAIN, EWOULDBLOCK and EINTR only mean
    // nothing is waiting. Bytes that are read are discarded.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}
} // namespace

ScriptedHttpPeer::ScriptedHttpPeer (const std::string& address, int port, Script scriptToPlay)
    : script (std::move (scriptToPlay))
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
    auto local = socketAddress (address, port);

    // On failure listenFd ends as -1, which isListening reports, and no thread is started.
    if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&local), sizeof (local)) != 0
        || ::listen (listenFd, 64) != 0)
    {
        if (listenFd >= 0)
            ::close (listenFd);

        listenFd = -1;
        return;
    }

    // With port 0 the kernel picks a free port; getsockname reads it back for port().
    socklen_t length = sizeof (local);
    ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&local), &length);
    boundPort = ntohs (local.sin_port);
    acceptor = std::thread ([this]
                            { acceptLoop(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    stopping.store (true);

    if (acceptor.joinable())
        acceptor.join();

    // Each worker checks stopping in its loops, so these joins end once its current wait ends.
    for (auto& worker : workers)
        worker.join();

    if (listenFd >= 0)
        ::close (listenFd);
}

void ScriptedHttpPeer::setScript (Script newScript)
{
    // Only connections served after this see the new script; a worker already running keeps the
    // copy it took.
    const std::lock_guard<std::mutex> guard (lock);
    script = std::move (newScript);
}

ScriptedHttpPeer::Script ScriptedHttpPeer::currentScript() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return script;
}

std::vector<std::string> ScriptedHttpPeer::requests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return heads;
}

bool ScriptedHttpPeer::waitForConnections (int count, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // Checked every 2 ms; connections counts accepts, not finished serves.
    while (connections.load() < count)
    {
        if (Clock::now() >= deadline)
            return false;

        sleepMs (2);
    }

    return true;
}

void ScriptedHttpPeer::acceptLoop()
{
    while (! stopping.load())
    {
        if (! waitReadable (listenFd, 20))
            continue;

        // Accepted sockets are nonblocking, which sendSome and peerClosed rely on.
        const auto fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

        if (fd < 0)
            continue;

        ++connections;
        // workers is changed only here and read only in the destructor after this thread is
        // joined, so it takes no lock.
        workers.emplace_back ([this, fd]
                              { serve (fd); });
    }
}

void ScriptedHttpPeer::serve (int fd)
{
    // One copy per connection, so a setScript during this connection does not change what it
    // plays.
    const auto s = currentScript();

    // Read the request head (as far as it comes within a second).
    std::string head;
    const auto readDeadline = Clock::now() + std::chrono::seconds (1);

    // Stops at the blank line ending the head, after a second, on stop, or when recv returns zero
    // or an error; the head may be partial or hold body bytes that came with it.
    while (head.find ("\r\n\r\n") == std::string::npos && Clock::now() < readDeadline && ! stopping.load())
    {
        if (! waitReadable (fd, 20))
            continue;

        char buffer[1024];
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n <= 0)
            break;

        head.append (buffer, static_cast<size_t> (n));
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        // Pushed even when empty, so requests() has one entry per connection that got this far, in
        // the order they got here.
        heads.push_back (head);
    }

    switch (s.mode)
    {
        case Mode::answerAndClose:
            // The shutdown below ends the sending side after the answer while the socket stays
            // open until the close at the end.
            sendSome (fd, s.answer.data(), s.answer.size(), stopping);
            ::shutdown (fd, SHUT_WR);
            break;

        case Mode::answerAndStayOpen:
            sendSome (fd, s.answer.data(), s.answer.size(), stopping);
            while (! stopping.load() && ! peerClosed (fd))
                sleepMs (10);
            break;

        case Mode::trickle:
            // i wraps to 0 after the last byte, e.g. answer "ab" sends a, b, a, b and so on; an
            // empty answer skips the loop.
            for (size_t i = 0; ! stopping.load() && ! s.answer.empty(); i = (i + 1) % s.answer.size())
            {
                if (peerClosed (fd) || ! sendSome (fd, s.answer.data() + i, 1, stopping))
                    break;

                sleepMs (s.trickleIntervalMs);
            }
            break;

        case Mode::flood:
            // Ends only on stop or a failed send, such as an error once the client has gone.
            while (! stopping.load() && ! s.answer.empty())
                if (! sendSome (fd, s.answer.data(), s.answer.size(), stopping))
                    break;
            break;

        case Mode::acceptSilently:
            while (! stopping.load() && ! peerClosed (fd))
                sleepMs (10);
            break;
    }

    ::close (fd);
}

} // namespace ORV::test
