/*
 * Adapts one processor to the plug-in interface. The constructor fills the clap_plugin_t
 * callbacks, and the static extension tables route host calls through fromClapPlugin to member
 * functions. An instance goes through init, activate and deactivate, start and stop processing,
 * then destroy, which tears down in reverse and deletes it. Edits made inside the plug-in travel
 * through the listener callbacks, the ParameterBridge queue and requestFlush, and leave in process
 * or flushParameters. Host-set values and loaded state go in under ScopedHostOrigin so they are
 * not echoed back, and requests that need the main thread are flagged in atomics and carried out
 * in onMainThread.
 */
#include "targets/clap/PluginInstance.h"

#include "core/PluginProcessor.h"
#include "targets/clap/StateStreams.h"

#include <cmath>
#include <cstring>

namespace ORV::Clap
{
namespace
{
/** Depth of process or flush calls on this thread: the host's audio thread while above zero. */
thread_local int processCallDepth = 0;

// Marks a process or flush call on this thread for as long as it lives. requestFlush reads the
// depth to tell that it is on the audio side.
struct ScopedProcessCall
{
    ScopedProcessCall() { ++processCallDepth; }
    ~ScopedProcessCall() { --processCallDepth; }
};

// A null id matches nothing, so a missing extension id falls through to nullptr.
bool equals (const char* a, const char* b)
{
    return a != nullptr && std::strcmp (a, b) == 0;
}
} // namespace

//==============================================================================
PluginInstance::PluginInstance (const clap_plugin_descriptor_t& descriptor, const clap_host_t& hostIn, ProcessorFactory f)
    : host (hostIn)
    , factory (std::move (f))
{
    // The host calls through these function pointers. plugin_data lets each capture-free lambda
    // find its instance again, and each lambda answers a null plugin with failure or by doing
    // nothing.
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p)
    { auto* i = fromClapPlugin (p); return i != nullptr && i->init(); };
    plugin.destroy = [] (const clap_plugin_t* p)
    { if (auto* i = fromClapPlugin (p)) i->destroy(); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->activate (rate, minFrames, maxFrames);
    };
    plugin.deactivate = [] (const clap_plugin_t* p)
    { if (auto* i = fromClapPlugin (p)) i->deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p)
    { auto* i = fromClapPlugin (p); return i != nullptr && i->startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin_t* p)
    { if (auto* i = fromClapPlugin (p)) i->stopProcessing(); };
    plugin.reset = [] (const clap_plugin_t* p)
    { if (auto* i = fromClapPlugin (p)) i->reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* pr) -> clap_process_status
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr ? i->process (pr) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) -> const void*
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr ? i->getExtension (id) : nullptr;
    };
    plugin.on_main_thread = [] (const clap_plugin_t* p)
    { if (auto* i = fromClapPlugin (p)) i->onMainThread(); };
}

PluginInstance::~PluginInstance() = default;

PluginInstance* PluginInstance::fromClapPlugin (const clap_plugin_t* p) noexcept
{
    return p != nullptr ? static_cast<PluginInstance*> (p->plugin_data) : nullptr;
}

//==============================================================================
bool PluginInstance::init()
{
    // Only a freshly created instance initialises; a second call, or one after a failed init,
    // returns false.
    if (stage != Stage::created)
        return false;

    // The framework starts on the calling thread, the host's main thread, and makes it its
    // message thread: timers, posted calls and the editor run there from now on.
    juceInitialiser.emplace();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    hostExtensions = HostExtensions::query (host);
    // A null factory is handled like a factory that produced nothing.
    processor = factory != nullptr ? factory() : nullptr;

    if (processor == nullptr)
    {
        // The failed stage keeps destroy from detaching a client or removing a listener that were
        // never added.
        stage = Stage::failed;
        return false;
    }

    // stateRootType is set only for the project's own processor type; loadState passes it to the
    // state check.
    if (auto* ours = dynamic_cast<ORV::PluginProcessor*> (processor.get()))
        stateRootType = ours->apvts.state.getType().toString();

    // The bridge is created before the listener is added, because every listener callback
    // dereferences it.
    parameters = std::make_unique<ParameterBridge> (*processor);
    processor->addListener (this);

    loopClient = { &host, hostExtensions.timers, hostExtensions.fds, CLAP_INVALID_ID };
    HostMainLoop::getInstance().attach (loopClient);

    stage = Stage::initialised;
    return true;
}

void PluginInstance::destroy()
{
    // Deactivating first releases the processor's resources while the processor still exists.
    if (active.load())
        deactivate();

    // The editor goes before the processor it shows.
    editor.reset();

    if (stage == Stage::initialised)
    {
        HostMainLoop::getInstance().detach (loopClient);
        // Removing the listener before the bridge is reset stops callbacks from reaching a freed
        // bridge.
        processor->removeListener (this);
    }

    parameters.reset();
    processor.reset();
    juceInitialiser.reset();
    // The instance frees itself, so the host's clap_plugin_t pointer is invalid once this returns.
    delete this;
}

