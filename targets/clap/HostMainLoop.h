#pragma once

#include "targets/clap/abi/ClapAbiExtensions.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ORV::Clap
{
/** Runs the framework's message loop on the host's main thread, for every plug-in instance of
    this module.

    The framework's loop on Linux waits on a few file descriptors (its message queue, the X
    display once an editor exists). Three ways pump it, chosen from what the hosts offer:
    - each instance whose host offers timer support registers a 20 ms timer, and every tick
      dispatches whatever is ready;
    - one instance whose host offers POSIX file-descriptor support has the framework's
      descriptors registered with its host (re-registered with another instance when it goes, and
      kept in step when the framework adds or removes one); the host then calls back when one is
      readable;
    - when no host offers either, a small watcher thread polls the descriptors and, when one is
      readable (and at least every 50 ms), asks the host for a main-thread callback
      (clap_host.request_callback); that callback dispatches. The watcher only waits and asks; it
      never dispatches itself.

    Threading: everything but the watcher runs on the host's main thread, which is the
    framework's message thread. The watcher thread reads the framework's descriptor list (which
    the framework locks) and uses callbackHost under watcherLock, which the main thread also takes
    to change it; servicedFlag is guarded by watcherLock too. fdSyncPending is atomic.
*/
class HostMainLoop
{
public:
    /** One plug-in instance's link to its host. */
    struct Client
    {
        const clap_host_t* host = nullptr;
        const clap_host_timer_support_t* timers = nullptr;
        const clap_host_posix_fd_support_t* fds = nullptr;
        clap_id timerId = CLAP_INVALID_ID;
    };

    /** [any] The module's one loop driver. */
    static HostMainLoop& getInstance();

    /** [message] Starts pumping for this client (registers its timer, elects drivers). */
    void attach (Client& client);

    /** [message] Stops pumping for this client; hands its duties to another one. Must be called
        before the client's host goes away and before the framework shuts down. */
    void detach (Client& client);

    /** [message] A host timer fired; returns false when the id is not this client's timer. */
    bool timerFired (Client& client, clap_id timerId);

    /** [message] A registered descriptor is ready. */
    void descriptorReady (Client& client, int fd, clap_posix_fd_flags_t flags);

    /** [message] The host answered request_callback. */
    void mainThreadCallback (Client& client);

    /** [message] Dispatches what is ready, a bounded number of rounds; ignores a nested call. */
    void pump();

    /** [message] The descriptors currently registered with a host. */
    std::set<int> getDescriptorsRegisteredWithHost() const { return fdsAtDriver; }

    /** [message] Whether the watcher thread runs. */
    bool isWatcherRunning() const noexcept { return watcher.joinable(); }

    /** The timer period asked of hosts. */
    static constexpr uint32_t timerPeriodMs = 20;

private:
    class DescriptorListener;

    HostMainLoop();
    ~HostMainLoop();

    void electDrivers();
    void syncDescriptors();
    void unregisterAllDescriptors();
    void descriptorsChanged();
    void drainAlreadyRead();
    void startWatcher();
    void stopWatcher();
    void watcherLoop();

    std::vector<Client*> clients;
    Client* fdDriver = nullptr;
    std::set<int> fdsAtDriver;
    std::unique_ptr<DescriptorListener> listener;
    bool pumping = false;
    std::atomic<bool> fdSyncPending { false };

    std::mutex watcherLock;
    std::condition_variable servicedCondition;
    bool servicedFlag = false;
    const clap_host_t* callbackHost = nullptr;
    std::thread watcher;
    std::atomic<bool> watcherShouldStop { false };
    int wakePipe[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (HostMainLoop)
};
} // namespace ORV::Clap
