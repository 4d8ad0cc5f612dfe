#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ORV
{
/** A copy of the state-tree properties that the parameter listener needs on any thread: the
    unit address (DEVICE_IP), the HTTP port (HTTP_PORT, 80 when missing) and the pull-phase flag
    (PLUGIN_INIT). The tree has no lock and is written on the message thread, so threads other
    than the writer read these copies instead of the tree.

    The snapshot listens to the tree object it is given and follows it when the tree is replaced
    (valueTreeRedirected), so it stays current after a preset load.

    Threading: the listener callbacks run on the thread that writes the tree (the message thread,
    or the host's thread for PLUGIN_INIT during a state restore); the getters run on any thread.
    lock guards address and port; the pull-phase flag is atomic, so pullPhase() is the getter for
    a thread that must not wait (the parameter listener on the audio thread).
*/
class UnitTargetSnapshot : private juce::ValueTree::Listener
{
public:
    struct Target
    {
        juce::String address;
        int port = 80;
    };

    /** [message] Reads the tree and starts listening to it. The tree object must outlive the snapshot. */
    explicit UnitTargetSnapshot (juce::ValueTree& stateToFollow);

    /** [message] Stops listening. */
    ~UnitTargetSnapshot() override;

    /** [any] The unit address and HTTP port as last written to the tree. */
    Target target() const;

    /** [any] The unit address as last written to the tree. */
    juce::String address() const;

    /** [any] Whether PLUGIN_INIT was true when last written. */
    bool pullPhase() const noexcept;

    /** [any] How many pull phases have begun (PLUGIN_INIT turning true) since construction. A
        change noted under one count and taken under another was made for the unit as it was
        before a pull phase began: a switch to another unit, or a restored session. */
    std::uint32_t pullPhasesBegun() const noexcept;

    /** [thread that writes the tree] Reads the property again when it is one of the three and
        tree is the root. The tree calls its listeners last-registered first, so an owner that
        listens to the tree too and acts on these properties calls this first: its own reaction
        then sees the new values. Reading twice changes nothing. */
    void refresh (const juce::ValueTree& tree, const juce::Identifier& property);

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void readAll (const juce::ValueTree& tree);
    void readTarget (const juce::ValueTree& tree);
    void readPullPhase (const juce::ValueTree& tree);

    juce::ValueTree& state;
    mutable std::mutex lock;
    Target current;
    std::atomic<bool> pluginInit { false };
    std::atomic<std::uint32_t> pullPhases { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitTargetSnapshot)
};
} // namespace ORV
