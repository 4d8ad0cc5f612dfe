#pragma once

#include "core/ControlDescriptors.h"
#include "core/Identifiers.h"
#include "core/InstanceRegistry.h"
#include "core/KnobBatchProcessor.h"
#include "core/LazyThreadPool.h"
#include "core/MillisecondClock.h"
#include "core/NotedParameterChanges.h"
#include "core/PresetManager.h"
#include "core/UnitJson.h"
#include "core/UnitTargetSnapshot.h"
#include "editor/WindowOwner.h"
#include "link/ReconnectRequest.h"
#include "link/orv_device_finder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ORV
{
class Broadcast;
class TcpIp;
class UDPReceiver;

/** The plug-in's audio processor: passes audio through, owns the 13 host parameters, the shared
    state tree and every device-link object of its instance, and runs the 500 ms scheduler that
    keeps the connection to the unit alive.

    Threading:
    - message thread: construction, destruction, the 500 ms timer, the async bypass hand-over,
      state-tree listener callbacks and the editor;
    - audio thread: processBlock and processBlockBypassed, which touch only the buffer,
      hostBypassed and the async updater;
    - any host thread: parameter listener callbacks and the host-state calls. The parameter
      listener takes no lock and allocates nothing: it only notes the change, and the knob
      sender's tick queues and mirrors it on the message thread.
    All flags shared between these threads are atomic; heldSerial and heldAddress are guarded by
    heldLock; reconnectMutex serialises the reconnect job and the announcement sweep.
*/
class PluginProcessor : public juce::AudioProcessor
    , public juce::Timer
    , public juce::AsyncUpdater
    , public juce::AudioProcessorValueTreeState::Listener
    , public juce::Value::Listener
    , public juce::ValueTree::Listener
{
public:
    /** [message] Builds the parameters, the state tree with its start values and the device-link
        objects. Contacts no unit. */
    PluginProcessor();

    /** [message] Stops every timer and job, then deletes the device-link objects. The VST2
        wrapper on Linux deletes the processor on the host's thread that closes the effect, with
        the framework's message manager locked: that counts as the message thread here. */
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    /** [audio] Passes audio through and notes that the host does not bypass. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /** [audio] Passes audio through and notes that the host bypasses the plug-in. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    /** [message] Creates the editor and allows connection attempts from now on. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    /** [any] Writes the state tree as a binary XML block. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** [any] Restores parameter values and the held unit from a binary XML block, and withdraws
        an open "Discard current settings?" (see withdrawPrompt); ignores a block it cannot use. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** [message] Hands the latest host bypass state to applyBypassChange. */
    void handleAsyncUpdate() override;

    /** [message] The 500 ms scheduler: reconnect kicks while not connected, sweeps while
        connected (a kick in place of a sweep while the stream is wanted, see streamWanted, once
        streamGraceMs have passed since the last commit). */
    void timerCallback() override;

    /** [any] The parameter listener, on the thread that changed the parameter (the host's audio
        thread included): unless the pull phase is on or the parameter's mirror guard runs, notes
        the change in notedChanges. Lock-free and allocation-free. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** [message] The knob sender's tick start: takes the noted changes, queues each for the unit
        address and HTTP port, and, when the address is not empty, hands it to the registry for
        the other instances bound to the same address. Changes noted while the unit is let go
        (see boundUnitLetGo) go nowhere. */
    void takeNotedChanges();

    /** [message] Takes a change mirrored from another instance (the registry delivers it on the
        message thread): when the address is this instance's unit address and that unit is not
        let go, sets the parameter of that index under a fresh 50 ms mirror guard, so that it is
        neither sent nor mirrored again. */
    void onRemoteParameter (const juce::String& address, int index, float value);

    /** [message] Does nothing. */
    void valueChanged (juce::Value&) override;

    /** [message] Reacts to changes of the root of the state tree: the end of a broadcast search
        reads the unit's stream port on the connection pool (see takeSearchPortRead), a new unit
        address is handed to the HTTP client and kicks a reconnect, a change of the stream flag
        has the unit probed on the connection pool (see takeStreamProbeResult), the unit's JSON
        texts are applied, and the start of a pull phase applies the last stored knobs text. A
        host-state restore never writes the tree off the message thread, so this always runs
        there. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** [message] Applies one of the unit's JSON texts (see UnitJson) when it comes from the
        unit at DEVICE_IP and that unit was not let go (see boundUnitLetGo): each element of
        "knobs" sets its control's parameter (knobs under a 50 ms mirror guard, switches clamped
        to 0 .. 1 without it) unless the mouse drags on the front plate, the echo guard holds
        that control, or the unit repeats its value of a control whose change it has not taken
        yet (see owedValueHolds), the hardware-override flag goes into the control's marker,
        "comp" into COMP, and a knobs text handled to its end ends the pull phase. */
    void updateAPVTSFromJSON (const juce::String& json, const juce::String& senderAddress);

    /** [any] Gives every parameter's current real value, in host order, to the knob sender for
        the address and HTTP port, and stamps lastSentMs of each index with guardClock's time:
        the unit then holds this instance's values, and an armed echo guard keeps the unit's own
        reports of them back for echoGuardMs. The commit of a held unit and a host-state restore
        into an instance whose unit answers both push this way. */
    void pushParameterValues (const juce::String& address, int httpPort);

    /** [message] Re-binds the pull-phase flag after the tree was replaced. */
    void valueTreeRedirected (juce::ValueTree&) override;

    /** [message] Keep the copy of the tree that host-state saves off the message thread use. */
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    //==============================================================================
    /** [any] Releases the unit while the host bypasses and reconnects when the bypass ends.
        Called off the message thread, it posts itself there. */
    void applyBypassChange (bool bypassed);

    /** [message] Asks for a reconnect attempt; does nothing before the first timer tick, before
        an editor existed, while bypassed or while shutting down. At most one job is queued or
        running. */
    void kickReconnect();

    /** [worker] The reconnect job: looks for the held unit, the saved unit or any unit (direct
        checks, then a broadcast search with a single instance, then announcements) and hands
        what it found (or that it found nothing) to finishReconnect on the message thread,
        without publishing anything about the unit itself. When the held unit, which the
        instance counted as connected to at the kick, does not show its serial at its address,
        and another unit shows its own there or nothing there takes a connection (probed as the
        stream-loss probe does), the job has it let go at once (see takeBoundUnitGone). */
    void attemptReconnect (const ReconnectRequest& request);

    /** [message] The job's end: its outcome is dropped while the host bypasses, and when the
        job is stale (see jobIsStale; a fresh job is then kicked, unless a typed address's serial
        is still being asked for: its selection, once made, kicks one). Otherwise a chosen unit
        goes to takeChosenUnit; with none, an instance that has no unit records why and keeps
        searching, while one that has its unit keeps it. Ends the job (clears reconnectInFlight)
        in every case. */
    void finishReconnect (const ReconnectOutcome& outcome);

    /** [message] Whether the job in flight, made from the request, no longer speaks for the
        instance: the held unit changed or a unit was selected or committed since its kick, or a
        typed address's serial is still being asked for. */
    bool jobIsStale (const ReconnectRequest& request);

    /** [any] Hands one of the reconnect job's writes to the message thread, where it is made
        unless the processor is gone or shutting down, the host bypasses, or the job is stale by
        then: a job that no longer speaks for the instance writes nothing. */
    void postJobWrite (const ReconnectRequest& request, std::function<void (PluginProcessor&)> write);

    /** [message] The job's chosen unit: committed at once when the instance holds no other
        unit's settings; otherwise, with an editor open and the held unit not there (see
        heldUnitIsPresent), the user is asked first whether to discard them (once per unit). The
        question is withdrawn once it no longer applies (see withdrawPrompt). */
    void takeChosenUnit (const juce::String& address, const juce::String& serial, int port);

    /** [message] Writes the chosen unit into the state, selects it, and after a restored
        session pushes the held parameter values to it (a push not sent for want of the unit's
        stream port stays owed). A stream port below 1, or a unit that does not accept the
        connection, leaves the instance not connected. The unit the instance is bound to,
        committed again to ask it for its stream, keeps its values and the pull phase as they
        are. Withdraws an open question and makes every earlier stream-loss probe result stale.
        Does nothing while the host bypasses. */
    void commitDeviceConnection (const juce::String& address, const juce::String& serial, int port);

    /** [message] Selects a unit by address (the editor's menu): probes it (up to 1 s) and either
        drops the address or holds the unit together with its serial and starts pulling its
        values. A unit not in the device list is asked for its serial ("/dinfo") on the
        connection pool, and the selection is made (and a reconnect kicked) when the answer is
        back, unless another selection, a commit, a bypass or the processor's end came first.
        Withdraws an open question. Does nothing for an empty address. */
    void setIPAddress (const juce::String& address);

    /** [message] Starts a discovery sweep unless one is queued or running, as a job on the
        connection pool: with one registered instance a broadcast search, with several
        sweepListeningMs of listening to announcements (under reconnectMutex) and the list
        published. A sweep never commits a unit, nor marks the instance connected. When a push
        is owed to the held unit the instance is bound to, the sweep then reads the unit's
        stream port and, once the unit gives one, the values are pushed. */
    void runDiscoverySweep();

    /** How long a sweep listens to announcements when several instances run. */
    static constexpr int sweepListeningMs = 1200;

    //==============================================================================
    /** The identify blink: toggles the unit's bypass switch 20 times, every 300 ms, then sends the
        value the switch had when the blink began. It talks only to the unit that was selected
        when it began (address and HTTP port taken then) and ends without a send once DEVICE_IP
        changes, that unit is let go, or the processor shuts down or goes. Stopping or destroying
        it sends nothing.

        Threading: message thread only. */
    class IdentifyBlinker : private juce::Timer
        , private juce::ValueTree::Listener
    {
    public:
        static constexpr int periodMs = 300;
        static constexpr int toggles = 20;

        /** [message] Starts the 300 ms timer at once. */
        IdentifyBlinker (juce::WeakReference<PluginProcessor> processor,
                         float restoreValue,
                         juce::ValueTree state,
                         juce::String address,
                         int httpPort);

        /** [message] Stops the timer; nothing is sent. Also callable from a thread that holds
            the message manager's lock (the processor's destructor may run on one). */
        ~IdentifyBlinker() override;

        /** [message] Whether sends are still to come. */
        bool isBlinking() const { return isTimerRunning(); }

    private:
        void timerCallback() override;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

        juce::WeakReference<PluginProcessor> processor;
        float restoreValue;
        bool phase = false;
        int togglesLeft = toggles;
        juce::ValueTree state;
        const juce::String address;
        const int httpPort;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IdentifyBlinker)
    };

    /** [message] The confirmed "Identify Device": unless shutting down, DEVICE_IP is empty or its
        unit was let go, replaces the running blink (which stops without restoring) by a new one
        that restores the current value of the "Bypass" parameter. Returns whether a blink
        started. */
    bool startIdentifyBlink();

    /** [message] Queues the value for the unit's control "0" on the knob sender, for DEVICE_IP and
        HTTP_PORT, without touching the host parameter. For echoGuardMs from then on, the unit's
        reports of the switch are applied but neither sent back nor mirrored (see
        rawBypassQuietUntil). */
    void sendRawBypassValue (float value);

    /** [message] The same for the given unit address and HTTP port. */
    void sendRawBypassValue (float value, const juce::String& address, int httpPort);

    /** The latest identify blink, kept stopped once it has ended; null before the first. */
    std::unique_ptr<IdentifyBlinker> identifyBlinker;

    //==============================================================================
    /** A unit as the announcement listening found it: (address, serial). */
    using DevicePair = std::pair<juce::String, juce::String>;
    using DeviceList = std::vector<DevicePair>;

    /** [worker] Listens to the units' announcements for the given time, then asks every sender
        for its serial ("/dinfo") and returns those that gave one (not empty, not "Error"), in the
        order they were first heard. Stops listening, and asks no further sender, once this
        processor shuts down or the calling pool job is asked to stop. The callers hold
        reconnectMutex. */
    DeviceList sniffDeviceAnnouncements (int milliseconds);

    /** [any] Replaces the children of the root's first DEVICE_IP_LIST node (appended when there is
        none) by the given units, on the message thread (at once when called there); does nothing
        when the processor is gone or shutting down by then. */
    static void publishDeviceList (juce::WeakReference<PluginProcessor> processor, const DeviceList& devices);

    /** [any] Sets ARBITRATION_REASON, the text that says why this instance does not connect to its
        saved unit, on the message thread (at once when called there); does nothing when the
        processor is gone or shutting down by then. */
    static void setArbitrationReason (juce::WeakReference<PluginProcessor> processor, const juce::String& reason);

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    const juce::String pluginName { "VELMORC" };

    std::atomic<bool> bypassApplied { false };
    LazyThreadPool connectionPool { 3 };

    /** How long the destructor lets the connection jobs stop before it waits for them without
        limit (a job that overruns is waited for, never abandoned); tests shorten it. */
    int connectionJobStopWaitMs = 10000;

    /** The preset service, created at the end of the constructor. */
    std::unique_ptr<Service::PresetManager> presetManager;

    std::unique_ptr<DeviceFinder> deviceFinder;
    std::unique_ptr<TcpIp> tcpIp;
    std::unique_ptr<Broadcast> broadcast;
    std::unique_ptr<UDPReceiver> udpReceiver;

    juce::Value pluginInit;

    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> editorCreated { false };
    std::atomic<bool> hostBypassed { false };
    std::atomic<bool> reconnectInFlight { false };
    std::atomic<bool> committing { false };
    /** The clock of the 500 ms scheduler's kick and sweep times: monotonic, so a wall clock set
        back never holds them up. */
    MillisecondClock scheduleClock;
    std::atomic<juce::int64> lastKickMs { 0 };
    std::atomic<bool> sweepInFlight { false };
    juce::int64 lastSweepMs = 0;
    juce::int64 sweepJitterMs = 0;

    /** Counts the changes of the stream flag and of the unit address, and every selection,
        commit and bypass release (see beginSelection); the stream-loss probes' result counts
        only while none came after the change that started them. */
    std::atomic<juce::uint32> streamProbeGeneration { 0 };

    /** The stream went off while a unit is selected, or a unit was committed while it did not
        stream here, and the stream has not come (back): at every sweep time the scheduler asks
        the unit for it again (a reconnect kick) instead of sweeping. */
    std::atomic<bool> streamWanted { false };

    /** The unit at DEVICE_IP was let go (see letBoundUnitGo) and has not been selected or
        committed since (message thread only). An address is only where a unit was last seen:
        until a serial read there shows the held unit again (the job then commits it), whatever
        answers at the address may be another unit, so no change, owed value or push goes there,
        and nothing it streams reaches the plate. A change of DEVICE_IP ends it too, and empties
        the unit's texts stored meanwhile. */
    bool boundUnitLetGo = false;

    /** scheduleClock's time of the last commit with a stream port (message thread only). */
    juce::int64 lastCommitMs = 0;

    /** How long after a commit the stream may take to arrive before the unit is asked again: the
        stream receiver's heartbeat. */
    static constexpr juce::int64 streamGraceMs = 3000;

    juce::String heldSerial;
    juce::String heldAddress;
    std::mutex heldLock;
    std::mutex reconnectMutex;

    juce::SharedResourcePointer<InstanceRegistry> registry;

    /** The clock of mirrorGuardUntil and lastSentMs: monotonic milliseconds that never wrap. */
    MillisecondClock guardClock;

    /** How long a mirrored or applied value holds back its parameter, in guardClock milliseconds. */
    static constexpr juce::int64 mirrorGuardMs = 50;
    std::array<std::atomic<juce::int64>, 14> mirrorGuardUntil {};
    std::atomic<bool> pushHeldOnCommit { false };
    std::atomic<bool> echoGuardArmed { false };

    /** How long after a push the unit's report of a control is ignored while the echo guard is
        armed, in guardClock milliseconds. */
    static constexpr juce::int64 echoGuardMs = 2000;
    std::array<std::atomic<juce::int64>, 14> lastSentMs {};

    /** guardClock's time at which a restore armed the push. */
    std::atomic<juce::int64> pushOwedSinceMs { 0 };

    /** The longest the echo guard holds a control not yet pushed, in guardClock milliseconds
        from the restore that armed the push: as long as the longest sweep period (15 s and up to
        5 s of jitter). The hold counts from the restore, not from a sweep, and a sweep reads the
        stream port before it pushes: a push sent by a sweep near the end of its period, or by a
        later one, may come after the hold has ended. After the hold the unit's reports are
        followed while the push stays owed (it goes when the unit gives its stream port). */
    static constexpr juce::int64 owedPushHoldMs = 20000;

    /** The value the unit at DEVICE_IP reported last for each control (message thread only),
        empty after a change of the address or a let-go: a report that differs from it is a change
        made on the unit itself, which replaces a value the knob sender still owes the unit for
        that control. The first report after it was emptied only sets it: it says nothing of
        what the unit was given meanwhile. */
    std::array<std::optional<float>, 14> unitReported {};

    /** Until when (guardClock) the unit's reports of its bypass switch stay home like a knob's:
        a raw send put a value on the unit that the host parameter does not hold, and a report
        from before that send, applied late on a busy message thread, would otherwise be sent back
        and put the old value on the unit again (the identify blink would end on the wrong value). */
    std::atomic<juce::int64> rawBypassQuietUntil { 0 };

    juce::String lastPromptedSerial;
    bool promptDeclined = false;
    bool promptShowing = false;

    /** Counts the selections, commits, bypass releases and host-state restores: a unit's serial
        asked for on the pool, what a reconnect job found, and the answer to "Discard current
        settings?", are used only while no other came since. A restore counts it on the host's
        thread at once, so that an answer the message thread takes after the restore finds it
        counted even before the question's window has closed. */
    std::atomic<int> selectionGeneration { 0 };

    /** selectionGeneration when the job in flight was kicked (message thread only). */
    int selectionGenerationAtKick = 0;

    /** selectionGeneration of the typed address whose serial is being asked for, 0 when none
        (message thread only): while it is the latest selection, no job's outcome is taken. */
    int pendingSelection = 0;

    /** The "Discard current settings?" prompt, closed without an answer when this instance goes. */
    WindowOwner promptWindows;

    /** The "Identify Device" confirmation, closed without an answer when this instance goes; a
        withdrawn question leaves it open. */
    WindowOwner identifyWindows;
    std::atomic<bool> ready { false };

    juce::OwnedArray<KnobParameters, juce::DummyCriticalSection> knobParameters;
    juce::OwnedArray<ButtonParameters, juce::DummyCriticalSection> buttonParameters;

    KnobBatchProcessor knobBatchProcessor;

    /** The changes the parameter listener noted for the next tick of knobBatchProcessor. */
    NotedParameterChanges notedChanges;

    /** DEVICE_IP and HTTP_PORT for the tick start, and PLUGIN_INIT for the parameter listener,
        which runs on any thread. */
    UnitTargetSnapshot unitTarget { apvts.state };

    /** A weak reference to this processor made on the message thread at construction; closures
        posted from other threads copy it (making the first one there would race). */
    juce::WeakReference<PluginProcessor> selfReference;

private:
    void initializeState();

    /** [message] A job without a unit: see finishReconnect. */
    void takeJobWithoutUnit (const ReconnectRequest& request);

    /** [message] The answer to "Discard current settings?" about the unit: "Connect anyway"
        (connect true) holds that unit, drops the push and the echo guard and commits it; "Cancel"
        or closing the window keeps the unit from being offered again. An answer to a question
        that no longer applies (a selection, commit, bypass release or host-state restore came
        after the generation it was asked in, or the held unit is back) changes nothing; a host
        bypass withdraws the question, so no answer comes while it lasts. */
    void takePromptAnswer (const juce::String& address, const juce::String& serial, int port, bool connect, int generation);

    /** [message] Closes an open "Discard current settings?" without an answer: its premise has
        gone (the held unit is back, another unit was selected or committed, the host bypasses or
        restored a state). */
    void withdrawPrompt();

    /** [message] A selection, a commit or a bypass release begins: withdraws an open question,
        makes earlier stream-loss probe results stale and returns the new selectionGeneration. */
    int beginSelection();

    /** [message] withdrawPrompt once the held unit is there again (see heldUnitIsPresent). */
    void withdrawPromptWhenHeldUnitIsBack();

    /** [message] Whether a typed address's serial is still being asked for and no other
        selection came since. */
    bool selectionIsPending() const;

    /** [message] Hands the address to the HTTP client and probes it (up to 1 s). When the unit
        does not answer, empties DEVICE_IP and starts a pull phase. */
    bool selectionAnswersProbe (const juce::String& address);

    /** [message] The serial a typed address's unit showed (empty when none): the selection is
        made unless another selection, a commit or a bypass came after it began. */
    void takeTypedSerial (const juce::String& address, const juce::String& serial, int generation);

    /** [message] The serial DEVICE_IP_LIST gives for the address, or the empty text. */
    juce::String listedSerialOf (const juce::String& address) const;

    /** [message] The selection of a unit that answered its probe: holds it (with its serial when
        known), drops a push owed to the unit held before, and pulls the unit's values. */
    void holdSelectedUnit (const juce::String& address, const juce::String& serial);

    /** [message] Holds the unit: the address, and the serial when known (also into SERIAL). */
    void holdUnit (const juce::String& address, const juce::String& serial);

    /** [any] heldSerial, read under heldLock. */
    juce::String currentHeldSerial();

    /** [message] Whether the unit with the held serial is the one at DEVICE_IP and is there:
        it was not let go since it was selected or committed (see boundUnitLetGo), and its
        stream flows or the instance counts as connected to it (CONNECTION: its HTTP port took a
        connection at its commit, and no stream-loss probe or reconnect job found it gone since;
        while its stream is away, a job asks it at every sweep time). */
    bool heldUnitIsPresent (const juce::String& held) const;

    /** [message] DEVICE_IP when a push is owed to the held unit and that unit is the one bound
        and not let go, else the empty text. */
    juce::String owedPushAddress();

    /** [worker] The end of a sweep: when the address is not empty, reads the unit's stream port,
        and when the unit gives one, pushes the values on the message thread if they are still
        owed to that unit there. */
    void readPortForOwedPush (juce::WeakReference<PluginProcessor> weak, const juce::String& address);

    /** [message] Branch of the tree listener for the end of a broadcast search: reads the
        stream port of the unit at DEVICE_IP on the connection pool ("/info" waits up to its
        timeout for a unit that does not answer) and hands the result to takeSearchPortRead. */
    void readStreamPortAfterSearch();

    /** [message] What the read after a search found for the unit at the address: DEVICE_PORT
        becomes what the read publishes (StreamPort::published). Dropped when the unit address or
        DEVICE_PORT changed since the read began (a commit or a newer read wrote it meanwhile). */
    void takeSearchPortRead (const juce::String& address, const juce::var& portBefore, const DeviceFinder::StreamPort& read);

    /** [message] Branch of the tree listener for a change of UDP_CONNECTED: probes the unit on
        the connection pool and hands the result to takeStreamProbeResult. */
    void reactToStreamFlag();

    /** [message] The stream-loss probes' result for the unit at the address: dropped when the
        stream flag or the unit address changed since (a newer probe speaks instead), when a unit
        was selected or committed or the bypass released it since (no probe follows: the selection
        or commit settled the unit), or the host bypasses. A unit
        that does not answer while its stream is away is let go and searched again (one that
        streams is there, whatever its pages do); one that answers while its stream stays off is
        asked for the stream again, and so is a let-go address that streams again: a job reads
        the serial there before anything from it is taken. */
    void takeStreamProbeResult (const juce::String& address, juce::uint32 generation, bool reachable);

    /** [message] The unit at DEVICE_IP has left: the instance no longer counts as connected and
        searches again, the scheduler kicking a reconnect at its next tick. The unit's address and
        the held unit stay, but the address no longer names the unit (see boundUnitLetGo): what
        was still to be sent there is dropped. */
    void letBoundUnitGo();

    /** [message] A reconnect job found the unit bound at the address gone: another unit shows its
        serial there, or nothing there took a connection. Lets it go while the instance still
        counts as connected to it at that address, unless it was silent and its stream flows. */
    void takeBoundUnitGone (const juce::String& address, bool anotherUnitThere);

    /** [message] Applies one element of "knobs" to control i (value and override marker). */
    void applyUnitElement (int index, const juce::var& element);

    /** [message] Notes the unit's reported value of the control, and whether a value the knob
        sender still owes the unit for it holds the report back: while the unit repeats the value
        it reported before. A value of the unit's own (a different one, or one under hardware
        override) drops what is owed and is applied; a different one also leaves nothing owed
        of the control by a request in flight that fails. */
    bool owedValueHolds (int index, const UnitJson::Element& reported, bool overridden);

    /** [message] Whether the echo guard holds the unit's value of the control now: until the
        control was pushed to the unit at DEVICE_IP while a push to it is owed (for
        owedPushHoldMs at most), and for echoGuardMs after each push. */
    bool echoGuardHolds (int index, juce::int64 now);

    /** [message] After a restore into an instance whose unit answers: starts a pull phase (which
        applies the unit's stored knobs text), puts the restored values back, and pushes them.
        Does nothing while the unit is let go: the push stays armed for the commit that binds the
        held unit again. */
    void restartPullKeepingValues();

    /** [any] Writes "device_settings.xml" into sideFileFolder when the saved state lists units. */
    void writeSideFile (const juce::ValueTree& savedState) const;

    /** The folder named by APPDATA_PATH at construction: the only place the side file goes. */
    juce::File sideFileFolder;

    /** [message] Copies the live tree for saves that come from other threads. */
    void refreshStateSnapshot();

    /** [any] The state tree to save: the live one on the message thread, otherwise the latest
        copy with the current parameter values. */
    juce::ValueTree stateForSaving();

    // The tree is changed on the message thread; a host may ask for its state on another thread.
    juce::CriticalSection stateSnapshotLock;
    juce::ValueTree stateSnapshot;

    /** A change that comes with every datagram of the unit's stream waits for the knob sender's
        next tick before it is copied (message thread only). */
    bool snapshotStale = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace ORV
