#include "core/PluginProcessor.h"

#include "core/HttpPortSetting.h"
#include "core/ParameterLayout.h"
#include "editor/WindowOwner.h"
#include "editor/WrappedVelmoEditor.h"
#include "link/UDPReceiver.h"
#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"

#include <random>

namespace ORV
{
namespace
{
/** The user's configuration folder: XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
    The framework's own lookup ignores the variable. */
juce::File userConfigFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

int drawSweepJitter()
{
    thread_local std::mt19937 generator { std::random_device {}() };
    return std::uniform_int_distribution<int> { 0, 4999 }(generator);
}
} // namespace

//==============================================================================
PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "VELMORC", createParameterLayout())
{
    selfReference = this;

    registry->add (this, [this] (const juce::String& address, int index, float value)
                   { onRemoteParameter (address, index, value); });

    startTimer (500);

    appendKnobDescriptors (knobParameters);
    appendButtonDescriptors (buttonParameters);

    initializeState();

    auto& state = apvts.state;
    state.setProperty (IDs::BRIGHTNESS_SCREEN_AND_LED, 0.5, nullptr);
    state.setProperty (IDs::DEVICE_NAME, pluginName, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    state.setProperty (IDs::DEVICE_PORT, 0, nullptr);
    state.setProperty (IDs::CONNECTION, false, nullptr);

    state.addListener (this);
    refreshStateSnapshot();

    presetManager = std::make_unique<Service::PresetManager> (apvts);

    knobBatchProcessor.setTickStart ([this]
                                     { takeNotedChanges(); });
}

void PluginProcessor::initializeState()
{
    for (int i = 0; i < getParameters().size(); ++i)
        apvts.addParameterListener (juce::String (i), this);

    auto& state = apvts.state;
    state.setProperty (IDs::PORT, 21, nullptr);
    state.setProperty (IDs::DEVICE_NAME, pluginName, nullptr);
    state.setProperty (IDs::PLUGIN_INIT, true, nullptr);
    state.setProperty (IDs::MOUSE_DRAG, false, nullptr);

    const auto deviceName = state[IDs::DEVICE_NAME].toString();
    sideFileFolder = userConfigFolder().getChildFile ("Orvane").getChildFile (deviceName);
    state.setProperty (IDs::APPDATA_PATH, sideFileFolder.getFullPathName(), nullptr);

    pluginInit.referTo (state.getPropertyAsValue (IDs::PLUGIN_INIT, nullptr));
    pluginInit = true;

    state.setProperty (IDs::HTTP_PORT, httpPortFromEnvironment(), nullptr);

    broadcast = std::make_unique<Broadcast> (state, deviceName);
    tcpIp = std::make_unique<TcpIp> (state, deviceName);
    deviceFinder = std::make_unique<DeviceFinder> (*tcpIp, *broadcast, state);
    udpReceiver = std::make_unique<UDPReceiver> (apvts);
}

PluginProcessor::~PluginProcessor()
{
    shuttingDown.exchange (true);
    knobBatchProcessor.setTickStart (nullptr);
    identifyBlinker.reset();

    // Returns only when no mirrored change is running into this instance any more.
    registry->remove (this);

    // The host may unload the plug-in once its last instance is gone: no window of ours may stay.
    promptWindows.closeAll();
    identifyWindows.closeAll();

    if (registry->count() == 0)
        WindowOwner::everyWindow().closeAll();

    stopTimer();
    cancelPendingUpdate();

    if (broadcast != nullptr)
        broadcast->requestStop();

    // The jobs stop at their next checkpoint; should one overrun, wait for it rather than delete
    // the objects it still uses.
    if (! connectionPool.removeAllJobs (true, connectionJobStopWaitMs))
        connectionPool.removeAllJobs (true, -1);

    udpReceiver.reset();
    apvts.state.removeListener (this);

    tcpIp.reset();
    broadcast.reset();
    deviceFinder.reset();

    for (int i = 0; i < getParameters().size(); ++i)
        apvts.removeParameterListener (juce::String (i), this);

    masterReference.clear();
}

//==============================================================================
const juce::String PluginProcessor::getName() const { return pluginName; }
void PluginProcessor::prepareToPlay (double, int) {}
void PluginProcessor::releaseResources() {}
double PluginProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluginProcessor::acceptsMidi() const { return false; }
bool PluginProcessor::producesMidi() const { return false; }
bool PluginProcessor::isMidiEffect() const { return false; }
bool PluginProcessor::hasEditor() const { return true; }
int PluginProcessor::getNumPrograms() { return 1; }
int PluginProcessor::getCurrentProgram() { return 0; }
void PluginProcessor::setCurrentProgram (int) {}
const juce::String PluginProcessor::getProgramName (int) { return pluginName; }
void PluginProcessor::changeProgramName (int, const juce::String&) {}
void PluginProcessor::valueChanged (juce::Value&) {}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    editorCreated.exchange (true);
    return new WrappedVelmoEditor (*this);
}

//==============================================================================
namespace
{
void clearSurplusOutputs (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    const auto inputs = processor.getTotalNumInputChannels();
    const auto outputs = juce::jmin (processor.getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = inputs; channel < outputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}
} // namespace

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    clearSurplusOutputs (*this, buffer);

