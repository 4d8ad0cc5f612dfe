// The processor's reconnect job and the commit of the unit it chooses: finding the held, saved or
// any unit, asking before the settings of another unit are replaced, and selecting a unit.

#include "core/PluginProcessor.h"

#include "editor/orv_info_window.h"
#include "link/PosixSocket.h"
#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"

namespace ORV
{
namespace
{
constexpr int announcementListeningMs = 1500;

// Each failed serial query may take a few seconds; a job gives up on the rest after this many.
constexpr int maxCandidatesVerified = 3;

/** A unit the job may choose; verified when its serial was read from it just now. */
struct Candidate
{
    juce::String address;
    juce::String serial;
    bool verified = false;
};

/** The first entry with the held serial, else the first with the saved one, else the first. */
template <typename Entries, typename SerialOf>
int preferredIndex (const Entries& entries, SerialOf serialOf, const juce::String& held, const juce::String& saved)
{
    for (const auto& wanted : { held, saved })
    {
        if (wanted.isEmpty())
            continue;

        for (size_t i = 0; i < entries.size(); ++i)
            if (serialOf (entries[i]) == wanted)
                return static_cast<int> (i);
    }

    return entries.empty() ? -1 : 0;
}

juce::String reasonForMissingUnit (const juce::String& heldSerial)
{
    return "Saved device " + heldSerial
           + " isn't on the network. Keeping your settings until it returns. Change Device switches to another unit (held settings are replaced unless you save a preset first).";
}

juce::String promptMessage (const juce::String& heldSerial, const juce::String& serial, const juce::String& address)
{
    return "This plugin still holds the settings of device " + heldSerial
           + ", which isn't on the network right now. Connecting to another device (" + serial + " at " + address
           + ") will replace them with that device's current settings.\n\nSave a preset first if you want to keep them.";
}
} // namespace

//==============================================================================
void PluginProcessor::kickReconnect()
{
    if (shuttingDown.load() || bypassApplied.load() || ! ready.load() || ! editorCreated.load())
        return;

    if (reconnectInFlight.exchange (true))
        return;

    const auto& state = apvts.state;
    ReconnectRequest request;
    request.deviceIP = state[IDs::DEVICE_IP].toString();
    request.serial = state[IDs::SERIAL].toString();
    request.slaveConnectedIP = state[IDs::SLAVE_CONNECTED_IP].toString();

    {
        const std::lock_guard<std::mutex> lock (heldLock);
        request.heldSerial = heldSerial;
        request.heldAddress = heldAddress;
    }

    request.instanceCount = registry->count();
    request.processor = selfReference;

    connectionPool.addJob ([this, request]
                           { attemptReconnect (request); });
}

//==============================================================================
void PluginProcessor::attemptReconnect (const ReconnectRequest& request)
{
    const auto stopping = [this]
    { return shuttingDown.load() || detail::currentWorkShouldStop(); };

    if (stopping())
    {
        reconnectInFlight.store (false);
        return;
    }

    std::unique_lock<std::mutex> jobLock (reconnectMutex);

    if (stopping() || deviceFinder == nullptr || tcpIp == nullptr || broadcast == nullptr)
    {
        reconnectInFlight.store (false);
        return;
    }

    auto& finder = *deviceFinder;
    const auto targetAddress = request.heldAddress.isNotEmpty() ? request.heldAddress : request.deviceIP;
    const auto targetSerial = request.heldSerial.isNotEmpty() ? request.heldSerial : request.serial;

    juce::String chosenAddress, chosenSerial;

    // The held or saved unit, asked directly.
    if (targetAddress.isNotEmpty() && targetSerial.isNotEmpty())
    {
        if (const auto serial = finder.getSerialFromDevice (targetAddress); DeviceFinder::isUsableSerial (serial) && serial == targetSerial)
        {
            chosenAddress = targetAddress;
            chosenSerial = serial;
        }
    }

    // A single instance looks at the unit at DEVICE_IP, then searches by broadcast. Nothing about
    // a unit found here is published: the commit does that once the unit is settled.
    if (request.instanceCount <= 1 && chosenAddress.isEmpty() && ! stopping())
    {
        finder.publishProperty (IDs::SEARCHING_DEVICE_NUMBER, 1);

        std::vector<Candidate> candidates;
        const auto current = finder.getStateText (IDs::DEVICE_IP);
        bool confirmed = false;

        if (current.isNotEmpty())
        {
            tcpIp->setIP (current);

            if (finder.checkSocketConnect() >= 1 && ! stopping())
            {
                const auto check = finder.checkRightDevice();

                if (check == 1)
                {
                    if (const auto serial = finder.getSerialFromDevice (current); DeviceFinder::isUsableSerial (serial))
                    {
                        candidates.push_back ({ current, serial, true });
                        confirmed = true;
                    }
                }
                else if (check != 2 && ! stopping() && finder.getSerialFromDevice (current) == "Error")
                {
                    finder.publishProperty (IDs::DEVICE_IP, juce::String());
                }
            }
        }

        if (confirmed)
        {
            finder.publishProperty (IDs::DEVICE_FINDER, false);
            finder.publishProperty (IDs::DEVICE_CHECKER, false);
            finder.publishProperty (IDs::DEVICE_FINDER_RESULT, 1);
        }
        else if (! stopping())
        {
            DeviceFinder::Pick pick;
            const auto result = finder.doABroadcast (&pick);

            if (result == 1)
            {
                candidates.push_back ({ pick.address, pick.serial, true });
                finder.publishProperty (IDs::DEVICE_FINDER, false);
                finder.publishProperty (IDs::DEVICE_FINDER_RESULT, 1);
            }
            else if (result == 10 || result == 12)
            {
                finder.publishProperty (IDs::SERIAL_ALERT_WRONG_SERIAL, true);
                finder.publishProperty (IDs::DEVICE_FINDER_RESULT, 1);
            }
            else if (result == -10)
            {
                finder.publishProperty (IDs::DEVICE_FINDER, false);
                finder.publishProperty (IDs::DEVICE_FINDER_RESULT, -1);
            }
        }

        // The units of the latest search (this one's, or one left from a sweep).
        const auto found = broadcast->getResults();

        for (int j = 0; j < found.addresses.size(); ++j)
            if (found.addresses[j].isNotEmpty() && found.serials[j].isNotEmpty())
                candidates.push_back ({ found.addresses[j], found.serials[j], false });

        // The address last handed to the HTTP client, when no search found anything.
        if (candidates.empty() && request.slaveConnectedIP.isNotEmpty())
            candidates.push_back ({ request.slaveConnectedIP, {}, false });

        // A candidate is taken only with the serial it shows now: one that gives none is never
        // offered or committed.
        for (int attempts = 0; ! candidates.empty() && attempts < maxCandidatesVerified && ! stopping(); ++attempts)
        {
            const auto index = static_cast<size_t> (preferredIndex (
                candidates,
                [] (const Candidate& c)
                { return c.serial; },
                request.heldSerial,
                targetSerial));
            auto candidate = candidates[index];

            if (! candidate.verified)
                candidate.serial = finder.getSerialFromDevice (candidate.address);

            if (DeviceFinder::isUsableSerial (candidate.serial))
            {
                chosenAddress = candidate.address;
                chosenSerial = candidate.serial;
                break;
            }

            candidates.erase (candidates.begin() + static_cast<std::ptrdiff_t> (index));
        }
    }

    // Last resort, and the only search with several instances: the units' announcements.
    if (chosenAddress.isEmpty() && ! stopping())
    {
        const auto heard = sniffDeviceAnnouncements (announcementListeningMs);

        if (! stopping())
            publishDeviceList (request.processor, heard);

        const auto index = preferredIndex (
            heard,
            [] (const std::pair<juce::String, juce::String>& p)
            { return p.second; },
            request.heldSerial,
            targetSerial);

        if (index >= 0)
        {
            chosenAddress = heard[static_cast<size_t> (index)].first;
            chosenSerial = heard[static_cast<size_t> (index)].second;
        }
    }

    if (stopping())
    {
        reconnectInFlight.store (false);
        return;
    }

    if (chosenAddress.isEmpty())
    {
        const bool heldUnitMissing = request.instanceCount >= 2 && request.heldSerial.isNotEmpty();
        setArbitrationReason (request.processor, heldUnitMissing ? reasonForMissingUnit (request.heldSerial) : juce::String());

        // Whatever answered meanwhile, no unit is bound: the timer keeps kicking. A bypass
        // release that came meanwhile stays as it is.
        if (! bypassApplied.load())
        {
            finder.publishProperty (IDs::CONNECTION, false);
            finder.publishProperty (IDs::DEVICE_FINDER_SEARCHING, true);
        }
        reconnectInFlight.store (false);
        return;
    }

    setArbitrationReason (request.processor, {});
    const auto port = finder.queryDevicePort (chosenAddress).port;
    jobLock.unlock();

    // The flag stays set until the message thread has dealt with the unit.
    const bool posted = juce::MessageManager::callAsync ([weak = request.processor, chosenAddress, chosenSerial, port]
                                                         {
                                                             if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                                                 p->takeChosenUnit (chosenAddress, chosenSerial, port); });

    if (! posted)
        reconnectInFlight.store (false);
}

//==============================================================================
void PluginProcessor::takeChosenUnit (const juce::String& address, const juce::String& serial, int port)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::String held;
    {
        const std::lock_guard<std::mutex> lock (heldLock);
        held = heldSerial;
    }

