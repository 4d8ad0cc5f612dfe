// The processor's reaction to its state tree and the application of the unit's reported state
// (control values, hardware-override flags, gain reduction) to the parameters and the tree.

#include "core/PluginProcessor.h"

#include "core/UnitJson.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"

#include <utility>

namespace ORV
{
namespace
{
// Positions of "knobs": 0 and 10 .. 12 are switches, 1 .. 9 knobs, 13 the unit's brightness.
constexpr int numReportedControls = 14;

bool isKnobIndex (int index) noexcept
{
    return index >= 1 && index <= 9;
}

bool isSwitchIndex (int index) noexcept
{
    return index == 0 || (index >= 10 && index <= 12);
}

bool holdsVisibleCharacter (const juce::String& text)
{
    return text.trim().isNotEmpty();
}

bool changesWithEveryDatagram (const juce::ValueTree& tree, const juce::Identifier& property)
{
    return property == IDs::UDP_JSON_DATA_KNOBS || property == IDs::UDP_JSON_DATA_COMP || property == IDs::COMP
           || tree.hasType ("PARAM") || tree.hasType (IDs::MANUAL_OVERRIDE);
}
} // namespace

void PluginProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // What changes with every datagram (the stream's texts, the gain reduction, parameter values
    // and override markers) is copied for saves off the message thread at the knob sender's next
    // tick, once for all the changes of a datagram: a copy of the whole tree per change would
    // double the cost of a datagram. The sender sleeps while nothing is to be sent, so it is woken
    // for that tick. A save takes the parameter values from the parameters themselves anyway.
    if (changesWithEveryDatagram (tree, property))
    {
        snapshotStale = true;
        knobBatchProcessor.wake();
    }
    else
    {
        refreshStateSnapshot();
    }

    // Only the root's properties steer the processor: entries of the device list carry
    // DEVICE_IP too.
    if (tree != apvts.state || shuttingDown.load())
        return;

    // The tree calls its listeners last-registered first; the parameter listener must see the
    // new address and pull phase while this reacts to them.
    unitTarget.refresh (tree, property);

    // A stream-loss probe still running speaks of the unit and stream flag it began with. Values
    // owed to the unit held before go to nobody (a selection, a commit of another unit and a bypass
    // release all change the address), and what it reported says nothing of the new one.
    if (property == IDs::DEVICE_IP)
    {
        ++streamProbeGeneration;
        knobBatchProcessor.dropOwed();
        unitReported.fill (std::nullopt);

        // The texts stored while the unit was let go came from whatever streamed from its
        // address: no unit's values, for a pull phase to apply.
        if (std::exchange (boundUnitLetGo, false))
        {
            tree.setProperty (IDs::UDP_JSON_DATA_KNOBS, juce::String(), nullptr);
            tree.setProperty (IDs::UDP_JSON_DATA_COMP, juce::String(), nullptr);
        }
    }

    // "Discard current settings?" says the held unit is away; once it is back, that is untrue.
    if (property == IDs::CONNECTION || property == IDs::UDP_CONNECTED || property == IDs::SERIAL || property == IDs::DEVICE_IP)
        withdrawPromptWhenHeldUnitIsBack();

    if (property == IDs::BROADCAST)
    {
        if (! static_cast<bool> (tree[IDs::BROADCAST]))
            readStreamPortAfterSearch();
    }
    else if (property == IDs::DEVICE_IP)
    {
        // A commit writes the address itself.
        if (committing.load())
            return;

        const auto address = tree[IDs::DEVICE_IP].toString();

        if (! holdsVisibleCharacter (address))
            return;

        echoGuardArmed.store (false);

        if (tcpIp != nullptr)
            tcpIp->setIP (address);

        kickReconnect();
    }
    else if (property == IDs::UDP_CONNECTED)
    {
        reactToStreamFlag();
    }
    else if (property == IDs::UDP_JSON_DATA_KNOBS)
    {
        updateAPVTSFromJSON (tree[IDs::UDP_JSON_DATA_KNOBS].toString(), tree[IDs::DEVICE_IP].toString());
    }
    else if (property == IDs::UDP_JSON_DATA_COMP)
    {
        updateAPVTSFromJSON (tree[IDs::UDP_JSON_DATA_COMP].toString(), tree[IDs::DEVICE_IP].toString());
    }
    else if (property == IDs::PLUGIN_INIT)
    {
        // A pull phase takes the unit's values (or a restored session's): nothing sent before
        // it is owed any more.
        if (static_cast<bool> (tree[IDs::PLUGIN_INIT]))
        {
            knobBatchProcessor.dropOwed();
            updateAPVTSFromJSON (tree[IDs::UDP_JSON_DATA_KNOBS].toString(), tree[IDs::DEVICE_IP].toString());
        }
    }
}