    if (hostBypassed.exchange (false))
        triggerAsyncUpdate();
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    clearSurplusOutputs (*this, buffer);

    if (! hostBypassed.exchange (true))
        triggerAsyncUpdate();
}

void PluginProcessor::handleAsyncUpdate()
{
    if (! shuttingDown.load())
        applyBypassChange (hostBypassed.load());
}

//==============================================================================
void PluginProcessor::timerCallback()
{
    if (shuttingDown.load() || bypassApplied.load())
        return;

    ready.store (true);

    const bool connected = apvts.state[IDs::CONNECTION];
    const auto now = scheduleClock.now();

    if (reconnectInFlight.load() || sweepInFlight.load())
        return;

    if (connected)
    {
        if (now - lastSweepMs < 15000 + sweepJitterMs)
            return;

        // The stream went off, or never came, although the instance counts as connected: the
        // unit streams to whoever asked for it last, and maybe to another port by now, so ask it
        // again, as after a loss. A stream asked for by a commit just now may still be on its
        // way: the tick after its grace asks.
        if (streamWanted.load())
        {
            if (now - lastCommitMs < streamGraceMs)
                return;

            lastSweepMs = now;
            sweepJitterMs = drawSweepJitter();
            lastKickMs.store (now);
            kickReconnect();
            return;
        }

        lastSweepMs = now;
        sweepJitterMs = drawSweepJitter();
        runDiscoverySweep();
        return;
    }

    // 0: never kicked, or a kick is wanted at once.
    if (const auto last = lastKickMs.load(); last == 0 || now - last >= 5000)
    {
        lastKickMs.store (now);
        kickReconnect();
    }
}

//==============================================================================
void PluginProcessor::valueTreeRedirected (juce::ValueTree& tree)
{
    pluginInit.referTo (tree.getPropertyAsValue (IDs::PLUGIN_INIT, nullptr));
    refreshStateSnapshot();
}

void PluginProcessor::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) { refreshStateSnapshot(); }
void PluginProcessor::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) { refreshStateSnapshot(); }
void PluginProcessor::valueTreeChildOrderChanged (juce::ValueTree&, int, int) { refreshStateSnapshot(); }

void PluginProcessor::refreshStateSnapshot()
{
    // Listeners also run on a host thread during a restore; only the message thread may read the
    // live tree here.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
        return;

    snapshotStale = false;
    auto copy = apvts.state.createCopy();
    const juce::ScopedLock lock (stateSnapshotLock);
    std::swap (stateSnapshot, copy);
}

juce::ValueTree PluginProcessor::stateForSaving()
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->isThisTheMessageThread())
        return apvts.copyState();

    juce::ValueTree state;
    {
        const juce::ScopedLock lock (stateSnapshotLock);
        state = stateSnapshot.createCopy();
    }

    // Parameter values are atomics and may be newer than the copy.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (auto node = state.getChildWithProperty ("id", ranged->getParameterID()); node.isValid())
                node.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);

    return state;
}

void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Read before the gate: should a pull phase begin after it, the tick drops this change.
    const auto generation = unitTarget.pullPhasesBegun();

    if (unitTarget.pullPhase())
        return;

    const auto index = parameterID.getIntValue();

    if (index < 0 || index >= static_cast<int> (mirrorGuardUntil.size()))
        return;

    const auto guardUntil = mirrorGuardUntil[static_cast<size_t> (index)].load();

    if (guardUntil != 0 && guardUntil > guardClock.now())
        return;

    notedChanges.note (index, newValue, generation);
    knobBatchProcessor.wake();
}

void PluginProcessor::takeNotedChanges()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (snapshotStale)
        refreshStateSnapshot();

    const auto changes = notedChanges.take();

    // A change noted before a pull phase began was meant for the unit as it was then (before a
    // switch to another unit, or a restored session): it goes to nobody. While the pull phase
    // lasts, nothing goes out at all, and neither while the unit is let go: whatever answers at
    // its address may be another unit.
    if (changes.empty() || shuttingDown.load() || unitTarget.pullPhase() || boundUnitLetGo)
        return;

    const auto generation = unitTarget.pullPhasesBegun();
    const auto target = unitTarget.target();

    for (const auto& change : changes)
    {
        if (change.generation != generation)
            continue;

        // An empty address reaches the sender too, which drops the batch.
        knobBatchProcessor.parameterChanged (juce::String (change.index), change.value, target.address, target.port);

        if (target.address.isNotEmpty())
            registry->mirror (this, target.address, change.index, change.value);
    }
}

void PluginProcessor::onRemoteParameter (const juce::String& address, int index, float value)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (shuttingDown.load() || address.isEmpty())
        return;

    if (address != unitTarget.address() || boundUnitLetGo || index < 0 || index >= static_cast<int> (mirrorGuardUntil.size()))
        return;

    auto* parameter = apvts.getParameter (juce::String (index));

    if (parameter == nullptr)
        return;

    // The other instance sent this value to the unit: one this instance still owes it is older.
    knobBatchProcessor.dropOwed (juce::String (index));
    mirrorGuardUntil[static_cast<size_t> (index)].store (guardClock.now() + mirrorGuardMs);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace ORV

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ORV::PluginProcessor();
}
