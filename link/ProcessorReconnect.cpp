// The processor's reconnect job and the commit of the unit it chooses: finding the held, saved or
// any unit, asking before the settings of another unit are replaced, and selecting a unit.

#include "core/PluginProcessor.h"

#include "editor/orv_info_window.h"
#include "link/PosixSocket.h"
#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"

#include <optional>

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

/** A unit the job chose: its address and the serial it showed. */
struct FoundUnit
{
    juce::String address;
    juce::String serial;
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

//==============================================================================
/** The reconnect job's search, one step per member: the held or saved unit asked directly, the
    single instance's look at the unit at DEVICE_IP and its broadcast search, and the units'
    announcements. Nothing about a unit found here is published: the commit does that once the
    message thread has settled on the unit.

    Threading: a connection-pool thread holding the processor's reconnectMutex, with the
    processor's device-link objects in place (its destructor drains the pool first). */
class UnitSearch
{
public:
    UnitSearch (PluginProcessor& p, const ReconnectRequest& r)
        : processor (p)
        , finder (*p.deviceFinder)
        , request (r)
        , targetAddress (r.heldAddress.isNotEmpty() ? r.heldAddress : r.deviceIP)
        , targetSerial (r.heldSerial.isNotEmpty() ? r.heldSerial : r.serial)
    {
    }

    bool stopping() const { return processor.shuttingDown.load() || detail::currentWorkShouldStop(); }

    /** Sets a root property on the message thread, unless the job has gone stale by then. */
    void publish (const juce::Identifier& property, const juce::var& value) const
    {
        processor.postJobWrite (request, [property, value] (PluginProcessor& p)
                                { p.apvts.state.setProperty (property, value, nullptr); });
    }

    /** The held unit, else the saved one, when it shows the serial it is known by; shown gets
        the serial its address showed ("Error" when it showed none; left empty when there was
        nothing to ask). */
    std::optional<FoundUnit> heldOrSavedUnit (juce::String& shown) const
    {
        if (targetAddress.isEmpty() || targetSerial.isEmpty())
            return {};

        shown = finder.getSerialFromDevice (targetAddress);

        if (DeviceFinder::isUsableSerial (shown) && shown == targetSerial)
            return FoundUnit { targetAddress, shown };

        return {};
    }

    /** Whether the held or saved unit, when it is the one at DEVICE_IP and the instance counted
        as connected to it at the kick, is not there, asked once heldOrSavedUnit found it not:
        another unit shows its serial at the address (shown), or nothing there takes a
        connection (the stream-loss probe's connection attempts). A unit that answers its page
        with an error, or takes connections and gives no serial, may still be the held one. */
    bool boundUnitGone (const juce::String& shown) const
    {
        if (! request.connected || targetAddress.isEmpty() || targetAddress != request.deviceIP)
            return false;

        return DeviceFinder::isUsableSerial (shown) || finder.checkSocketConnect (targetAddress) < 1;
    }

    /** A single instance: the unit at DEVICE_IP when it is the right one, else a broadcast search;
        then the best of what was found that shows a serial now. */
    std::optional<FoundUnit> singleInstanceSearch() const
    {
        publish (IDs::SEARCHING_DEVICE_NUMBER, 1);

        std::vector<Candidate> candidates;

        if (auto confirmed = confirmedUnitAtDeviceIp())
        {
            candidates.push_back (*confirmed);
            publish (IDs::DEVICE_FINDER, false);
            publish (IDs::DEVICE_CHECKER, false);
            publish (IDs::DEVICE_FINDER_RESULT, 1);
        }
        else if (! stopping())
        {
            searchByBroadcast (candidates);
        }

        // The units of the latest search (this one's, or one left from a sweep).
        const auto found = processor.broadcast->getResults();

        for (int j = 0; j < found.addresses.size(); ++j)
            if (found.addresses[j].isNotEmpty() && found.serials[j].isNotEmpty())
                candidates.push_back ({ found.addresses[j], found.serials[j], false });

        // The address last handed to the HTTP client, when no search found anything.
        if (candidates.empty() && request.slaveConnectedIP.isNotEmpty())
            candidates.push_back ({ request.slaveConnectedIP, {}, false });

        return firstVerified (std::move (candidates));
    }

