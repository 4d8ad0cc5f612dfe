// The processor's connection methods: bypass release, reconnect kicks and the periodic sweep.

#include "core/PluginProcessor.h"

#include "link/orv_broadcast.h"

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

    // The jobs use this processor freely: its destructor drains the pool before anything goes.
    // The search only refreshes the list (it marks nothing connected): a sweep runs while the
    // instance is connected, and should the instance let its unit go meanwhile (a host bypass, a
    // lost stream), units found afterwards must not mark it connected again, or its timer would
    // stop kicking reconnects.
    if (registry->count() < 2)
    {
        connectionPool.addJob ([this]
                               {
                                   if (broadcast != nullptr && ! shuttingDown.load())
                                       broadcast->broadcastToAllInterfaces();

                                   sweepInFlight.store (false); });
        return;
    }

    connectionPool.addJob ([this, weak = selfReference]
                           {
                               if (! shuttingDown.load())
                               {
                                   const std::lock_guard<std::mutex> lock (reconnectMutex);

                                   // A reconnect job may have held the mutex until the processor began to go.
                                   if (! shuttingDown.load())
                                       publishDeviceList (weak, sniffDeviceAnnouncements (sweepListeningMs));
                               }

                               sweepInFlight.store (false); });
}
} // namespace ORV
