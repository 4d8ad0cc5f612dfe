// The processor's host state: the binary XML block of the state tree, its restore, and the side
// file of found units written with every save.

#include "core/PluginProcessor.h"

#include "core/SafeXml.h"
#include "link/Ipv4Address.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"

#include <cmath>

namespace ORV
{
namespace
{
const char* const sideFileName = "device_settings.xml";

bool onMessageThread()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}
} // namespace

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = stateForSaving();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    writeSideFile (state);
}

void PluginProcessor::writeSideFile (const juce::ValueTree& savedState) const
{
    const auto list = savedState.getChildWithName (IDs::DEVICE_IP_LIST);

    if (! list.isValid() || list.getNumChildren() == 0)
        return;

    juce::ValueTree side ("ORVState");
    side.appendChild (list.createCopy(), nullptr);
    side.setProperty (IDs::DEVICE_IP, savedState[IDs::DEVICE_IP], nullptr);
    side.setProperty (IDs::SERIAL, savedState[IDs::SERIAL].toString(), nullptr);

    const auto xml = side.createXml();

    // The folder is the one the processor named at construction, never a path read back from
    // the tree, so nothing in a state can point the write elsewhere.
    if (xml == nullptr || sideFileFolder == juce::File() || ! juce::File::isAbsolutePath (sideFileFolder.getFullPathName()))
        return;

    if (! sideFileFolder.isDirectory() && ! sideFileFolder.createDirectory().wasOk())
        return;

    // Written through a temporary file that then replaces the target.
    xml->writeTo (sideFileFolder.getChildFile (sideFileName));
}

//==============================================================================
void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = xmlFromBinaryBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    const auto serial = xml->getStringAttribute (IDs::SERIAL.toString());

    // The address is outside input: only a strict unit address is held, anything else as none.
    const auto address = Ipv4Address::canonicalUnitAddress (xml->getStringAttribute (IDs::DEVICE_IP.toString()));

    // What was begun for the settings held before is stale from here on: a job kicked earlier, a
    // typed address's serial still being asked for, and an answer to "Discard current settings?",
    // whenever the message thread takes it (the window closes below). Counted before the held unit
    // changes, under the lock under which an answer checks the count and holds its unit: an
    // answer taken after this finds itself stale, and one taken before has its unit replaced by
    // the restored one here.
    {
        const std::lock_guard<std::mutex> lock (heldLock);
        ++selectionGeneration;
        heldSerial = serial;
        heldAddress = address;
    }

    // Whether the instance's current unit (not the restored one) answers and is the one named by
    // the live SERIAL. The probes read the device link's thread-safe copies of the tree.
    const bool currentUnitAnswers = tcpIp != nullptr && deviceFinder != nullptr
                                    && tcpIp->checkSocketConnection ({}) != -1
                                    && deviceFinder->checkRightDevice() == 1;

    for (auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("PARAM"))
            continue;

        const auto id = child->getStringAttribute ("id");

        if (id.isEmpty())
            continue;

        if (auto* parameter = apvts.getParameter (id))
        {
            if (! isReadableNumberText (child->getStringAttribute ("value")))
                continue;

            const auto value = static_cast<float> (child->getDoubleAttribute ("value", 0.0));

            // A damaged block may hold "nan" or "inf"; such a value must not reach the host or the unit.
            if (! std::isfinite (value))
                continue;

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    }

    if (serial.isNotEmpty())
    {
        for (auto& sent : lastSentMs)
            sent.store (0);

        pushOwedSinceMs.store (guardClock.now());
        pushHeldOnCommit.store (true);
        echoGuardArmed.store (true);
    }

    ready.store (true);

    // The question spoke of the settings the instance held before, and the pull phase writes the
    // tree: both only on the message thread, to which a host that restores on another thread hands
    // them.
    const auto finishOnMessageThread = [currentUnitAnswers] (PluginProcessor& p)
    {
        p.withdrawPrompt();

        if (currentUnitAnswers)
            p.restartPullKeepingValues();
    };

    if (onMessageThread())
    {
        finishOnMessageThread (*this);
        return;
    }

    juce::MessageManager::callAsync ([weak = selfReference, finishOnMessageThread]
                                     {
                                         if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                             finishOnMessageThread (*p); });
}

void PluginProcessor::restartPullKeepingValues()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The unit at the address was let go: the commit that binds the held unit again pushes.
    if (shuttingDown.load() || boundUnitLetGo)
        return;

    const auto& parameters = getParameters();
    std::vector<float> kept;
    kept.reserve (static_cast<size_t> (parameters.size()));

    for (auto* parameter : parameters)
        kept.push_back (parameter->getValue());

    // Applies the unit's last stored knobs text at once when this starts a pull phase; that text
    // is older than the restored values, which are put back right after.
    pluginInit = true;

    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getValue() != kept[static_cast<size_t> (i)])
            parameters[i]->setValueNotifyingHost (kept[static_cast<size_t> (i)]);

    // Without this the unit keeps its own values while the echo guard ignores its reports of
    // them: host and unit would disagree for as long as the guard is armed.
    const auto target = unitTarget.target();
    pushParameterValues (target.address, target.port);

    juce::String held;
    {
        const std::lock_guard<std::mutex> lock (heldLock);
        held = heldSerial;
    }

    // The held unit has its values now; a later commit of it has nothing to push.
    if (held.isNotEmpty() && held == apvts.state[IDs::SERIAL].toString())
        pushHeldOnCommit.store (false);
}
} // namespace ORV
