#include "core/UnitTargetSnapshot.h"

#include "core/Identifiers.h"

namespace ORV
{
UnitTargetSnapshot::UnitTargetSnapshot (juce::ValueTree& stateToFollow)
    : state (stateToFollow)
{
    readAll (state);
    state.addListener (this);
}

UnitTargetSnapshot::~UnitTargetSnapshot()
{
    state.removeListener (this);
}

UnitTargetSnapshot::Target UnitTargetSnapshot::target() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return current;
}

juce::String UnitTargetSnapshot::address() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return current.address;
}

bool UnitTargetSnapshot::pullPhase() const noexcept
{
    return pluginInit.load();
}

void UnitTargetSnapshot::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Child nodes carry DEVICE_IP too (the list of found units): only the root counts.
    if (tree != state)
        return;

    if (property == IDs::DEVICE_IP || property == IDs::HTTP_PORT)
        readTarget (tree);
    else if (property == IDs::PLUGIN_INIT)
        pluginInit.store (static_cast<bool> (tree[IDs::PLUGIN_INIT]));
}

void UnitTargetSnapshot::valueTreeRedirected (juce::ValueTree& tree)
{
    readAll (tree);
}

void UnitTargetSnapshot::readAll (const juce::ValueTree& tree)
{
    readTarget (tree);
    pluginInit.store (static_cast<bool> (tree[IDs::PLUGIN_INIT]));
}

void UnitTargetSnapshot::readTarget (const juce::ValueTree& tree)
{
    Target fresh { tree[IDs::DEVICE_IP].toString(), static_cast<int> (tree.getProperty (IDs::HTTP_PORT, 80)) };

    const std::lock_guard<std::mutex> guard (lock);
    current = std::move (fresh);
}
} // namespace ORV
