#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <mutex>
#include <vector>

namespace ORV
{
/** The device link's thread-safe access to the state tree: copies of a few text properties of the
    root, a handle on the root that is current now, and publication of changes on the message
    thread.

    The state tree has no lock and is changed on the message thread; worker threads must not read
    it. They read the copies kept here instead. A change published from a worker is posted to the
    message thread and noted here at once, so the worker's own later steps (and other workers) see
    what it published while the change is on its way.

    Threading: constructed and destroyed on the message thread. The tree-listener callbacks run on
    the thread that changes the tree (the message thread). The copies and the root handle are
    guarded by one mutex; every other member is fixed after construction. Posted closures hold a
    handle on the tree, not on this object, so they still apply after it is gone. */
class StateMirror : private juce::ValueTree::Listener
{
public:
    /** [message] Starts following the given root properties of the tree (held by reference, so a
        tree that replaces it is followed too). */
    StateMirror (juce::ValueTree& state, std::initializer_list<juce::Identifier> keys);

    /** [message] */
    ~StateMirror() override;

    /** [any] The latest text of a followed property (empty for any other key). */
    juce::String get (const juce::Identifier& key) const;

    /** [any] Records a value of a followed property that is on its way to the tree. */
    void note (const juce::Identifier& key, const juce::String& value);

    /** [any] A handle on the state tree's current root. */
    juce::ValueTree currentRoot() const;

    /** [any] Sets a root property on the message thread: at once when called there, otherwise by
        a posted closure holding the current root (dropped when it cannot be posted). Nothing
        happens when the tree is invalid. A followed property is noted at once. */
    void publishProperty (const juce::Identifier& key, const juce::var& value);

    /** [any] Appends a node as the last child of the root on the message thread, in the same way. */
    void appendChildToRoot (const juce::ValueTree& child);

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void reloadAll();

    juce::ValueTree& state;
    const std::vector<juce::Identifier> keys;

    mutable std::mutex lock;
    std::vector<juce::String> values;
    juce::ValueTree root;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StateMirror)
};
} // namespace ORV