    /** The last resort, and the only search with several instances: the units' announcements,
        published as the list of found units. */
    std::optional<FoundUnit> announcedUnit() const
    {
        const auto heard = processor.sniffDeviceAnnouncements (announcementListeningMs);

        if (! stopping())
            processor.postJobWrite (request, [heard] (PluginProcessor& p)
                                    { PluginProcessor::publishDeviceList (p.selfReference, heard); });

        const auto index = preferredIndex (
            heard,
            [] (const PluginProcessor::DevicePair& p)
            { return p.second; },
            request.heldSerial,
            targetSerial);

        if (index < 0)
            return {};

        const auto& [address, serial] = heard[static_cast<size_t> (index)];
        return FoundUnit { address, serial };
    }

private:
    /** The unit at DEVICE_IP when it answers and is of this kind with the saved serial. A unit
        that answers with an error page instead is dropped from DEVICE_IP. */
    std::optional<Candidate> confirmedUnitAtDeviceIp() const
    {
        const auto current = finder.getStateText (IDs::DEVICE_IP);

        if (current.isEmpty())
            return {};

        processor.tcpIp->setIP (current);

        if (finder.checkSocketConnect() < 1 || stopping())
            return {};

        const auto check = finder.checkRightDevice();

        if (check == 1)
        {
            if (const auto serial = finder.getSerialFromDevice (current); DeviceFinder::isUsableSerial (serial))
                return Candidate { current, serial, true };

            return {};
        }

        if (check != 2 && ! stopping() && finder.getSerialFromDevice (current) == "Error")
            publish (IDs::DEVICE_IP, juce::String());

        return {};
    }

    /** Runs the finder's broadcast search; a unit it takes becomes the first candidate. */
    void searchByBroadcast (std::vector<Candidate>& candidates) const
    {
        DeviceFinder::Pick pick;
        const auto result = finder.doABroadcast (&pick);

        if (result == 1)
        {
            candidates.push_back ({ pick.address, pick.serial, true });
            publish (IDs::DEVICE_FINDER, false);
            publish (IDs::DEVICE_FINDER_RESULT, 1);
        }
        else if (result == 10 || result == 12)
        {
            publish (IDs::SERIAL_ALERT_WRONG_SERIAL, true);
            publish (IDs::DEVICE_FINDER_RESULT, 1);
        }
        else if (result == -10)
        {
            publish (IDs::DEVICE_FINDER, false);
            publish (IDs::DEVICE_FINDER_RESULT, -1);
        }
    }

    /** The preferred candidate that shows a serial now: one that gives none is never offered or
        committed. */
    std::optional<FoundUnit> firstVerified (std::vector<Candidate> candidates) const
    {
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
                return FoundUnit { candidate.address, candidate.serial };

            candidates.erase (candidates.begin() + static_cast<std::ptrdiff_t> (index));
        }

        return {};
    }

    PluginProcessor& processor;
    DeviceFinder& finder;
    const ReconnectRequest& request;
    const juce::String targetAddress;
    const juce::String targetSerial;
};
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
    request.connected = static_cast<bool> (state[IDs::CONNECTION]);

    {
        const std::lock_guard<std::mutex> lock (heldLock);
        request.heldSerial = heldSerial;
        request.heldAddress = heldAddress;
    }

    request.instanceCount = registry->count();
    request.processor = selfReference;
    selectionGenerationAtKick = selectionGeneration;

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

    const UnitSearch search (*this, request);
    juce::String shown;
    auto unit = search.heldOrSavedUnit (shown);

    // The unit the instance counts as connected to is not at its address: it is let go at once,
    // before the search below asks whatever is there for its stream.
    if (! unit.has_value() && ! stopping() && search.boundUnitGone (shown))
        postJobWrite (request, [address = request.deviceIP, anotherUnit = DeviceFinder::isUsableSerial (shown)] (PluginProcessor& p)
                      { p.takeBoundUnitGone (address, anotherUnit); });

    if (! unit.has_value() && request.instanceCount <= 1 && ! stopping())
        unit = search.singleInstanceSearch();

    if (! unit.has_value() && ! stopping())
        unit = search.announcedUnit();

    if (stopping())
    {
        reconnectInFlight.store (false);
        return;
    }

    ReconnectOutcome outcome;
    outcome.request = request;

    if (unit.has_value())
    {
        outcome.address = unit->address;
        outcome.serial = unit->serial;
        outcome.port = deviceFinder->queryDevicePort (unit->address).port;
    }

    jobLock.unlock();

    // Whatever the job found is settled on the message thread, after everything it published; the
    // flag stays set until then.
    const bool posted = juce::MessageManager::callAsync ([weak = request.processor, outcome]
                                                         {
                                                             if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                                                 p->finishReconnect (outcome); });

    if (! posted)
        reconnectInFlight.store (false);
}

