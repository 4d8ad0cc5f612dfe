#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

namespace ORV
{
class PluginProcessor;

/** The list of live processors of this loaded plug-in file, each with the callback that takes a
    change mirrored from another instance. One registry is shared by all processors through a
    juce::SharedResourcePointer: the first processor creates it, the last one deletes it.

    Mirroring is handed over, not called through: mirror() leaves the change in a mailbox of every
    other entry (one slot per parameter index, holding the latest value) and the callbacks run on
    the message thread. A caller may mirror from inside the framework's parameter listener call,
    which holds the changed parameter's listener lock; calling into another instance's parameter
    from there would take that parameter's lock too, and two instances mirroring at once on two
    threads would each wait for the other's lock for ever. mirror() takes locks and may allocate:
    the processors call it from the knob sender's tick on the message thread, not from the
    parameter listener.

    A callback is never called once remove() for its owner has returned: its mailbox goes with
    the entry, and remove() waits for a call that is running on another thread at that moment.

    Threading: add, remove, count and mirror run on any thread; the callbacks run on the message
    thread without any lock of the registry held. registryLock guards entries; each entry's
    mailbox has its own lock, taken after registryLock; each entry's call gate counts the calls
    running into it.
*/
class InstanceRegistry : private juce::AsyncUpdater
{
public:
    /** Called with the unit address, the parameter index and the parameter's real value. */
    using Callback = std::function<void (const juce::String& address, int index, float value)>;

    /** Parameter indexes that can be mirrored: 0 .. numIndexes - 1. */
    static constexpr int numIndexes = 14;

    InstanceRegistry();
    ~InstanceRegistry() override;

    /** [any] Appends the owner with its callback. */
    void add (PluginProcessor* owner, Callback onRemoteParameter);

    /** [any] Removes the first entry of the owner with its undelivered changes, then waits until
        no call into its callback is running. Must not be called from inside that callback. */
    void remove (PluginProcessor* owner);

    /** [any] The number of entries. */
    int count() const;

    /** [any] Leaves the change for every other entry that has a callback; an index outside
        0 .. numIndexes - 1 is dropped. The callbacks follow on the message thread, in entry order
        and, per entry, in index order; a later change of the same index replaces an undelivered
        one. */
    void mirror (const PluginProcessor* from, const juce::String& address, int index, float value);

    /** [message] Delivers every change left so far at once (the message loop does it otherwise). */
    void deliverPendingMirrors();

private:
    class CallGate;
    struct Mailbox;

    struct RegistryEntry
    {
        PluginProcessor* owner = nullptr;
        Callback onRemoteParameter;
        std::shared_ptr<Mailbox> mailbox;
    };

    void handleAsyncUpdate() override;

    juce::CriticalSection registryLock;
    std::vector<RegistryEntry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceRegistry)
};
} // namespace ORV