    if (held.isEmpty() || held == serial)
    {
        commitDeviceConnection (address, serial, port);
        return;
    }

    // The instance holds another unit's settings: only the user may replace them.
    apvts.state.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);

    if ((serial == lastPromptedSerial && promptDeclined) || getActiveEditor() == nullptr || promptShowing)
    {
        reconnectInFlight.store (false);
        return;
    }

    promptShowing = true;
    lastPromptedSerial = serial;
    reconnectInFlight.store (false);

    auto onResult = [weak = selfReference, address, serial, port] (bool connect)
    {
        auto* p = weak.get();

        if (p == nullptr || p->shuttingDown.load())
            return;

        p->promptShowing = false;

        if (! connect)
        {
            p->promptDeclined = true;
            return;
        }

        p->promptDeclined = false;

        {
            const std::lock_guard<std::mutex> lock (p->heldLock);
            p->heldSerial = serial;
            p->heldAddress = address;
        }

        p->pushHeldOnCommit.store (false);
        p->echoGuardArmed.store (false);
        p->commitDeviceConnection (address, serial, port);
    };

    // Deletes itself when answered; closed without an answer when this processor goes. The
    // window translates its button texts.
    new InfoWindow ("Discard current settings?",
                    promptMessage (held, serial, address),
                    "Connect anyway",
                    "Cancel",
                    std::move (onResult),
                    &promptWindows);
}