//==============================================================================
bool PluginProcessor::selectionIsPending() const
{
    return pendingSelection != 0 && pendingSelection == selectionGeneration;
}

bool PluginProcessor::jobIsStale (const ReconnectRequest& request)
{
    // A held unit that changed since the kick (a prompt answered, a unit selected or committed,
    // a bypass, a restored session) makes the job's search one for a unit the instance no longer
    // wants. So does a typed address whose serial is still being asked for: what the job found
    // would drop that selection.
    return selectionGeneration != selectionGenerationAtKick || selectionIsPending() || currentHeldSerial() != request.heldSerial;
}

void PluginProcessor::postJobWrite (const ReconnectRequest& request, std::function<void (PluginProcessor&)> write)
{
    // At most one job is in flight, and everything it posts runs before its end reaches the
    // message thread: the kick's generation there is this job's.
    juce::MessageManager::callAsync ([request, write = std::move (write)]
                                     {
                                         auto* p = request.processor.get();

                                         if (p != nullptr && ! p->shuttingDown.load() && ! p->bypassApplied.load() && ! p->jobIsStale (request))
                                             write (*p); });
}

void PluginProcessor::finishReconnect (const ReconnectOutcome& outcome)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A host bypass that came while the job ran has released the unit, and a stale job looked
    // for a unit the instance no longer wants: either way the outcome is dropped, and the next
    // kick starts from what the instance holds now.
    const bool stale = jobIsStale (outcome.request);

    if (! bypassApplied.load() && ! stale)
    {
        if (outcome.address.isNotEmpty())
            takeChosenUnit (outcome.address, outcome.serial, outcome.port);
        else
            takeJobWithoutUnit (outcome.request);
    }

    reconnectInFlight.store (false);

    // A job for the unit the instance holds now: the change of the held unit may have come with
    // a kick, which found this job in flight and did nothing. A pending selection kicks its own
    // once it is made.
    if (stale && ! selectionIsPending())
        kickReconnect();
}

void PluginProcessor::takeBoundUnitGone (const juce::String& address, bool anotherUnitThere)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto& state = apvts.state;

    // Only the binding the job began from; a silent unit whose stream flows again has not left.
    if (! static_cast<bool> (state[IDs::CONNECTION]) || state[IDs::DEVICE_IP].toString() != address
        || (! anotherUnitThere && static_cast<bool> (state[IDs::UDP_CONNECTED])))
        return;

    letBoundUnitGo();
}

void PluginProcessor::takeJobWithoutUnit (const ReconnectRequest& request)
{
    auto& state = apvts.state;

    // An instance that still has its unit keeps it: one question its unit left unanswered is no
    // loss (the stream's loss is, and so is a unit that answered nothing in the job or another
    // unit at its address: the job had it let go, see takeBoundUnitGone). One without a unit, or
    // whose unit's address the search has dropped (its identity page failed throughout), goes on
    // searching.
    if (static_cast<bool> (state[IDs::CONNECTION]) && state[IDs::DEVICE_IP].toString().trim().isNotEmpty())
        return;

    const bool heldUnitMissing = request.instanceCount >= 2 && request.heldSerial.isNotEmpty();
    setArbitrationReason (selfReference, heldUnitMissing ? reasonForMissingUnit (request.heldSerial) : juce::String());
    state.setProperty (IDs::CONNECTION, false, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
}

void PluginProcessor::takeChosenUnit (const juce::String& address, const juce::String& serial, int port)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto held = currentHeldSerial();

    if (held.isEmpty() || held == serial)
    {
        setArbitrationReason (selfReference, {});
        commitDeviceConnection (address, serial, port);
        return;
    }

    // The held unit is there (bound at DEVICE_IP, and not let go since): the job merely missed
    // it, and there is nothing to ask.
    if (heldUnitIsPresent (held))
        return;

    // The instance holds another unit's settings: only the user may replace them.
    setArbitrationReason (selfReference, {});
    apvts.state.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);

    if ((serial == lastPromptedSerial && promptDeclined) || getActiveEditor() == nullptr || promptShowing)
        return;

    promptShowing = true;
    lastPromptedSerial = serial;

    auto onResult = [weak = selfReference, address, serial, port, generation = selectionGeneration.load()] (bool connect)
    {
        if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
            p->takePromptAnswer (address, serial, port, connect, generation);
    };

    // Deletes itself when answered; closed without an answer when this processor goes, and when
    // what it says no longer holds (see withdrawPrompt). The window translates its button texts.
    new InfoWindow ("Discard current settings?",
                    promptMessage (held, serial, address),
                    "Connect anyway",
                    "Cancel",
                    std::move (onResult),
                    &promptWindows);
}

