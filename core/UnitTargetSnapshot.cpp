/*
 * Keeps copies of the root state tree's unit address, HTTP port and pull-phase flag that other
 * threads can read without touching the tree. Address and port sit under a lock; the flag and a
 * count of pull phases are atomics. The constructor reads everything before it starts listening. A
 * property change on the root re-reads only the part it affects, and a redirect re-reads all of
 * it.
 */
#include "core/UnitTargetSnapshot.h"

#include "core/Identifiers.h"

namespace ORV
{
UnitTargetSnapshot::UnitTargetSnapshot (juce::ValueTree& stateToFollow)
    : state (stateToFollow)
{
    // Reading before addListener means the getters hold the tree's values from the start, not the
    // defaults.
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

std::uint32_t UnitTargetSnapshot::pullPhasesBegun() const noexcept
{
    return pullPhases.load();
}

void UnitTargetSnapshot::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    refresh (tree, property);
}

void UnitTargetSnapshot::refresh (const juce::ValueTree& tree, const juce::Identifier& property)
{
    // Child nodes carry DEVICE_IP too (the list of found units): only the root counts.
    if (tree != state)
        return;

    if (property == IDs::DEVICE_IP || property == IDs::HTTP_PORT)
        readTarget (tree);
    else if (property == IDs::PLUGIN_INIT)
        readPullPhase (tree);
}

void UnitTargetSnapshot::valueTreeRedirected (juce::ValueTree& tree)
{
    readAll (tree);
}

void UnitTargetSnapshot::readAll (const juce::ValueTree& tree)
{
    readTarget (tree);
    readPullPhase (tree);
}

void UnitTargetSnapshot::readPullPhase (const juce::ValueTree& tree)
{
    // exchange returns the previous flag, so the count grows only when the flag turns from false
    // to true. Writing true while it is already true leaves the count unchanged.
    const bool on = tree[IDs::PLUGIN_INIT];

    // The flag first: a noter that sees the new count also sees the pull phase.
    if (! pluginInit.exchange (on) && on)
        ++pullPhases;
}

void UnitTargetSnapshot::readTarget (const juce::ValueTree& tree)
{
    // A missing HTTP_PORT reads as 80. The target is built before the lock is taken, so the lock
    // covers only the move.
    Target fresh { tree[IDs::DEVICE_IP].toString(), static_cast<int> (tree.getProperty (IDs::HTTP_PORT, 80)) };

    const std::lock_guard<std::mutex> guard (lock);
    current = std::move (fresh);
}
} // namespace ORV