void PluginProcessor::readStreamPortAfterSearch()
{
    auto& state = apvts.state;
    const auto address = state[IDs::DEVICE_IP].toString();

    if (address.isEmpty() || deviceFinder == nullptr)
        return;

    // A unit that is switched off lets "/info" wait its full timeout; every instance reading
    // its port on the shared message thread would freeze the host's windows in turn. The
    // destructor drains the pool before the finder goes.
    connectionPool.addJob ([this, weak = selfReference, address, portBefore = state[IDs::DEVICE_PORT]]
                           {
                               if (shuttingDown.load())
                                   return;

                               const auto read = deviceFinder->queryDevicePort (address);

                               juce::MessageManager::callAsync ([weak, address, portBefore, read]
                                                                {
                                                                    if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                                                        p->takeSearchPortRead (address, portBefore, read); }); });
}

void PluginProcessor::takeSearchPortRead (const juce::String& address, const juce::var& portBefore, const DeviceFinder::StreamPort& read)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& state = apvts.state;

    if (state[IDs::DEVICE_IP].toString() != address || state[IDs::DEVICE_PORT] != portBefore)
        return;

    if (const auto value = read.published())
        state.setProperty (IDs::DEVICE_PORT, *value, nullptr);
}

void PluginProcessor::reactToStreamFlag()
{
    auto& state = apvts.state;
    const bool streaming = state[IDs::UDP_CONNECTED];
    const auto address = state[IDs::DEVICE_IP].toString();
    const auto generation = ++streamProbeGeneration;

    // A bypass release leaves the stream on purpose, and without a unit address there is
    // nothing to probe: searching again would undo the release or search for nothing.
    if (bypassApplied.load() || ! holdsVisibleCharacter (address))
    {
        streamWanted.store (false);
        return;
    }

    // Until the stream flows again the scheduler asks the unit for it at every sweep time: a
    // unit that answers may still stream elsewhere, or to another port, once it streams again.
    streamWanted.store (! streaming);

    if (deviceFinder == nullptr)
        return;

    // The probes wait up to a second each for a unit that does not answer; on the shared
    // message thread every instance on that unit would freeze the host's windows in turn. The
    // destructor drains the pool before the finder goes.
    connectionPool.addJob ([this, weak = selfReference, address, generation]
                           {
                               if (shuttingDown.load() || generation != streamProbeGeneration.load())
                                   return;

                               const bool reachable = deviceFinder->checkSocketConnect (address) > 0;

                               juce::MessageManager::callAsync ([weak, address, generation, reachable]
                                                                {
                                                                    if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                                                        p->takeStreamProbeResult (address, generation, reachable); }); });
}

void PluginProcessor::takeStreamProbeResult (const juce::String& address, juce::uint32 generation, bool reachable)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& state = apvts.state;

    // The stream flag or the unit changed while the probes ran (a newer probe follows that
    // change), a unit was selected or committed (which settled the unit: no probe follows), or the
    // host bypassed meanwhile: this result no longer applies.
    if (generation != streamProbeGeneration.load() || bypassApplied.load() || state[IDs::DEVICE_IP].toString() != address)
        return;

    if (reachable)
    {
        // The unit answers but streams no more (to another port, another listener, or not at
        // all): ask it for the stream again, as after a loss, without letting it go. An address
        // whose unit was let go and that streams again may hold the unit again, or another one:
        // a job reads the serial there now (or, with one running already, at the scheduler's
        // next kick).
        if (! static_cast<bool> (state[IDs::UDP_CONNECTED]) || boundUnitLetGo)
            kickReconnect();

        return;
    }

    // A unit that streams is there, whatever its pages do (what they refuse stays owed to it and
    // goes again): only one whose stream is away too has left.
    if (static_cast<bool> (state[IDs::UDP_CONNECTED]))
        return;

    letBoundUnitGo();
    kickReconnect();
}

void PluginProcessor::letBoundUnitGo()
{
    // Set before the tree reports the change of CONNECTION: the held unit no longer counts as
    // present at the address. What was to go there goes nowhere, and what the unit reported says
    // nothing of the unit found there next.
    boundUnitLetGo = true;
    knobBatchProcessor.dropUnsent();
    unitReported.fill (std::nullopt);

    auto& state = apvts.state;
    state.setProperty (IDs::CONNECTION, false, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    lastKickMs.store (0);
}

//==============================================================================
void PluginProcessor::updateAPVTSFromJSON (const juce::String& json, const juce::String& senderAddress)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& state = apvts.state;

    // A let-go unit's address may stream for another unit now.
    if (json.isEmpty() || boundUnitLetGo || senderAddress != state[IDs::DEVICE_IP].toString())
        return;

    const auto object = UnitJson::parseObject (json);
    auto* members = object.getDynamicObject();

    if (members == nullptr)
        return;

    if (members->hasProperty ("knobs"))
    {
        if (const auto* elements = members->getProperty ("knobs").getArray(); elements != nullptr && ! elements->isEmpty())
        {
            // Positions after the brightness name nothing and are not looked at.
            const auto count = juce::jmin (elements->size(), numReportedControls);

            for (int i = 0; i < count; ++i)
            {
                const auto& element = elements->getReference (i);

                // An element that is not an array voids the rest of the text, "comp" included.
                if (! element.isArray())
                    return;

                applyUnitElement (i, element);
            }

            pluginInit = false;
        }
    }

    if (const auto comp = UnitJson::readComp (object))
        state.setProperty (IDs::COMP, *comp, nullptr);
}