void PluginProcessor::takePromptAnswer (const juce::String& address, const juce::String& serial, int port, bool connect, int generation)
{
    JUCE_ASSERT_MESSAGE_THREAD

    promptShowing = false;

    // The question no longer applies: a unit was selected or committed, the host bypassed (which
    // released the unit and withdrew the question) or restored a state since it was asked, or the
    // held unit is back.
    if (generation != selectionGeneration || bypassApplied.load() || heldUnitIsPresent (currentHeldSerial()))
        return;

    if (! connect)
    {
        promptDeclined = true;
        return;
    }

    promptDeclined = false;

    {
        // A host restore on another thread counts the selection and holds its unit under this
        // lock: checked again here, so that the answer never replaces the restored unit.
        const std::lock_guard<std::mutex> lock (heldLock);

        if (generation != selectionGeneration)
            return;

        heldSerial = serial;
        heldAddress = address;
    }

    pushHeldOnCommit.store (false);
    echoGuardArmed.store (false);
    commitDeviceConnection (address, serial, port);
}

void PluginProcessor::commitDeviceConnection (const juce::String& address, const juce::String& serial, int port)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A released instance stays released until the host ends the bypass.
    if (bypassApplied.load())
        return;

    beginSelection();
    auto& state = apvts.state;

    // The unit the instance is bound to and whose pages answer, committed again to ask it for its
    // stream: its values are not pulled again, so host changes keep reaching it meanwhile.
    const bool askingAgain = static_cast<bool> (state[IDs::CONNECTION]) && serial.isNotEmpty() && state[IDs::DEVICE_IP].toString() == address
                             && state[IDs::SERIAL].toString() == serial;

    committing.store (true);
    const bool pushArmed = pushHeldOnCommit.load();
    const bool connected = port > 0;

    state.setProperty (IDs::DEVICE_IP, address, nullptr);

    if (connected)
        state.setProperty (IDs::DEVICE_PORT, port, nullptr);

    state.setProperty (IDs::SERIAL, serial, nullptr);
    state.setProperty (IDs::CONNECTION, connected, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);

    const auto heldBefore = currentHeldSerial();

    if (selectionAnswersProbe (address))
    {
        if (askingAgain)
            holdUnit (address, serial);
        else
            holdSelectedUnit (address, serial.isNotEmpty() ? serial : listedSerialOf (address));
    }

    juce::String heldNow;
    {
        const std::lock_guard<std::mutex> lock (heldLock);

        // Committing another unit keeps the settings the instance holds.
        if (heldBefore.isNotEmpty() && heldBefore != serial)
            heldSerial = heldBefore;

        heldNow = heldSerial;
    }

    bool pushed = false;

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
        pushed = true;
    }

    // A push owed to the held unit stays owed until it is sent: a commit without the unit's
    // stream port sends nothing, and the next commit or sweep that reads the port sends it.
    if (pushed)
        pushHeldOnCommit.store (false);
    else if (pushArmed)
        pushHeldOnCommit.store (true);

    // A unit committed while it does not stream to this instance (yet) is asked for its stream at
    // the sweep times until it does, whether or not it ever streamed here.
    if (connected && state[IDs::DEVICE_IP].toString().trim().isNotEmpty())
    {
        lastCommitMs = scheduleClock.now();

        if (! static_cast<bool> (state[IDs::UDP_CONNECTED]))
            streamWanted.store (true);
    }

    committing.store (false);
}

