/*
 * Runs one broadcast search at a time. broadcastToAllInterfaces queues one BroadcastJob per target
 * on the pool, and the jobs share one SearchProgress. Each job sends the probe, polls for replies
 * and passes each one to storeReply, which keeps distinct address and serial pairs under listLock
 * and publishes the count. The job that brings pending to zero posts the list snapshot (when any
 * job heard a unit), clears BROADCAST and signals allDone, which ends the caller's wait. closing
 * and stopFlag cut the waits short; the destructor sets closing before it drains the pool.
 */
#include "link/orv_broadcast.h"

#include "core/Identifiers.h"
#include "link/BroadcastTargets.h"
#include "link/DiscoveryReply.h"
#include "link/Ipv4Address.h"
#include "link/PosixSocket.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace ORV
{
/** The counters one search shares with its jobs; each job holds them, so a job that ends after
    the search call returned still finds them. */
struct Broadcast::SearchProgress
{
    // pending starts at the number of jobs queued. Each jobFinished decrements it, and the call
    // that reaches zero does the search's final publishing.
    explicit SearchProgress (int jobs)
        : pending (jobs)
    {
    }

    std::atomic<int> pending;
    std::atomic<int> found { 0 };
    // The event is manual-reset: once the last job signals it, any later wait by the caller
    // returns at once.
    juce::WaitableEvent allDone { true };
};

//==============================================================================
/** Sends the probe to one target and collects the replies. */
class Broadcast::BroadcastJob : public juce::ThreadPoolJob
{
public:
    BroadcastJob (Broadcast& ownerToUse, std::uint32_t target, std::shared_ptr<SearchProgress> progressToUse)
        : juce::ThreadPoolJob ("Broadcast Task")
        , owner (ownerToUse)
        , broadcastAddress (target)
        , progress (std::move (progressToUse))
    {
    }

    JobStatus runJob() override
    {
        const auto result = run();
        // A job counts as found only when it ended by timing out after replies and one of them was
        // kept. A job that is cancelled or whose read fails counts as not found, even if it stored
        // units before that.
        owner.jobFinished (*progress, result == jobFoundReplies && heardUnit);
        return jobHasFinished;
    }

private:
    using Clock = detail::PosixSocket::Clock;

    // shouldExit is the pool asking this job to stop; closing is the broadcaster shutting down.
    bool shouldStop() { return shouldExit() || owner.closing.load(); }

    // Every return path of run goes through here, so BROADCAST is cleared whenever a job ends.
    int finish (int result)
    {
        owner.publishPropertyAsync (IDs::BROADCAST, false);
        return result;
    }

    int run()
    {
        // Jobs still queued when the broadcaster shuts down send nothing.
        if (shouldStop())
            return finish (jobNoReply);

        auto socket = detail::PosixSocket::openUdp();

        // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
        if (! socket.isOpen() || ! socket.setOption (SOL_SOCKET, SO_BROADCAST, 1))
            return finish (jobNoSocket);

        // Several searches (other instances, other programs) may share the local port.
        socket.setOption (SOL_SOCKET, SO_REUSEADDR, 1);
        // These results are ignored; only the bind below decides whether the job can go on.
        socket.setOption (SOL_SOCKET, SO_REUSEPORT, 1);

        // Binding to localPort on every interface makes the replies that units send back to that
        // port arrive on this socket.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons (localPort);
        local.sin_addr.s_addr = htonl (INADDR_ANY);

        if (::bind (socket.fd(), reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
            return finish (jobNoSocket);

        // The result of the send is not checked. If it fails, no reply comes and the job ends as
        // jobNoReply after firstReplyMs.
        const auto target = Ipv4Address (broadcastAddress).toSocketAddress (unitPort);
        ::sendto (socket.fd(), probeText, std::strlen (probeText), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&target), sizeof (target));

        const auto start = Clock::now();
        // Caps the whole job at maxJobMs from the send, however many replies keep arriving.
        const auto jobDeadline = start + std::chrono::milliseconds (maxJobMs);
        const auto stop = [this]
        { return shouldStop(); };

        // The first reply must come within firstReplyMs (1000 ms). A cancelled wait also ends the
        // job here as jobNoReply.
        if (socket.waitFor (POLLIN, start + std::chrono::milliseconds (firstReplyMs), stop) != detail::PosixSocket::WaitResult::ready)
            return finish (jobNoReply);

        // One byte more than recvfrom may fill, so the text always ends in a zero. The memset
        // below clears the previous datagram first.
        char buffer[DiscoveryReply::maxBytes + 1];

        for (;;)
        {
            // Each later wait lasts nextReplyMs but never passes jobDeadline. For example, a reply
            // at 1800 ms gives min(2000, 2300), which is 2000 ms after the send.
            const auto deadline = std::min (jobDeadline, Clock::now() + std::chrono::milliseconds (nextReplyMs));
            const auto waited = socket.waitFor (POLLIN, deadline, stop);

            // A cancelled wait gives jobNoReply. Any other result that is not ready (a timeout) is
            // the normal end after replies and gives jobFoundReplies.
            if (waited != detail::PosixSocket::WaitResult::ready)
                return waited == detail::PosixSocket::WaitResult::cancelled ? finish (jobNoReply) : finish (jobFoundReplies);

            std::memset (buffer, 0, sizeof (buffer));
            sockaddr_in sender {};
            socklen_t senderLength = sizeof (sender);
            const auto n = ::recvfrom (socket.fd(), buffer, DiscoveryReply::maxBytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&sender), &senderLength);

            // An interrupted or empty read goes back to waiting. The deadline still bounds the
            // loop.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;

            if (n < 0)
                return finish (jobReadFailed);

            const auto text = DiscoveryReply::textFromDatagram (buffer, static_cast<size_t> (n));

            // storeReply also returns true for a duplicate and for a unit turned away at maxUnits,
            // so either one still marks this job as having heard a unit.
            if (owner.storeReply (text, Ipv4Address::fromSocketAddress (sender).hostOrder()))
                heardUnit = true;
        }
    }

    Broadcast& owner;
    const std::uint32_t broadcastAddress;
    std::shared_ptr<SearchProgress> progress;

    // Whether a reply named a unit: another device answering on the port finds nothing.
    bool heardUnit = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BroadcastJob)
};

