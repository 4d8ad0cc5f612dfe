/*
 * Keeps the processor entries and routes mirrored changes through a mailbox per entry. mirror()
 * writes into every other entry's slots while holding registryLock and then each mailbox's own
 * lock. The async update copies the callbacks and mailboxes, empties each mailbox under its lock,
 * and calls the callback outside any lock. Mailboxes are held by shared pointers, so a delivery
 * that has already copied one outlives remove(), whose gate close stops that delivery or waits for
 * it.
 */
#include "core/InstanceRegistry.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ORV
{
/** Lets calls into one entry's callback through until the entry is closed, and lets close() wait
    until the calls that got through have returned. */
class InstanceRegistry::CallGate
{
public:
    /** [any] Admits one call unless the gate is closed. */
    bool enter()
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (closed)
            return false;

        // Thread ids are kept rather than a count so that close() can tell whether it runs on a
        // thread that is inside one of the calls.
        callers.push_back (std::this_thread::get_id());
        return true;
    }

    /** [any] Ends a call admitted by enter(). */
    void leave()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = std::find (callers.begin(), callers.end(), std::this_thread::get_id());
            jassert (found != callers.end());

            if (found != callers.end())
                callers.erase (found);
        }

        // Notified after the lock is released; close() checks its predicate again on every wake,
        // so a wake that leaves callers behind just waits again.
        drained.notify_all();
    }

    /** [any] Admits no further call and waits for the running ones. */
    void close()
    {
        std::unique_lock<std::mutex> lock (mutex);
        closed = true;

        const auto self = std::this_thread::get_id();
        const auto callingFromInside = [this, self]
        { return std::find (callers.begin(), callers.end(), self) != callers.end(); };

        // Waiting from inside one of the calls would wait for ourselves.
        jassert (! callingFromInside());

        // The second clause returns at once when called from inside a call, since waiting would
        // never end where jassert does nothing.
        drained.wait (lock, [this, &callingFromInside]
                      { return callers.empty() || callingFromInside(); });
    }

private:
    std::mutex mutex;
    std::condition_variable drained;
    std::vector<std::thread::id> callers;
    bool closed = false;
};

/** The undelivered changes of one entry: per index the latest address and value. */
struct InstanceRegistry::Mailbox
{
    struct Slot
    {
        // Set by mirror() and cleared when delivery takes the slot; a slot that is not pending is
        // skipped.
        bool pending = false;
        juce::String address;
        float value = 0.0f;
    };

    std::mutex lock;
    std::array<Slot, numIndexes> slots;
    CallGate gate;
};

//==============================================================================
InstanceRegistry::InstanceRegistry() = default;

InstanceRegistry::~InstanceRegistry()
{
    // Drops a posted update so that no delivery starts while entries are being cleared.
    cancelPendingUpdate();

    const juce::ScopedLock lock (registryLock);
    entries.clear();
}

void InstanceRegistry::add (PluginProcessor* owner, Callback onRemoteParameter)
{
    const juce::ScopedLock lock (registryLock);
    entries.push_back ({ owner, std::move (onRemoteParameter), std::make_shared<Mailbox>() });
}

void InstanceRegistry::remove (PluginProcessor* owner)
{
    std::shared_ptr<Mailbox> mailbox;

    {
        const juce::ScopedLock lock (registryLock);
        const auto found = std::find_if (entries.begin(), entries.end(), [owner] (const RegistryEntry& e)
                                         { return e.owner == owner; });

        if (found == entries.end())
            return;

        // The shared pointer is copied before the erase, so the mailbox and its gate stay alive
        // until close() below has returned.
        mailbox = found->mailbox;
        entries.erase (found);
    }

    // Outside the registry's lock: the running call may need it.
    mailbox->gate.close();
}

int InstanceRegistry::count() const
{
    const juce::ScopedLock lock (registryLock);
    return static_cast<int> (entries.size());
}

void InstanceRegistry::mirror (const PluginProcessor* from, const juce::String& address, int index, float value)
{
    if (index < 0 || index >= numIndexes)
        return;

    bool left = false;

    {
        const juce::ScopedLock lock (registryLock);

        for (const auto& entry : entries)
        {
            // An entry never receives its own changes, and an entry without a callback gets no
            // slot written.
            if (entry.owner == from || entry.onRemoteParameter == nullptr)
                continue;

            const std::lock_guard<std::mutex> mailboxLock (entry.mailbox->lock);
            auto& slot = entry.mailbox->slots[static_cast<size_t> (index)];
            slot.pending = true;
            slot.address = address;
            slot.value = value;
            // For example, index 3 mirrored with 0.2 and then 0.7 before delivery leaves only 0.7,
            // and so gives one callback.
            left = true;
        }
    }

    // One trigger covers every entry written; repeated triggers before delivery are coalesced into
    // a single update.
    if (left)
        triggerAsyncUpdate();
}

void InstanceRegistry::deliverPendingMirrors()
{
    JUCE_ASSERT_MESSAGE_THREAD
    handleUpdateNowIfNeeded();
}

void InstanceRegistry::handleAsyncUpdate()
{
    // The copy lets the callbacks run without registryLock, so a callback may call add, mirror or
    // count without waiting on itself.
    std::vector<std::pair<Callback, std::shared_ptr<Mailbox>>> targets;

    {
        const juce::ScopedLock lock (registryLock);

        for (const auto& entry : entries)
            if (entry.onRemoteParameter != nullptr)
                targets.emplace_back (entry.onRemoteParameter, entry.mailbox);
    }

    for (const auto& [callback, mailbox] : targets)
    {
        std::array<Mailbox::Slot, numIndexes> taken;

        {
            const std::lock_guard<std::mutex> lock (mailbox->lock);

            for (size_t i = 0; i < taken.size(); ++i)
            {
                if (mailbox->slots[i].pending)
                {
                    taken[i] = std::move (mailbox->slots[i]);
                    // Resetting the slot means a mirror arriving during the callbacks fills a
                    // fresh pending slot, and its own trigger delivers it in a later update.
                    mailbox->slots[i] = {};
                }
            }
        }

        if (std::none_of (taken.begin(), taken.end(), [] (const Mailbox::Slot& s)
                          { return s.pending; }))
            continue;

        // A gate closed by remove() after the snapshot drops the taken changes instead of calling
        // into a removed owner.
        if (! mailbox->gate.enter())
            continue;

        for (size_t i = 0; i < taken.size(); ++i)
            if (taken[i].pending)
                callback (taken[i].address, static_cast<int> (i), taken[i].value);

        // Wakes a close() that is waiting on another thread for this call to end.
        mailbox->gate.leave();
    }
}
} // namespace ORV
