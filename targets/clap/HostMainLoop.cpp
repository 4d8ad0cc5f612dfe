#include "targets/clap/HostMainLoop.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace juce
{
// Defined by the framework's Linux message loop: dispatches the callbacks of every ready
// descriptor once; with true, returns false at once when none is ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace ORV::Clap
{
namespace
{
constexpr int maxDispatchRounds = 64;
constexpr int watcherPollMs = 50;
constexpr auto watcherServiceWait = std::chrono::milliseconds (50);

std::vector<int> frameworkDescriptors()
{
    return juce::LinuxEventLoopInternal::getRegisteredFds();
}
} // namespace

/** Hears from the framework when it adds or removes a descriptor. */
class HostMainLoop::DescriptorListener : public juce::LinuxEventLoopInternal::Listener
{
public:
    explicit DescriptorListener (HostMainLoop& o)
        : owner (o)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~DescriptorListener() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    void fdCallbacksChanged() override { owner.descriptorsChanged(); }

private:
    HostMainLoop& owner;
};

//==============================================================================
HostMainLoop& HostMainLoop::getInstance()
{
    static HostMainLoop instance;
    return instance;
}

HostMainLoop::HostMainLoop() = default;

HostMainLoop::~HostMainLoop()
{
    // Every instance detaches before the module goes; this only guards a host that unloads the
    // module with instances alive.
    stopWatcher();
}

void HostMainLoop::attach (Client& client)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (client.timers != nullptr && ! client.timers->register_timer (client.host, timerPeriodMs, &client.timerId))
        client.timerId = CLAP_INVALID_ID;

    clients.push_back (&client);

    if (listener == nullptr)
        listener = std::make_unique<DescriptorListener> (*this);

    electDrivers();
}

void HostMainLoop::detach (Client& client)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::find (clients.begin(), clients.end(), &client) == clients.end())
        return;

    if (client.timers != nullptr && client.timerId != CLAP_INVALID_ID)
        client.timers->unregister_timer (client.host, client.timerId);

    client.timerId = CLAP_INVALID_ID;

    if (fdDriver == &client)
    {
        unregisterAllDescriptors();
        fdDriver = nullptr;
    }

    clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
    electDrivers();

    if (clients.empty())
        listener.reset();
}

//==============================================================================
void HostMainLoop::electDrivers()
{
    Client* wantedFdDriver = nullptr;
    bool anyTimer = false;

    for (auto* c : clients)
    {
        if (wantedFdDriver == nullptr && c->fds != nullptr)
            wantedFdDriver = c;

        anyTimer = anyTimer || c->timerId != CLAP_INVALID_ID;
    }

    if (wantedFdDriver != fdDriver)
    {
        unregisterAllDescriptors();
        fdDriver = wantedFdDriver;
    }

    syncDescriptors();

    const bool watcherNeeded = ! clients.empty() && fdDriver == nullptr && ! anyTimer;

    {
        const std::lock_guard<std::mutex> lock (watcherLock);
        callbackHost = watcherNeeded ? clients.front()->host : nullptr;
    }

    if (watcherNeeded && ! watcher.joinable())
        startWatcher();
    else if (! watcherNeeded)
        stopWatcher();
}

void HostMainLoop::unregisterAllDescriptors()
{
    if (fdDriver != nullptr)
        for (auto fd : fdsAtDriver)
            fdDriver->fds->unregister_fd (fdDriver->host, fd);

    fdsAtDriver.clear();
}