//==============================================================================
Broadcast::Broadcast (juce::ValueTree& state, const juce::String& name)
    : stateTree (state)
    , deviceName (name)
    , mirror (state, {})
{
    // The listener watches for TCP_QUIT; see valueTreePropertyChanged.
    stateTree.addListener (this);
    ipList.ensureStorageAllocated (10);
    serialList.ensureStorageAllocated (10);

    // A new empty DEVICE_IP_LIST node is appended on every construction, whether or not the root
    // already has one.
    if (stateTree.isValid())
        stateTree.appendChild (juce::ValueTree (IDs::DEVICE_IP_LIST), nullptr);
}

Broadcast::~Broadcast()
{
    // closing must be set before the pool is drained, so that running jobs leave their waits
    // within one slice.
    requestStop();
    stateTree.removeListener (this);

    // The jobs end within one wait slice once closing is set; waiting on past the first timeout
    // is safer than letting the pool kill a thread that may hold listLock or a socket.
    if (! pool.removeAllJobs (true, 3000))
    {
        jassertfalse;
        // The second call waits with no time limit, so no thread is ever killed.
        pool.removeAllJobs (true, -1);
    }

    // From here on, snapshots already posted to the message thread find their weak reference empty
    // and do nothing.
    masterReference.clear();
}

void Broadcast::requestStop() noexcept
{
    // closing is never cleared, so every later search returns -1.
    closing.store (true);
    stopFlag.store (true);
}

int Broadcast::broadcastToAllInterfaces()
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    if (closing.load())
        return -1;

    // This clears a stopSearch left over from an earlier search. A stopSearch called before this
    // line is therefore lost.
    stopFlag.store (false);
    const bool treeValid = mirror.currentRoot().isValid();

    if (treeValid)
        publishPropertyAsync (IDs::BROADCAST, true);

    {
        const juce::ScopedLock sl (listLock);
        // Only the count is reset. The old entries stay in the lists, and storeReply overwrites
        // them from index 0.
        deviceCount = 0;
    }

    if (treeValid)
        publishPropertyAsync (IDs::DEVICE_COUNT, 0);

    const auto targets = BroadcastTargets::ofThisHost();

    // With no targets, the empty result (count 0) is still posted, so the tree's list is emptied.
    if (! targets.has_value() || targets->empty())
    {
        publishListSnapshotAsync();

        if (treeValid)
            publishPropertyAsync (IDs::BROADCAST, false);

        return -1;
    }

    // Held through a shared_ptr so that jobs still running after this call returns keep their
    // counters alive.
    auto progress = std::make_shared<SearchProgress> (static_cast<int> (targets->size()));

    for (const auto target : *targets)
        pool.addJob (new BroadcastJob (*this, target, progress), true);

    // The last job's end wakes this wait; the slice bounds how late a stop request is seen, as in
    // the jobs' own socket waits, without waking the thread more often than they do.
    while (progress->pending.load() > 0 && ! stopFlag.load() && ! closing.load() && ! detail::currentWorkShouldStop())
        progress->allDone.wait (detail::PosixSocket::sliceMs);

    // Returns 1 even when the wait ended early through a stop.
    return 1;
}

