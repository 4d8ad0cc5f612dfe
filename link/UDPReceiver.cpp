#include "link/UDPReceiver.h"

#include "core/Identifiers.h"

namespace ORV
{
UDPReceiver::UDPReceiver (juce::AudioProcessorValueTreeState& state) : apvts (state)
{
    apvts.state.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
}

UDPReceiver::~UDPReceiver() = default;
} // namespace ORV
