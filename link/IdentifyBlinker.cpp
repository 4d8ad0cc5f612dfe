// The identify blink: the unit's bypass switch toggled so that the user sees which hardware unit
// this instance talks to.

#include "core/PluginProcessor.h"

namespace ORV
{
PluginProcessor::IdentifyBlinker::IdentifyBlinker (juce::WeakReference<PluginProcessor> owner,
                                                   float valueToRestore,
                                                   juce::ValueTree stateToWatch,
                                                   juce::String unitAddress,
                                                   int unitHttpPort)
    : processor (std::move (owner))
    , restoreValue (valueToRestore)
    , state (std::move (stateToWatch))
    , address (std::move (unitAddress))
    , httpPort (unitHttpPort)
{
    JUCE_ASSERT_MESSAGE_THREAD

    state.addListener (this);
    startTimer (periodMs);
}

PluginProcessor::IdentifyBlinker::~IdentifyBlinker()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    stopTimer();
    state.removeListener (this);
}

void PluginProcessor::IdentifyBlinker::timerCallback()
{
    auto* owner = processor.get();

    // The unit this blink began on is the only one it may touch: once the address has moved (to
    // another unit or to none), or the unit there was let go, the blink ends without a send.
    if (owner == nullptr || owner->shuttingDown.load() || owner->boundUnitLetGo || owner->apvts.state[IDs::DEVICE_IP].toString() != address)
    {
        stopTimer();
        return;
    }

    if (togglesLeft > 0)
    {
        owner->sendRawBypassValue (phase ? 0.0f : 1.0f, address, httpPort);
        phase = ! phase;
        --togglesLeft;
        return;
    }

    owner->sendRawBypassValue (restoreValue, address, httpPort);
    stopTimer();
}

void PluginProcessor::IdentifyBlinker::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // An address that changes and comes back between two ticks still ends the blink.
    if (property == IDs::DEVICE_IP && tree == state)
        stopTimer();
}

bool PluginProcessor::startIdentifyBlink()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto address = apvts.state[IDs::DEVICE_IP].toString();

    if (shuttingDown.load() || address.isEmpty() || boundUnitLetGo)
        return false;

    const auto* bypass = apvts.getRawParameterValue ("0");
    const auto restoreValue = bypass != nullptr ? bypass->load() : 0.0f;
    const auto httpPort = static_cast<int> (apvts.state.getProperty (IDs::HTTP_PORT, 80));

    // The blink that ran before stops here without putting its value back.
    identifyBlinker.reset();
    identifyBlinker = std::make_unique<IdentifyBlinker> (selfReference, restoreValue, apvts.state, address, httpPort);
    return true;
}

void PluginProcessor::sendRawBypassValue (float value)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto& state = apvts.state;
    sendRawBypassValue (value, state[IDs::DEVICE_IP].toString(), static_cast<int> (state.getProperty (IDs::HTTP_PORT, 80)));
}

void PluginProcessor::sendRawBypassValue (float value, const juce::String& address, int httpPort)
{
    JUCE_ASSERT_MESSAGE_THREAD

    rawBypassQuietUntil.store (guardClock.now() + echoGuardMs);
    knobBatchProcessor.parameterChanged ("0", value, address, httpPort);
}
} // namespace ORV