void PluginProcessor::applyUnitElement (int index, const juce::var& element)
{
    const auto reported = UnitJson::readElement (element);
    auto& state = apvts.state;
    auto node = state.getChildWithProperty ("id", juce::String (index));

    if (! reported.has_value() || ! node.isValid())
        return;

    // Without item 4 the element says nothing about hardware override.
    const bool overridden = reported->hardwareOverride.value_or (false);
    const auto now = guardClock.now();
    const bool owedHolds = owedValueHolds (index, *reported, overridden);
    const bool heldBack = owedHolds || static_cast<bool> (state[IDs::MOUSE_DRAG]) || echoGuardHolds (index, now);

    if (reported->value.has_value() && (overridden || ! heldBack))
    {
        auto* parameter = apvts.getParameter (juce::String (index));

        // A knob's value is its real value, a switch's the normalised one (on from 0.5).
        const auto normalised = isKnobIndex (index) ? (parameter != nullptr ? parameter->convertTo0to1 (*reported->value) : 0.0f)
                                                    : juce::jlimit (0.0f, 1.0f, *reported->value);

        // Every datagram repeats every control. A control the unit did not move is left alone:
        // guarding it would drop a host change made to it within the next 50 ms.
        if (parameter != nullptr && (isKnobIndex (index) || isSwitchIndex (index)) && parameter->getValue() != normalised)
        {
            // A knob from the unit is neither sent back nor mirrored; a switch is (no guard), but
            // for the bypass switch shortly after a raw send of it.
            if (isKnobIndex (index) || (index == 0 && now < rawBypassQuietUntil.load()))
                mirrorGuardUntil[static_cast<size_t> (index)].store (now + mirrorGuardMs);

            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
    }

    if (! reported->hardwareOverride.has_value())
        return;

    auto marker = node.getChildWithName (IDs::MANUAL_OVERRIDE);

    if (! marker.isValid())
    {
        // Set before it is appended: the node's listeners hear a child added, not a change.
        marker = juce::ValueTree (IDs::MANUAL_OVERRIDE);
        marker.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
        node.appendChild (marker, nullptr);
        return;
    }

    marker.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
}

bool PluginProcessor::owedValueHolds (int index, const UnitJson::Element& reported, bool overridden)
{
    // The first report after the address changed, or the unit was let go, has nothing to differ
    // from: it is no change made on the unit, and a value still owed to it keeps holding.
    auto& previous = unitReported[static_cast<size_t> (index)];
    const bool unitMovedIt = reported.value.has_value() && previous.has_value() && previous != reported.value;

    if (reported.value.has_value())
        previous = reported.value;

    const auto id = juce::String (index);

    // A value of the unit's own (turned on the unit) wins over what the sender owes the unit for
    // the control, and over what a request still in flight carries of it: should that request
    // fail, it leaves nothing owed.
    if (unitMovedIt)
    {
        knobBatchProcessor.dropOwed (id);
        return false;
    }

    if (! knobBatchProcessor.isOwed (id, apvts.state[IDs::DEVICE_IP].toString()))
        return false;

    // A change the unit has not taken yet stays on the plate while the unit repeats the value it
    // had; one under hardware override wins too.
    if (! overridden)
        return true;

    knobBatchProcessor.dropOwed (id);
    return false;
}

bool PluginProcessor::echoGuardHolds (int index, juce::int64 now)
{
    if (! echoGuardArmed.load() || index < 0 || index >= static_cast<int> (lastSentMs.size()))
        return false;

    const auto sent = lastSentMs[static_cast<size_t> (index)].load();

    // Not pushed yet: held only while a push to the unit these reports come from is still to
    // come. With nothing owed to it no send will ever end the hold, and its reports would be
    // ignored for good; nor is a push that cannot go out (the unit gives no stream port) let
    // hold them for longer than owedPushHoldMs.
    if (sent == 0)
        return owedPushAddress().isNotEmpty() && now - pushOwedSinceMs.load() < owedPushHoldMs;

    return now < sent + echoGuardMs;
}

//==============================================================================
void PluginProcessor::pushParameterValues (const juce::String& address, int httpPort)
{
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr || ! ranged->isAutomatable() || apvts.getParameter (ranged->getParameterID()) != ranged)
            continue;

        const auto id = ranged->getParameterID();
        knobBatchProcessor.parameterChanged (id, ranged->convertFrom0to1 (ranged->getValue()), address, httpPort);

        if (const auto index = id.getIntValue(); index >= 0 && index < static_cast<int> (lastSentMs.size()))
            lastSentMs[static_cast<size_t> (index)].store (guardClock.now());
    }
}
} // namespace ORV
