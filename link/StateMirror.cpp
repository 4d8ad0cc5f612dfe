#include "link/StateMirror.h"

#include <juce_events/juce_events.h>

namespace ORV
{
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

std::shared_ptr<juce::ValueTree> StateMirror::rootHandle() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return root;
}

juce::ValueTree StateMirror::currentRoot() const
{
    // A copy, never a move: see the class comment.
    if (const auto handle = rootHandle())
    {
        const juce::ValueTree& shared = *handle;
        return shared;
    }

    return {};
}

void StateMirror::publishProperty (const juce::Identifier& key, const juce::var& value)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (state.isValid())
            state.setProperty (key, value, nullptr);

        return;
    }

    const auto tree = rootHandle();

    if (tree == nullptr || ! tree->isValid())
        return;

    note (key, value.toString());
    juce::MessageManager::callAsync ([tree, key, value]
                                     { tree->setProperty (key, value, nullptr); });
}

void StateMirror::appendChildToRoot (const juce::ValueTree& child)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (state.isValid())
            state.appendChild (child, nullptr);

        return;
    }

    const auto tree = rootHandle();

    if (tree == nullptr || ! tree->isValid())
        return;

    const auto node = std::make_shared<juce::ValueTree> (child);
    juce::MessageManager::callAsync ([tree, node]
                                     { tree->appendChild (*node, nullptr); });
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

    auto handle = std::make_shared<juce::ValueTree> (state);
    const std::lock_guard<std::mutex> guard (lock);
    values = std::move (fresh);
    root = std::move (handle);
}
} // namespace ORV