bool PluginInstance::activate (double sampleRate, uint32_t, uint32_t maxFrames)
{
    // Activation is refused before init, while already active, or at a rate that is NaN, infinite,
    // zero or negative.
    if (stage != Stage::initialised || active.load() || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return false;

    JUCE_ASSERT_MESSAGE_THREAD

    const auto blockSize = static_cast<int> (juce::jlimit<uint32_t> (1, ProcessRunner::maxPieceLimit, maxFrames));
    // The block size is maxFrames clamped to 1 .. ProcessRunner::maxPieceLimit (0 becomes 1), and
    // both the processor and the runner are prepared for it.
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    runner.prepare (*processor, static_cast<uint32_t> (blockSize));
    // active is set only after everything is prepared, so process never runs on an unprepared
    // processor.
    active.store (true);
    return true;
}

void PluginInstance::deactivate()
{
    if (! active.load())
        return;

    JUCE_ASSERT_MESSAGE_THREAD

    processing.store (false);
    // processing is already cleared, so requestFlush below does not wait for a block that will
    // never come. active is cleared before releasing resources, so process refuses to run.
    active.store (false);
    processor->releaseResources();

    if (parameters->hasPendingChanges())
        requestFlush();
}

bool PluginInstance::startProcessing()
{
    if (! active.load())
        return false;

    processing.store (true);
    return true;
}

void PluginInstance::stopProcessing()
{
    processing.store (false);

    // Changes that arrived after the last block still have to reach the host; request_flush is
    // not allowed on this thread, so the main thread asks for it.
    if (parameters != nullptr && parameters->hasPendingChanges())
    {
        flushWantedOnMainThread.store (true);
        host.request_callback (&host);
    }
}

void PluginInstance::reset()
{
    // A reset outside activation is ignored.
    if (active.load())
        processor->reset();
}

clap_process_status PluginInstance::process (const clap_process_t* p)
{
    // An inactive instance reports an error rather than touching a released processor.
    if (p == nullptr || ! active.load())
        return CLAP_PROCESS_ERROR;

    // Listener callbacks fired during the run see a depth above zero and route flush requests
    // through the main thread.
    const ScopedProcessCall inProcess;
    // The flag is cleared before the run because this block drains the queue; a change made after
    // that may ask for a flush again.
    flushRequested.store (false);
    const auto status = runner.run (*processor, *parameters, *p);

    if (p->out_events != nullptr)
        parameters->drainTo (*p->out_events, 0);

    return status;
}

void PluginInstance::onMainThread()
{
    if (stage != Stage::initialised)
        return;

    HostMainLoop::getInstance().mainThreadCallback (loopClient);

    // exchange clears each flag as it is read, so one callback serves any number of earlier
    // requests.
    if (flushWantedOnMainThread.exchange (false) && hostExtensions.params != nullptr)
        hostExtensions.params->request_flush (&host);

    if (dirtyWanted.exchange (false) && hostExtensions.state != nullptr)
        hostExtensions.state->mark_dirty (&host);
}

//==============================================================================
void PluginInstance::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    // A change whose origin is the host is only recorded as a known value and never queued back as
    // output.
    if (parameters->isHostOriginOnThisThread())
    {
        parameters->noteValueKnownToHost (parameterIndex, newValue);
        return;
    }

    // A flush is requested only when queueValue reports that something is waiting for the host.
    if (parameters->queueValue (parameterIndex, newValue))
        requestFlush();
}

void PluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    // Gestures caused by the host itself are dropped.
    if (! parameters->isHostOriginOnThisThread() && parameters->queueGesture (parameterIndex, true))
        requestFlush();
}

void PluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    if (! parameters->isHostOriginOnThisThread() && parameters->queueGesture (parameterIndex, false))
        requestFlush();
}

void PluginInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Only non-parameter state changes mark the state dirty; parameter edits reach the host as
    // events.
    if (details.nonParameterStateChanged)
        markDirty();
}

void PluginInstance::requestFlush()
{
    // While the host processes, the next block carries the changes out.
    if (processing.load() || flushRequested.exchange (true))
        return;

    // flushRequested lets only the first request since the last drain go further. On the audio
    // side the request is deferred to onMainThread; processCallDepth catches process and flush
    // calls, and the host's check catches other audio-thread calls.
    if (processCallDepth > 0 || hostExtensions.isAudioThread (host))
    {
        flushWantedOnMainThread.store (true);
        host.request_callback (&host);
    }
    else if (hostExtensions.params != nullptr)
    {
        hostExtensions.params->request_flush (&host);
    }
}

