/*
 * Answers questions about units through the TcpIp client and the Broadcast discovery, reading
 * DEVICE_IP, SERIAL and DEVICE_NAME from the mirror. getSerialFromDevice and checkRightDevice
 * fetch "/dinfo", and queryDevicePort fetches "/info" under portLock. probeAddress retries TCP
 * connects. doABroadcast runs a search, then checks the candidates it found with connection probes
 * and serial queries, and hands back the unit it takes instead of publishing it.
 */
#include "link/orv_device_finder.h"

#include "core/Identifiers.h"
#include "link/PosixSocket.h"
#include "link/UnitPages.h"
#include "link/orv_broadcast.h"
#include "link/orv_tcp_ip.h"

#include <juce_events/juce_events.h>

namespace ORV
{
namespace
{
// Serves both as the failure result and as an answer text that is itself treated as a failure.
const juce::String errorText ("Error");
} // namespace

DeviceFinder::DeviceFinder (TcpIp& client, Broadcast& discovery, juce::ValueTree& state)
    : tcpIp (client)
    , broadcast (discovery)
    , stateTree (state)
    , mirror (state, { IDs::DEVICE_IP, IDs::SERIAL, IDs::DEVICE_NAME })
    , dnameArray (IDs::DNAME_ARRAY)
{
    // The node is appended once here and not touched again in this file.
    if (stateTree.isValid())
        stateTree.appendChild (dnameArray, nullptr);
}

DeviceFinder::~DeviceFinder() = default;

void DeviceFinder::publishProperty (const juce::Identifier& property, const juce::var& value) const
{
    mirror.publishProperty (property, value);
}

void DeviceFinder::appendChildToRoot (juce::ValueTree child) const
{
    mirror.appendChildToRoot (child);
}

juce::String DeviceFinder::getStateText (const juce::Identifier& property) const
{
    return mirror.get (property);
}

juce::String DeviceFinder::getSerialFromDevice (const juce::String& address) const
{
    const auto answer = tcpIp.fetchPage ("/dinfo", address);

    // A non-ok code, or an answer whose whole text is "Error", ends the query at once.
    if (answer.code != TcpIp::Code::ok || answer.text == errorText)
        return errorText;

    if (UnitPages::isNotFound (answer.text) || answer.text.length() < UnitPages::minIdentityPageLength)
    {
        // The unit answered with an error or a stub page: look once more whether the selected
        // unit is reachable at all (the result changes nothing).
        if (! detail::currentWorkShouldStop())
            tcpIp.checkSocketConnection (mirror.get (IDs::DEVICE_IP));

        return errorText;
    }

    if (const auto serial = UnitPages::serialFromIdentityPage (answer.text))
        return *serial;

    return errorText;
}

int DeviceFinder::getDevicePort (const juce::String& address) const
{
    const auto port = queryDevicePort (address);

    // DEVICE_PORT changes only for a failed request or a page with the field. A rejected page
    // (port -1, not failed) and a page without the field leave it as it was.
    if (const auto value = port.published())
        publishProperty (IDs::DEVICE_PORT, *value);

    return port.port;
}

DeviceFinder::StreamPort DeviceFinder::queryDevicePort (const juce::String& address) const
{
    TcpIp::Answer answer;

    {
        // The lock covers only the fetch, so parsing runs in parallel with other requests.
        const juce::ScopedLock sl (portLock);
        answer = tcpIp.fetchPage ("/info", address);
    }

    if (answer.code < 0)
        return { -1, true, false };

    const auto field = UnitPages::streamPortFromInfoPage (answer.text);

    // A rejected page is not a failed request: it returns -1 but publishes nothing.
    if (! field.usable)
        return { -1, false, false };

    return { field.port, false, field.hasField };
}

int DeviceFinder::checkSocketConnect() const
{
    // The address as this finder sees it: what it published last, even while that is on its
    // way to the tree, so the probe and the identity check always look at the same unit.
    return probeAddress (mirror.get (IDs::DEVICE_IP));
}

int DeviceFinder::checkSocketConnect (const juce::String& address) const
{
    return probeAddress (address);
}

bool DeviceFinder::isUsableSerial (const juce::String& serial)
{
    return serial.isNotEmpty() && serial != errorText;
}

int DeviceFinder::probeAddress (const juce::String& address) const
{
    // Up to probeAttempts tries, each bounded by the client's probe timeout. A stop request is
    // checked before every try.
    for (int attempt = 0; attempt < probeAttempts; ++attempt)
    {
        if (detail::currentWorkShouldStop())
            return -1;

        if (tcpIp.checkSocketConnection (address) > 0)
            return 1;
    }

    return -1;
}

int DeviceFinder::checkRightDevice (int) const
{
    const auto answer = tcpIp.fetchPage ("/dinfo", mirror.get (IDs::DEVICE_IP));

    // A negative code means no answer at all, which is distinct from a bad page (-1).
    if (answer.code < 0)
        return -2;

    if (UnitPages::isNotFound (answer.text) || answer.text.length() < UnitPages::minIdentityPageLength)
    {
        if (! detail::currentWorkShouldStop())
            tcpIp.checkSocketConnection (mirror.get (IDs::DEVICE_IP));

        return -1;
    }

    const auto deviceName = mirror.get (IDs::DEVICE_NAME);
    const auto savedSerial = mirror.get (IDs::SERIAL);
    // An empty saved device name counts as found.
    const bool nameFound = deviceName.isEmpty() || answer.text.contains (deviceName);

    if (savedSerial.isNotEmpty())
    {
        const auto serialNow = mirror.get (IDs::SERIAL);
        const bool serialFound = serialNow.isEmpty() || answer.text.contains (serialNow);

        if (! nameFound)
            return -1;

        // For example, a page holding the name but not the saved serial gives 2; a page without
        // the name gives -1 whatever the serial.
        return serialFound ? 1 : 2;
    }

    return nameFound ? 1 : -1;
}

int DeviceFinder::doABroadcast (Pick* pick)
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    // The saved serial is the one held as the search begins.
    const auto saved = mirror.get (IDs::SERIAL);

