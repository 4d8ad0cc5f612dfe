#include "link/StateMirror.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace ORV
{
namespace
{
/** A handle on the root for a closure posted from a worker. The closure is moved while it is
    posted, and moving a juce::ValueTree changes the tree's shared record of listening handles,
    which the message thread changes too; copying a handle only counts a reference. So the closure
    carries the handle through a shared pointer, whose moves leave the tree alone. */
std::shared_ptr<juce::ValueTree> postableHandle (const juce::ValueTree& tree)
{
    return std::make_shared<juce::ValueTree> (tree);
}
} // namespace

StateMirror::StateMirror (juce::ValueTree& stateToFollow, std::initializer_list<juce::Identifier> keysToFollow)
    : state (stateToFollow)
    , keys (keysToFollow)
    , values (keys.size())
{
    reloadAll();
    state.addListener (this);
}

StateMirror::~StateMirror()
{
    state.removeListener (this);
}

juce::String StateMirror::get (const juce::Identifier& key) const
{
    const std::lock_guard<std::mutex> guard (lock);

    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return values[i];

    return {};
}

void StateMirror::note (const juce::Identifier& key, const juce::String& value)
{
    const std::lock_guard<std::mutex> guard (lock);

    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            values[i] = value;
}

juce::ValueTree StateMirror::currentRoot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return root;
}

void StateMirror::publishProperty (const juce::Identifier& key, const juce::var& value)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (state.isValid())
            state.setProperty (key, value, nullptr);

        return;
    }

    auto tree = currentRoot();

    if (! tree.isValid())
        return;

    note (key, value.toString());
    juce::MessageManager::callAsync ([handle = postableHandle (tree), key, value]
                                     { handle->setProperty (key, value, nullptr); });
}

void StateMirror::appendChildToRoot (const juce::ValueTree& child)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (state.isValid())
            state.appendChild (child, nullptr);

        return;
    }

    auto tree = currentRoot();

    if (! tree.isValid())
        return;

    juce::MessageManager::callAsync ([handle = postableHandle (tree), child]
                                     { handle->appendChild (child, nullptr); });
}

void StateMirror::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state)
        return;

    for (size_t i = 0; i < keys.size(); ++i)
    {
        if (keys[i] == property)
        {
            const auto text = state[property].toString();
            const std::lock_guard<std::mutex> guard (lock);
            values[i] = text;
        }
    }
}

void StateMirror::valueTreeRedirected (juce::ValueTree&)
{
    reloadAll();
}

void StateMirror::reloadAll()
{
    std::vector<juce::String> fresh;

    for (const auto& key : keys)
        fresh.push_back (state[key].toString());

    const std::lock_guard<std::mutex> guard (lock);
    values = std::move (fresh);
    root = state;
}
} // namespace ORV