void PluginInstance::markDirty()
{
    if (hostExtensions.state == nullptr)
        return;

    // mark_dirty is called directly on the message thread; from elsewhere it is deferred through
    // dirtyWanted and onMainThread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        hostExtensions.state->mark_dirty (&host);
        return;
    }

    dirtyWanted.store (true);
    host.request_callback (&host);
}

//==============================================================================
void PluginInstance::flushParameters (const clap_input_events_t* in, const clap_output_events_t* out)
{
    if (parameters == nullptr)
        return;

    // A flush counts as a process call for requestFlush, since the host may run it on the audio
    // thread.
    const ScopedProcessCall inFlush;
    flushRequested.store (false);

    // An input list without size or get is skipped, but the output is still drained.
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
    {
        const auto count = in->size (in);

        // Events are applied in list order, and a null event is skipped.
        for (uint32_t i = 0; i < count; ++i)
            if (const auto* header = in->get (in, i))
                parameters->applyHostEvent (*header);
    }

    if (out != nullptr)
        parameters->drainTo (*out, 0);
}

bool PluginInstance::saveState (const clap_ostream_t* stream)
{
    if (processor == nullptr || stream == nullptr)
        return false;

    JUCE_ASSERT_MESSAGE_THREAD

    juce::MemoryBlock block;
    // writeAll reports whether the stream took the whole block.
    processor->getStateInformation (block);
    return StateStreams::writeAll (*stream, block);
}

bool PluginInstance::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr)
        return false;

    JUCE_ASSERT_MESSAGE_THREAD

    const auto block = StateStreams::readAll (*stream);

    // An unreadable stream, or a block that fails the check against stateRootType, leaves the
    // processor untouched.
    if (! block.has_value() || ! StateStreams::isUsableStateBlock (*block, stateRootType))
        return false;

    {
        // The host asked for these values; they do not come back to it as edits.
        const ParameterBridge::ScopedHostOrigin hostOrigin (*parameters);
        processor->setStateInformation (block->getData(), static_cast<int> (block->getSize()));
    }

    // This reads every live value after the scope, so parameters the load left unchanged are also
    // recorded as known.
    parameters->noteAllValuesKnownToHost();

    if (hostExtensions.params != nullptr)
        hostExtensions.params->rescan (&host, CLAP_PARAM_RESCAN_VALUES);

    return true;
}

uint32_t PluginInstance::audioPortCount (bool isInput) const
{
    return processor != nullptr ? static_cast<uint32_t> (processor->getBusCount (isInput)) : 0;
}

bool PluginInstance::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    if (processor == nullptr || info == nullptr)
        return false;

    const auto* bus = processor->getBus (isInput, static_cast<int> (index));

    if (bus == nullptr)
        return false;

    std::memset (info, 0, sizeof (*info));
    // Port ids are bus indexes, and only bus 0 is main. Two channels make a stereo port and one
    // makes a mono port; any other count gets no port type.
    info->id = index;
    bus->getName().copyToUTF8 (info->name, CLAP_NAME_SIZE);
    info->flags = index == 0 ? CLAP_AUDIO_PORT_IS_MAIN : 0;
    info->channel_count = static_cast<uint32_t> (bus->getNumberOfChannels());
    info->port_type = info->channel_count == 2 ? CLAP_PORT_STEREO : info->channel_count == 1 ? CLAP_PORT_MONO
                                                                                             : nullptr;

    // In place: the bus of the other direction with the same index and width shares the buffer.
    const auto* partner = processor->getBus (! isInput, static_cast<int> (index));
    // For example, a stereo input 0 with a stereo output 0 pairs as 0, but a mono output 0 gives
    // CLAP_INVALID_ID.
    info->in_place_pair = partner != nullptr && partner->getNumberOfChannels() == bus->getNumberOfChannels() ? index : CLAP_INVALID_ID;
    return true;
}

bool PluginInstance::createEditor (const char* api, bool isFloating)
{
    // Only one editor exists at a time; a second create fails until destroy resets the first.
    if (processor == nullptr || editor != nullptr || ! processor->hasEditor() || ! EditorHost::isApiSupported (api, isFloating))
        return false;

    JUCE_ASSERT_MESSAGE_THREAD

    editor = EditorHost::create (*processor, host, hostExtensions.gui, hostScale);
    return editor != nullptr;
}

bool PluginInstance::setEditorScale (double scale)
{
    if (! std::isfinite (scale) || scale <= 0.0)
        return false;

    // The scale is kept even without an editor, so an editor created later gets it, and the call
    // then succeeds.
    hostScale = scale;
    return editor == nullptr || editor->setScale (scale);
}