void HostMainLoop::syncDescriptors()
{
    if (fdDriver == nullptr)
        return;

    const auto current = frameworkDescriptors();
    const std::set<int> wanted (current.begin(), current.end());

    for (auto it = fdsAtDriver.begin(); it != fdsAtDriver.end();)
    {
        if (wanted.count (*it) == 0)
        {
            fdDriver->fds->unregister_fd (fdDriver->host, *it);
            it = fdsAtDriver.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
        if (fdsAtDriver.count (fd) == 0 && fdDriver->fds->register_fd (fdDriver->host, fd, CLAP_POSIX_FD_READ))
            fdsAtDriver.insert (fd);
}

void HostMainLoop::descriptorsChanged()
{
    // The framework registers its descriptors on the message thread; should another thread ever
    // do so, the next dispatch on the main thread catches up.
    if (juce::MessageManager::existsAndIsCurrentThread())
        syncDescriptors();
    else
        fdSyncPending.store (true);
}

//==============================================================================
bool HostMainLoop::timerFired (Client& client, clap_id timerId)
{
    if (timerId == CLAP_INVALID_ID || timerId != client.timerId)
        return false;

    pump();
    return true;
}

void HostMainLoop::descriptorReady (Client&, int fd, clap_posix_fd_flags_t)
{
    if (pumping || fdsAtDriver.count (fd) == 0 || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    {
        const juce::ScopedValueSetter<bool> nested (pumping, true);
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
        drainAlreadyRead();
    }

    if (fdSyncPending.exchange (false))
        syncDescriptors();
}

void HostMainLoop::drainAlreadyRead()
{
    // Xlib reads events off the display's socket whenever it talks to the server, so events can
    // wait in its queue while the socket shows nothing to read; neither poll nor the host sees
    // them. Every descriptor callback of the framework here (its message queue, the X display)
    // only takes what is already there and never blocks, so each is run once per dispatch.
    for (auto fd : frameworkDescriptors())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void HostMainLoop::mainThreadCallback (Client&)
{
    pump();

    {
        const std::lock_guard<std::mutex> lock (watcherLock);
        servicedFlag = true;
    }

    servicedCondition.notify_all();
}

void HostMainLoop::pump()
{
    if (pumping || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    {
        const juce::ScopedValueSetter<bool> nested (pumping, true);

        for (int round = 0; round < maxDispatchRounds; ++round)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;

        drainAlreadyRead();
    }

    if (fdSyncPending.exchange (false))
        syncDescriptors();
}

//==============================================================================
void HostMainLoop::startWatcher()
{
    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }

    watcherShouldStop.store (false);
    watcher = std::thread ([this]
                           { watcherLoop(); });
}

void HostMainLoop::stopWatcher()
{
    if (! watcher.joinable())
        return;

    watcherShouldStop.store (true);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
    servicedCondition.notify_all();
    watcher.join();

    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

void HostMainLoop::watcherLoop()
{
    juce::Thread::setCurrentThreadName ("CLAP loop watcher");
    std::vector<pollfd> polled;

    while (! watcherShouldStop.load())
    {
        polled.clear();
        polled.push_back ({ wakePipe[0], POLLIN, 0 });

        for (auto fd : frameworkDescriptors())
            polled.push_back ({ fd, POLLIN, 0 });

        // A quiet spell also earns a callback, so that what waits in memory rather than on a
        // descriptor (see drainAlreadyRead) is dispatched at least this often.
        const auto ready = ::poll (polled.data(), static_cast<nfds_t> (polled.size()), watcherPollMs);

        if (watcherShouldStop.load())
            break;

        const bool frameworkReady = std::any_of (polled.begin() + 1, polled.end(), [] (const pollfd& p)
                                                 { return p.revents != 0; });

        if (ready > 0 && ! frameworkReady)
            continue;

        std::unique_lock<std::mutex> lock (watcherLock);

        if (callbackHost == nullptr || callbackHost->request_callback == nullptr)
            continue;

        servicedFlag = false;
        callbackHost->request_callback (callbackHost);

        // Until the main thread has dispatched, the descriptor stays readable: wait for it (or a
        // while, in case the host dropped the request) rather than asking again at once.
        servicedCondition.wait_for (lock, watcherServiceWait, [this]
                                    { return servicedFlag || watcherShouldStop.load(); });
    }
}
} // namespace ORV::Clap
