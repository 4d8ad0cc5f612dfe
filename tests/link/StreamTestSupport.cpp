/*
 * Network and process helpers for the stream tests, built on POSIX sockets and Linux /proc. Thread
 * counting and socket lookup scan /proc/self, so they see only this process. The sender and the
 * blocker each own one datagram socket; a failed setup leaves it at -1, which their other calls
 * tolerate. The recording listener keeps hub callbacks under one mutex, and a condition variable
 * wakes waiters on each callback, so tests can block until packets or ticks arrive. The
 * message-queue drain lets tests wait until work already posted to the message thread has run.
 */
#include "tests/link/StreamTestSupport.h"

#include "core/ParameterLayout.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/FreePort.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace ORV::test
{
namespace
{
// Gives the bound port in host byte order, or -1 when getsockname fails or the socket is not IPv4.
int boundPortOf (int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof (address);

    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0 || address.sin_family != AF_INET)
        return -1;

    return ntohs (address.sin_port);
}

sockaddr_in loopbackAddress (const std::string& text, int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    ::inet_pton (AF_INET, text.c_str(), &address.sin_addr);
    return address;
}
} // namespace

std::pair<int, int> automaticPortRange()
{
    return ORV::sim::automaticPortRange();
}

// Any non-positive result becomes -1.
int freeUdpPort()
{
    const auto port = ORV::sim::freeUdpPort();
    return port > 0 ? port : -1;
}

// Binds a wildcard socket on the port and closes it at scope end, so the answer can be outdated as
// soon as it returns.
bool portIsFree (int port)
{
    PortBlocker probe (port);
    return probe.isHolding();
}

// Linux cuts a thread's comm to 15 characters, so longer names never match. "UDP Hub :" plus a
// five-digit port is 14 and fits. Returns -1 if /proc cannot be read. A thread that exits between
// readdir and the read simply does not count.
int countThreadsNamed (const std::string& name)
{
    int count = 0;
    std::unique_ptr<DIR, int (*) (DIR*)> tasks (::opendir ("/proc/self/task"), ::closedir);

    if (tasks == nullptr)
        return -1;

    while (auto* entry = ::readdir (tasks.get()))
    {
        if (entry->d_name[0] == '.')
            continue;

        std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
        std::string threadName;

        if (std::getline (comm, threadName) && threadName == name)
            ++count;
    }

    return count;
}

// Polls every 2 ms for an exact match. A -1 count never equals a non-negative expected value, so
// it waits out the timeout.
bool threadCountBecomes (const std::string& name, int expected, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (countThreadsNamed (name) != expected)
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

// Entries that are not sockets, including this directory's own descriptor, fail getsockopt and are
// skipped. The descriptor returned stays owned by whoever opened it.
int findUdpSocketBoundTo (int port)
{
    std::unique_ptr<DIR, int (*) (DIR*)> fds (::opendir ("/proc/self/fd"), ::closedir);

    if (fds == nullptr)
        return -1;

    while (auto* entry = ::readdir (fds.get()))
    {
        if (entry->d_name[0] == '.')
            continue;

        const int fd = std::atoi (entry->d_name);
        int type = 0;
        socklen_t length = sizeof (type);

        if (::getsockopt (fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
            continue;

        if (boundPortOf (fd) == port)
            return fd;
    }

    return -1;
}

//==============================================================================
LoopbackSender::LoopbackSender (const std::string& fromAddress)
    : from (fromAddress)
{
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return;

    // A large send buffer lets the flood tests queue many datagrams without blocking.
    const int bufferBytes = 1 << 20;
    ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof (bufferBytes));

    // Port 0 lets the kernel pick the source port on the chosen address. If bind fails, fd is -1
    // and every send reports false.
    const auto address = loopbackAddress (fromAddress, 0);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        fd = -1;
    }
}

LoopbackSender::~LoopbackSender()
{
    if (fd >= 0)
        ::close (fd);
}

bool LoopbackSender::send (int port, const std::string& bytes) const
{
    // Whatever the source address, datagrams go to 127.0.0.1. Only a full-length send counts as
    // success.
    const auto target = loopbackAddress ("127.0.0.1", port);
    const auto sent = ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*> (&target), sizeof (target));
    return sent == static_cast<ssize_t> (bytes.size());
}

//==============================================================================
PortBlocker::PortBlocker (int port)
{
    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return;

    // The wildcard address holds the port on every local IPv4 address.
    const auto address = loopbackAddress ("0.0.0.0", port);

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        release();
}

PortBlocker::~PortBlocker()
{
    release();
}

// Safe to call twice: the destructor repeats it after an explicit release.
void PortBlocker::release()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

//==============================================================================
void RecordingListener::hubPacketReceived (const juce::String& senderIP, const juce::String& text)
{
    // The thread is checked before locking. sawMessageThread stays true once any callback has come
    // on the message thread.
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const std::lock_guard<std::mutex> guard (mutex);
    sawMessageThread = sawMessageThread || onMessageThread;
    received.push_back ({ senderIP.toStdString(), utf8Of (text) });
    changed.notify_all();
}

void RecordingListener::hubTick()
{
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const std::lock_guard<std::mutex> guard (mutex);
    sawMessageThread = sawMessageThread || onMessageThread;
    ++ticks;
    changed.notify_all();
}

std::vector<RecordingListener::Packet> RecordingListener::packets() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return received;
}

int RecordingListener::tickCount() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return ticks;
}

bool RecordingListener::calledOnMessageThread() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return sawMessageThread;
}

// The predicate runs with the mutex held, at the start and after each notify, so it must not call
// the locking accessors. On timeout the result is the predicate's last value.
bool RecordingListener::waitForPackets (const std::function<bool (const std::vector<Packet>&)>& predicate,
                                        int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (mutex);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
                             { return predicate (received); });
}

bool RecordingListener::waitForTicks (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (mutex);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
                             { return ticks >= count; });
}

//==============================================================================
StateOwner::StateOwner()
    : ORV::test::BareProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "VELMORC", createParameterLayout())
{
}

// Posts a marker and pumps until it runs, so messages queued before it have been delivered.
// Returns false if the marker does not run within the timeout.
bool drainMessageQueue (int timeoutMs)
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done]
                                     { done->store (true); });
    return pumpUntil ([done]
                      { return done->load(); },
                      timeoutMs);
}

// Uses the UTF-8 byte count, so the result holds exactly the encoded bytes without the terminator.
std::string utf8Of (const juce::String& text)
{
    return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace ORV::test
