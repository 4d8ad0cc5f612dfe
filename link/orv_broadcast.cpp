#include "link/orv_broadcast.h"

#include "core/Identifiers.h"

namespace ORV
{
Broadcast::Broadcast (juce::ValueTree& stateToUse, const juce::String& name)
    : state (stateToUse), deviceName (name)
{
    state.appendChild (juce::ValueTree (IDs::DEVICE_IP_LIST), nullptr);
}

Broadcast::~Broadcast() = default;
} // namespace ORV