Broadcast::Results Broadcast::getResults() const
{
    Results results;
    const juce::ScopedLock sl (listLock);

    // Only the first deviceCount entries belong to the latest search; slots beyond them hold stale
    // data.
    for (int k = 0; k < deviceCount; ++k)
    {
        results.addresses.add (ipList[k]);
        results.serials.add (serialList[k]);
    }

    return results;
}

int Broadcast::getDeviceCount() const
{
    const juce::ScopedLock sl (listLock);
    return deviceCount;
}

void Broadcast::publishPropertyAsync (const juce::Identifier& id, const juce::var& value)
{
    mirror.publishProperty (id, value);
}

void Broadcast::publishListSnapshotAsync()
{
    // The copy is taken now under listLock, so the tree later shows the units as they were at this
    // moment.
    const auto found = getResults();

    const auto apply = [weak = self, found]
    {
        if (auto* owner = weak.get())
            owner->replaceListChildren (found.addresses, found.serials);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        apply();
    else
        juce::MessageManager::callAsync (apply);
}

void Broadcast::replaceListChildren (const juce::StringArray& addresses, const juce::StringArray& serials)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! stateTree.isValid())
        return;

    // The live tree's list, which the menu and the side file read; after a preset load this is
    // the copy the new tree carries, not the node appended at construction.
    auto list = stateTree.getChildWithName (IDs::DEVICE_IP_LIST);

    if (! list.isValid())
    {
        list = juce::ValueTree (IDs::DEVICE_IP_LIST);
        stateTree.appendChild (list, nullptr);
    }

    // Removing from the last child down keeps the remaining indices valid.
    for (int i = list.getNumChildren(); --i >= 0;)
        list.removeChild (i, nullptr);

    for (int k = 0; k < addresses.size(); ++k)
    {
        juce::ValueTree entry (IDs::DEVICE_IP);
        entry.setProperty (IDs::DEVICE_IP, addresses[k], nullptr);
        entry.setProperty (IDs::SERIAL, serials[k], nullptr);
        list.appendChild (entry, nullptr);
    }
}

bool Broadcast::storeReply (const juce::String& text, std::uint32_t sender)
{
    // A reply counts only when it holds the device name as a whole word, its sender is a usable
    // unit address and it carries a non-empty serial.
    if (! DiscoveryReply::containsWholeWord (text, deviceName))
        return false;

    const Ipv4Address address (sender);

    if (! address.isUsableUnitAddress())
        return false;

    const auto serial = DiscoveryReply::serialFrom (text);

    if (serial.isEmpty())
        return false;

    const auto addressText = address.toString();

    const juce::ScopedLock sl (listLock);

    // Duplicates are judged by the address and serial pair together, so the same address with a
    // new serial gets a new entry.
    for (int k = 0; k < deviceCount; ++k)
        if (ipList[k] == addressText && serialList[k] == serial)
            return true;

    // Once maxUnits is reached, nothing more is stored but the reply still counts as heard.
    if (deviceCount >= maxUnits)
        return true;

    // Reuses a slot left from an earlier search before growing the lists.
    if (deviceCount < ipList.size())
    {
        ipList.set (deviceCount, addressText);
        serialList.set (deviceCount, serial);
    }
    else
    {
        ipList.add (addressText);
        serialList.add (serial);
    }

    ++deviceCount;
    publishPropertyAsync (IDs::DEVICE_COUNT, deviceCount);
    return true;
}

void Broadcast::jobFinished (SearchProgress& progress, bool ok)
{
    if (ok)
        ++progress.found;

    // The atomic decrement makes exactly one job, the last to end, do the final publishing and the
    // signal.
    if (--progress.pending == 0)
    {
        if (progress.found.load() > 0)
            publishListSnapshotAsync();

        publishPropertyAsync (IDs::BROADCAST, false);
        progress.allDone.signal();
    }
}

void Broadcast::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only a TCP_QUIT change on the root itself is acted on.
    if (tree == stateTree && property == IDs::TCP_QUIT)
        publishPropertyAsync (IDs::BROADCAST_DOWN, true);
}
} // namespace ORV