//==============================================================================
const void* PluginInstance::getExtension (const char* id) const
{
    // The tables are static and shared by every instance, and each entry finds its instance
    // through the plugin pointer.
    if (equals (id, CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExtension;
    if (equals (id, CLAP_EXT_PARAMS))
        return &paramsExtension;
    if (equals (id, CLAP_EXT_STATE))
        return &stateExtension;
    if (equals (id, CLAP_EXT_GUI))
        return &guiExtension;
    if (equals (id, CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (equals (id, CLAP_EXT_TIMER_SUPPORT))
        return &timerExtension;
    if (equals (id, CLAP_EXT_POSIX_FD_SUPPORT))
        return &fdExtension;

    return nullptr;
}

const clap_plugin_audio_ports_t PluginInstance::audioPortsExtension = {
    [] (const clap_plugin_t* p, bool isInput) -> uint32_t
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr ? i->audioPortCount (isInput) : 0;
    },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->audioPortInfo (index, isInput, info);
    },
};

const clap_plugin_params_t PluginInstance::paramsExtension = {
    [] (const clap_plugin_t* p) -> uint32_t
    {
        auto* i = fromClapPlugin (p);
        // Before init, or after a failed one, the bridge is null and the host sees no parameters.
        return i != nullptr && i->parameters != nullptr ? i->parameters->count() : 0;
    },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->parameters != nullptr && info != nullptr && i->parameters->getInfo (index, *info);
    },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->parameters != nullptr && value != nullptr && i->parameters->getValue (id, *value);
    },
    [] (const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t capacity)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->parameters != nullptr && i->parameters->valueToText (id, value, buffer, capacity);
    },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->parameters != nullptr && value != nullptr && i->parameters->textToValue (id, text, *value);
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        // This is the host's flush outside process: input events are applied, then output is
        // drained.
        if (auto* i = fromClapPlugin (p))
            i->flushParameters (in, out);
    },
};

const clap_plugin_state_t PluginInstance::stateExtension = {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->saveState (stream);
    },
    [] (const clap_plugin_t* p, const clap_istream_t* stream)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->loadState (stream);
    },
};

const clap_plugin_gui_t PluginInstance::guiExtension = {
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->processor != nullptr && i->processor->hasEditor() && EditorHost::isApiSupported (api, isFloating);
    },
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        // Embedded X11 is the only preference given, and both arguments are outputs that must be
        // non-null.
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->createEditor (api, isFloating);
    },
    [] (const clap_plugin_t* p)
    {
        // Destroying the editor leaves the instance ready for another create.
        if (auto* i = fromClapPlugin (p))
            i->editor.reset();
    },
    [] (const clap_plugin_t* p, double scale)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->setEditorScale (scale);
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto* i = fromClapPlugin (p);
        // The size, hint and window calls all fail when no editor exists.
        return i != nullptr && i->editor != nullptr && width != nullptr && height != nullptr && i->editor->getSize (*width, *height);
    },
    [] (const clap_plugin_t* p)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && i->editor->canResize();
    },
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && hints != nullptr && i->editor->getResizeHints (*hints);
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && width != nullptr && height != nullptr && i->editor->adjustSize (*width, *height);
    },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && i->editor->setSize (width, height);
    },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && window != nullptr && i->editor->setParent (*window);
    },
    [] (const clap_plugin_t*, const clap_window_t*)
    { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && i->editor->show();
    },
    [] (const clap_plugin_t* p)
    {
        auto* i = fromClapPlugin (p);
        return i != nullptr && i->editor != nullptr && i->editor->hide();
    },
};

const clap_plugin_latency_t PluginInstance::latencyExtension = {
    [] (const clap_plugin_t* p) -> uint32_t
    {
        auto* i = fromClapPlugin (p);
        // A negative latency is reported as 0.
        return i != nullptr && i->processor != nullptr ? static_cast<uint32_t> (juce::jmax (0, i->processor->getLatencySamples())) : 0;
    },
};

const clap_plugin_timer_support_t PluginInstance::timerExtension = {
    [] (const clap_plugin_t* p, clap_id timerId)
    {
        // Timer and descriptor callbacks are ignored unless init succeeded, since loopClient is
        // attached only then.
        if (auto* i = fromClapPlugin (p); i != nullptr && i->stage == Stage::initialised)
            HostMainLoop::getInstance().timerFired (i->loopClient, timerId);
    },
};

const clap_plugin_posix_fd_support_t PluginInstance::fdExtension = {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags)
    {
        if (auto* i = fromClapPlugin (p); i != nullptr && i->stage == Stage::initialised)
            HostMainLoop::getInstance().descriptorReady (i->loopClient, fd, flags);
    },
};
} // namespace ORV::Clap
