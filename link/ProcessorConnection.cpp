// The processor's connection methods: bypass release, reconnect kicks and the periodic sweep.

#include "core/PluginProcessor.h"

#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"

namespace ORV
{
void PluginProcessor::applyBypassChange (bool bypassed)
{
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([weak = selfReference, bypassed]
                                         {
                                             if (auto* p = weak.get(); p != nullptr && ! p->shuttingDown.load())
                                                 p->applyBypassChange (bypassed); });
        return;
    }

    if (bypassApplied.exchange (bypassed) == bypassed)
        return;

    auto& state = apvts.state;

    if (bypassed)
    {
        // An open question about another unit comes again once the bypass has ended, should the
        // held unit still be away.
        beginSelection();

        const auto serial = state[IDs::SERIAL].toString();

        {
            const std::lock_guard<std::mutex> lock (heldLock);

            if (heldSerial.isEmpty() && serial.isNotEmpty())
                heldSerial = serial;
        }

        setArbitrationReason (selfReference, {});
        state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
        state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
        state.setProperty (IDs::CONNECTION, false, nullptr);
        state.setProperty (IDs::DEVICE_FINDER_SEARCHING, false, nullptr);
        return;
    }

    setArbitrationReason (selfReference, {});
    lastKickMs.store (0);
    kickReconnect();
}

void PluginProcessor::runDiscoverySweep()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (shuttingDown.load() || sweepInFlight.exchange (true))
        return;

    const auto owedTo = owedPushAddress();

    // The jobs use this processor freely: its destructor drains the pool before anything goes.
    // The search only refreshes the list (it marks nothing connected): a sweep runs while the
    // instance is connected, and should the instance let its unit go meanwhile (a host bypass, a
    // lost stream), units found afterwards must not mark it connected again, or its timer would
    // stop kicking reconnects.
    if (registry->count() < 2)
    {
        connectionPool.addJob ([this, weak = selfReference, owedTo]
                               {
                                   if (broadcast != nullptr && ! shuttingDown.load())
                                       broadcast->broadcastToAllInterfaces();

                                   readPortForOwedPush (weak, owedTo);
                                   sweepInFlight.store (false); });
        return;
    }

    connectionPool.addJob ([this, weak = selfReference, owedTo]
                           {
                               if (! shuttingDown.load())
                               {
                                   const std::lock_guard<std::mutex> lock (reconnectMutex);

                                   // A reconnect job may have held the mutex until the processor began to go.
                                   if (! shuttingDown.load())
                                       publishDeviceList (weak, sniffDeviceAnnouncements (sweepListeningMs));
                               }

                               readPortForOwedPush (weak, owedTo);
                               sweepInFlight.store (false); });
}

//==============================================================================
juce::String PluginProcessor::owedPushAddress()
{
    const auto& state = apvts.state;
    const auto address = state[IDs::DEVICE_IP].toString();

    if (! pushHeldOnCommit.load() || boundUnitLetGo || address.trim().isEmpty())
        return {};

    const auto held = currentHeldSerial();
    return held.isNotEmpty() && state[IDs::SERIAL].toString() == held ? address : juce::String();
}

void PluginProcessor::readPortForOwedPush (juce::WeakReference<PluginProcessor> weak, const juce::String& address)
{
    if (address.isEmpty() || shuttingDown.load() || deviceFinder == nullptr)
        return;

    // The unit gives its stream port when it serves again; only then are the values sent.
    if (const auto port = deviceFinder->queryDevicePort (address).port; port < 1)
        return;

    juce::MessageManager::callAsync ([weak, address]
                                     {
                                         auto* p = weak.get();

                                         if (p == nullptr || p->shuttingDown.load() || p->bypassApplied.load() || p->owedPushAddress() != address)
                                             return;

                                         p->pushParameterValues (address, static_cast<int> (p->apvts.state.getProperty (IDs::HTTP_PORT, 80)));
                                         p->pushHeldOnCommit.store (false); });
}
} // namespace ORV