void PluginProcessor::commitDeviceConnection (const juce::String& address, const juce::String& serial, int port)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& state = apvts.state;
    committing.store (true);
    const bool pushArmed = pushHeldOnCommit.load();
    const bool connected = port > 0;

    state.setProperty (IDs::DEVICE_IP, address, nullptr);

    if (connected)
        state.setProperty (IDs::DEVICE_PORT, port, nullptr);

    state.setProperty (IDs::SERIAL, serial, nullptr);
    state.setProperty (IDs::CONNECTION, connected, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);

    juce::String heldBefore;
    {
        const std::lock_guard<std::mutex> lock (heldLock);
        heldBefore = heldSerial;
    }

    selectAddress (address, serial);

    juce::String heldNow;
    {
        const std::lock_guard<std::mutex> lock (heldLock);

        // Committing another unit keeps the settings the instance holds.
        if (heldBefore.isNotEmpty() && heldBefore != serial)
            heldSerial = heldBefore;

        heldNow = heldSerial;
    }

    if (state[IDs::DEVICE_IP].toString().trim().isEmpty())
    {
        // The unit did not take the connection: nothing is bound, so the search goes on.
        state.setProperty (IDs::CONNECTION, false, nullptr);
        state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    }
    else if (connected && pushArmed && serial == heldNow)
    {
        const auto httpPort = static_cast<int> (state.getProperty (IDs::HTTP_PORT, 80));
        pushParameterValues (address, httpPort);
        pushHeldOnCommit.store (false);
    }

    committing.store (false);
    reconnectInFlight.store (false);
}

//==============================================================================
void PluginProcessor::setIPAddress (const juce::String& address)
{
    selectAddress (address, {});
}

void PluginProcessor::selectAddress (const juce::String& address, const juce::String& knownSerial)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (address.isEmpty() || tcpIp == nullptr)
        return;

    auto& state = apvts.state;
    tcpIp->setIP (address);

    if (tcpIp->checkSocketConnection (address) < 1)
    {
        state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
        pluginInit = true;
        return;
    }

    pushHeldOnCommit.store (false);

    // The unit's serial: as the caller knows it, else as listed, else as the unit shows it. The
    // held address never goes without it, or the next job would go back to the old unit.
    auto serial = knownSerial;

    if (serial.isEmpty())
        serial = state.getChildWithName (IDs::DEVICE_IP_LIST).getChildWithProperty (IDs::DEVICE_IP, address)[IDs::SERIAL].toString();

    if (serial.isEmpty() && deviceFinder != nullptr)
        if (const auto shown = deviceFinder->getSerialFromDevice (address); DeviceFinder::isUsableSerial (shown))
            serial = shown;

    if (serial.isNotEmpty())
    {
        state.setProperty (IDs::SERIAL, serial, nullptr);

        if (serial == lastPromptedSerial)
        {
            promptDeclined = false;
            lastPromptedSerial.clear();
        }
    }

    {
        const std::lock_guard<std::mutex> lock (heldLock);

        if (serial.isNotEmpty())
            heldSerial = serial;

        heldAddress = address;
    }

    state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
    state.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
    pluginInit = true;
    state.setProperty (IDs::DEVICE_IP, address, nullptr);
}
} // namespace ORV
