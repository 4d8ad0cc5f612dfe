#include "link/orv_tcp_ip.h"

#include "core/Identifiers.h"

namespace ORV
{
TcpIp::TcpIp (juce::ValueTree& stateToUse, const juce::String& name)
    : state (stateToUse), deviceName (name)
{
    httpPort = state.getProperty (IDs::HTTP_PORT, 80);
    state.addListener (this);
}

TcpIp::~TcpIp()
{
    state.removeListener (this);
}

void TcpIp::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && property == IDs::DEVICE_IP)
        state.setProperty (IDs::SLAVE_CONNECTED_IP, state[IDs::DEVICE_IP].toString(), nullptr);
}
} // namespace ORV
