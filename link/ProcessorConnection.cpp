// The processor's connection methods: bypass release, reconnect kicks and sweeps.

#include "core/PluginProcessor.h"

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

void PluginProcessor::kickReconnect()
{
    if (shuttingDown.load() || bypassApplied.load() || ! ready.load() || ! editorCreated.load())
        return;

    // The reconnect job itself arrives with the connection logic.
}

void PluginProcessor::runDiscoverySweep()
{
    if (shuttingDown.load())
        return;

    // The sweep jobs arrive with the connection logic.
}
} // namespace ORV
