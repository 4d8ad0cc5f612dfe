#include "link/orv_device_finder.h"

#include "core/Identifiers.h"

namespace ORV
{
DeviceFinder::DeviceFinder (TcpIp& tcp, Broadcast& bc, juce::ValueTree& stateToUse)
    : tcpIp (tcp), broadcast (bc), state (stateToUse)
{
    state.appendChild (juce::ValueTree (IDs::DNAME_ARRAY), nullptr);
}

DeviceFinder::~DeviceFinder() = default;
} // namespace ORV
