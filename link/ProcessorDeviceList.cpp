// The processor's announcement listening and the two texts it publishes for the editor and the
// side file: the list of found units and the arbitration reason.

#include "core/PluginProcessor.h"

#include "link/AnnouncementListener.h"
#include "link/PosixSocket.h"
#include "link/orv_device_finder.h"

namespace ORV
{
namespace
{
// False when there is no message manager at all, as well as on any other thread.
bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

/** [message] The processor behind the reference, unless it is gone or shutting down. */
PluginProcessor* liveProcessor (const juce::WeakReference<PluginProcessor>& processor)
{
    auto* p = processor.get();
    // Null both for a deleted processor and for one shutting down, so callbacks queued before
    // shutdown write nothing.
    return p != nullptr && ! p->shuttingDown.load() ? p : nullptr;
}

// Creates the list child of the state root the first time, then replaces its entries with one
// entry per address and serial pair.
void replaceDeviceList (const juce::WeakReference<PluginProcessor>& processor, const PluginProcessor::DeviceList& devices)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* p = liveProcessor (processor);

    if (p == nullptr)
        return;

    auto& root = p->apvts.state;
    auto list = root.getChildWithName (IDs::DEVICE_IP_LIST);

    if (! list.isValid())
    {
        list = juce::ValueTree (IDs::DEVICE_IP_LIST);
        root.appendChild (list, nullptr);
    }

    // Removing from the last index down keeps the remaining indices valid. Units missing from the
    // new list disappear.
    for (int i = list.getNumChildren(); --i >= 0;)
        list.removeChild (i, nullptr);

    for (const auto& [address, serial] : devices)
    {
        juce::ValueTree entry (IDs::DEVICE_IP);
        entry.setProperty (IDs::DEVICE_IP, address, nullptr);
        entry.setProperty (IDs::SERIAL, serial, nullptr);
        list.appendChild (entry, nullptr);
    }
}

// Sets the reason on the state root. A deleted or closing processor is skipped.
void writeArbitrationReason (const juce::WeakReference<PluginProcessor>& processor, const juce::String& reason)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* p = liveProcessor (processor))
        p->apvts.state.setProperty (LocalIDs::ARBITRATION_REASON, reason, nullptr);
}
} // namespace

PluginProcessor::DeviceList PluginProcessor::sniffDeviceAnnouncements (int milliseconds)
{
    // Blocks for the listening time plus one query per sender, so it must not run on the message
    // thread.
    jassert (! onMessageThread());

    // Passed to the listener for its waits and rechecked before each query, so a shutdown or a
    // pool stop ends both phases.
    const auto stopRequested = [this]
    { return shuttingDown.load() || detail::currentWorkShouldStop(); };

    const auto senders = AnnouncementListener::listen (milliseconds, stopRequested);
    DeviceList found;

    for (const auto& address : senders)
    {
        // Each query may wait some seconds for a silent sender: none starts once the processor
        // goes.
        if (stopRequested() || deviceFinder == nullptr)
            break;

        const auto serial = deviceFinder->getSerialFromDevice (address);

        // An empty serial and the text "Error" are both treated as no answer, and such senders are
        // left out.
        if (serial.isNotEmpty() && serial != "Error")
            found.emplace_back (address, serial);
    }

    return found;
}

void PluginProcessor::publishDeviceList (juce::WeakReference<PluginProcessor> processor, const DeviceList& devices)
{
    if (onMessageThread())
    {
        replaceDeviceList (processor, devices);
        return;
    }

    // The list is copied into the lambda, so it outlives the caller's vector.
    juce::MessageManager::callAsync ([processor, devices]
                                     { replaceDeviceList (processor, devices); });
}

void PluginProcessor::setArbitrationReason (juce::WeakReference<PluginProcessor> processor, const juce::String& reason)
{
    if (onMessageThread())
    {
        writeArbitrationReason (processor, reason);
        return;
    }

    // Follows the same pattern as publishDeviceList: the reason is written directly on the message
    // thread, otherwise it is queued with a copy of the text.
    juce::MessageManager::callAsync ([processor, reason]
                                     { writeArbitrationReason (processor, reason); });
}
} // namespace ORV