    if (broadcast.broadcastToAllInterfaces() < 1 || detail::currentWorkShouldStop())
        return -1;

    // Nothing about the unit taken is published here: the caller first checks it against the
    // settings the instance holds (and may ask the user), and its commit writes the unit.
    const auto take = [pick] (const juce::String& address, const juce::String& serial)
    {
        if (pick != nullptr)
            *pick = { address, serial };

        return 1;
    };

    const auto found = broadcast.getResults();
    const auto count = found.addresses.size();

    // A single unit is taken whatever its serial, once it accepts a connection and gives a usable
    // serial.
    if (count == 1)
    {
        const auto address = found.addresses[0];

        if (probeAddress (address) < 1)
            return -2;

        const auto serial = getSerialFromDevice (address);

        if (! isUsableSerial (serial))
            return -1;

        return take (address, serial);
    }

    if (count < 1)
        return -10;

    for (int j = 0; j < count; ++j)
    {
        if (detail::currentWorkShouldStop())
            return -1;

        const auto address = found.addresses[j];

        if (address.isEmpty())
            continue;

        const auto serial = getSerialFromDevice (address);

        if (! isUsableSerial (serial))
            continue;

        // When no serial is saved, the first unit with a usable serial is taken; otherwise the
        // first unit with the saved serial is.
        if (saved.isEmpty() || serial == saved)
            return take (address, serial);

        // Each usable serial that does not match appends its own SERIAL_ARRAY node holding one
        // item.
        juce::ValueTree item (IDs::SERIAL_ARRAY_ITEM);
        item.setProperty (IDs::SERIAL, serial, nullptr);
        juce::ValueTree array (IDs::SERIAL_ARRAY);
        array.appendChild (item, nullptr);
        appendChildToRoot (array);
    }

    // With no saved serial, any usable unit would have been taken above, so 10 means none was
    // usable.
    return saved.isNotEmpty() ? 12 : 10;
}
} // namespace ORV
