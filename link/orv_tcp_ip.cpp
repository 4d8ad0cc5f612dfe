/*
 * Forms the HTTP client for units. fetchPage parses the host as a unit address, fetches the path
 * on the configured HTTP port and keeps the text of the last successful answer under responseLock.
 * checkSocketConnection only tests whether a TCP connection can be made. As a tree listener, it
 * mirrors DEVICE_IP into SLAVE_CONNECTED_IP in its canonical form and answers TCP_QUIT with
 * TCP_EXIT.
 */
#include "link/orv_tcp_ip.h"

#include "core/Identifiers.h"
#include "link/Ipv4Address.h"
#include "link/PosixSocket.h"

namespace ORV
{
namespace
{
int httpPortOf (const juce::ValueTree& state)
{
    // Read once at construction. A missing property or a value outside 1..65535, such as 0 or
    // 70000, gives 80.
    const int port = state.getProperty (IDs::HTTP_PORT, 80);
    return port >= 1 && port <= 65535 ? port : 80;
}

// Lets the client's waits end early when the pool job running the call is asked to stop.
const std::function<bool()> stopCheck = []
{ return detail::currentWorkShouldStop(); };
} // namespace

TcpIp::TcpIp (juce::ValueTree& state, const juce::String&)
    : stateTree (state)
    , mirror (state, { IDs::DEVICE_IP })
    , httpPort (httpPortOf (state))
{
    stateTree.addListener (this);
}

TcpIp::~TcpIp()
{
    stateTree.removeListener (this);
}

void TcpIp::setIP (juce::String address)
{
    mirror.publishProperty (IDs::SLAVE_CONNECTED_IP, Ipv4Address::canonicalUnitAddress (address));
}

// The int and bool arguments are ignored; only the answer code is returned.
int TcpIp::getSite (int, const juce::String& path, const juce::String& host, bool)
{
    return fetchPage (path, host).code;
}

TcpIp::Answer TcpIp::fetchPage (const juce::String& path, const juce::String& host)
{
    if (path.isEmpty() || host.isEmpty())
        return { Code::emptyArgument, {} };

    const auto address = Ipv4Address::parseUnitAddress (host);

    if (! address.has_value())
        return { Code::noConnection, {} };

    // The Host header uses the parsed address in its canonical text form, not the caller's string.
    auto answer = HttpGet::get (*address, httpPort, path, address->toString(), limits, stopCheck);

    if (answer.code == Code::ok)
    {
        const std::lock_guard<std::mutex> guard (responseLock);
        lastResponse = answer.text;
    }

    return answer;
}

int TcpIp::checkSocketConnection (const juce::String& address)
{
    // An empty address means the selected unit, DEVICE_IP as the mirror holds it.
    const auto text = address.isEmpty() ? mirror.get (IDs::DEVICE_IP) : address;
    const auto parsed = Ipv4Address::parseUnitAddress (text);

    if (! parsed.has_value())
        return -1;

    return HttpGet::canConnect (*parsed, httpPort, probeTimeoutMs, stopCheck) ? 1 : -1;
}

juce::String TcpIp::getLastResponse() const
{
    const std::lock_guard<std::mutex> guard (responseLock);
    return lastResponse;
}

juce::String TcpIp::getSelectedAddress() const
{
    return mirror.get (IDs::DEVICE_IP);
}

void TcpIp::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The tree argument is ignored, so a DEVICE_IP change on any node under the root triggers
    // this. The value published is always the root's.
    if (property == IDs::TCP_QUIT)
        mirror.publishProperty (IDs::TCP_EXIT, true);
    else if (property == IDs::DEVICE_IP)
        mirror.publishProperty (IDs::SLAVE_CONNECTED_IP, Ipv4Address::canonicalUnitAddress (stateTree[IDs::DEVICE_IP].toString()));
}
} // namespace ORV