//==============================================================================
void PluginProcessor::setIPAddress (const juce::String& address)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (address.isEmpty() || tcpIp == nullptr)
        return;

    const auto generation = beginSelection();

    if (! selectionAnswersProbe (address))
        return;

    // The unit's serial: as listed, else as the unit shows it, so that the next job looks for this
    // unit and not the one held before. A unit that shows none is held by its address, with the
    // serial held before.
    if (const auto listed = listedSerialOf (address); listed.isNotEmpty() || deviceFinder == nullptr)
    {
        holdSelectedUnit (address, listed);
        return;
    }

    // Asking the unit may take seconds: that wait belongs on the pool. The selection is made
    // when the answer is back, unless another selection, a commit, a bypass or the processor's
    // end came first.
    pendingSelection = generation;
    connectionPool.addJob ([this, weak = selfReference, address, generation]
                           {
                               auto shown = shuttingDown.load() ? juce::String() : deviceFinder->getSerialFromDevice (address);

                               if (! DeviceFinder::isUsableSerial (shown))
                                   shown.clear();

                               juce::MessageManager::callAsync ([weak, address, shown, generation]
                                                                {
                                                                    if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                                                        p->takeTypedSerial (address, shown, generation); }); });
}

void PluginProcessor::takeTypedSerial (const juce::String& address, const juce::String& serial, int generation)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (selectionGeneration != generation)
        return;

    // Made now: a job kicked while the serial was asked for searched for the unit held before,
    // and its outcome was dropped. The selection kicks one for this unit itself: when the address
    // is the one already set, the tree reports no change of it, and nothing else would.
    pendingSelection = 0;
    beginSelection();
    holdSelectedUnit (address, serial);
    kickReconnect();
}

bool PluginProcessor::selectionAnswersProbe (const juce::String& address)
{
    tcpIp->setIP (address);

    if (tcpIp->checkSocketConnection (address) >= 1)
        return true;

    apvts.state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    pluginInit = true;
    return false;
}

juce::String PluginProcessor::listedSerialOf (const juce::String& address) const
{
    return apvts.state.getChildWithName (IDs::DEVICE_IP_LIST).getChildWithProperty (IDs::DEVICE_IP, address)[IDs::SERIAL].toString();
}

void PluginProcessor::holdSelectedUnit (const juce::String& address, const juce::String& serial)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& state = apvts.state;
    pushHeldOnCommit.store (false);
    holdUnit (address, serial);

    state.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
    state.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
    pluginInit = true;
    state.setProperty (IDs::DEVICE_IP, address, nullptr);
}

void PluginProcessor::holdUnit (const juce::String& address, const juce::String& serial)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Selected, or committed after its serial was read there: the unit at the address is known.
    boundUnitLetGo = false;

    if (serial.isNotEmpty())
    {
        apvts.state.setProperty (IDs::SERIAL, serial, nullptr);

        if (serial == lastPromptedSerial)
        {
            promptDeclined = false;
            lastPromptedSerial.clear();
        }
    }

    const std::lock_guard<std::mutex> lock (heldLock);

    if (serial.isNotEmpty())
        heldSerial = serial;

    heldAddress = address;
}

//==============================================================================
int PluginProcessor::beginSelection()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // What was begun for the unit held before is stale from here on: a typed address's serial
    // still being asked for, a job kicked earlier, an open question about another unit, and a
    // stream-loss probe still running (also when the address stays the same, of which the tree
    // reports no change).
    withdrawPrompt();
    ++streamProbeGeneration;
    return ++selectionGeneration;
}

void PluginProcessor::withdrawPrompt()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! promptShowing)
        return;

    // Closed without an answer: nothing is committed, and the unit may be offered again should
    // the held unit go once more.
    promptShowing = false;
    promptWindows.closeAll();
}

void PluginProcessor::withdrawPromptWhenHeldUnitIsBack()
{
    if (promptShowing && heldUnitIsPresent (currentHeldSerial()))
        withdrawPrompt();
}

juce::String PluginProcessor::currentHeldSerial()
{
    const std::lock_guard<std::mutex> lock (heldLock);
    return heldSerial;
}

bool PluginProcessor::heldUnitIsPresent (const juce::String& held) const
{
    const auto& state = apvts.state;
    return held.isNotEmpty() && ! boundUnitLetGo && state[IDs::SERIAL].toString() == held && state[IDs::DEVICE_IP].toString().trim().isNotEmpty()
           && (static_cast<bool> (state[IDs::CONNECTION]) || static_cast<bool> (state[IDs::UDP_CONNECTED]));
}
} // namespace ORV
