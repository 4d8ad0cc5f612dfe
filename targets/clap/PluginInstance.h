#pragma once

#include "targets/clap/EditorHost.h"
#include "targets/clap/HostExtensions.h"
#include "targets/clap/HostMainLoop.h"
#include "targets/clap/ParameterBridge.h"
#include "targets/clap/ProcessRunner.h"
#include "targets/clap/abi/ClapAbiExtensions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ORV::Clap
{
/** One plug-in instance as a CLAP host sees it: the clap_plugin record, its lifecycle, and the
    extensions audio ports, parameters, state, GUI, latency, timer support and POSIX
    file-descriptor support, all mapped onto one processor.

    Lifecycle: created by the factory (any thread; nothing of the framework is touched yet);
    init on the host's main thread starts the framework there, makes the processor and attaches
    to the main loop; activate prepares the processor; start and stop processing bracket process
    calls; deactivate releases; destroy undoes all of it in reverse (deactivating first when the
    host did not) and deletes the instance. Calls out of order are refused, not obeyed.

    Threading:
    - [message] (the host's main thread, the framework's message thread from init on): init,
      destroy, activate, deactivate, on_main_thread, the info, text, state, GUI, timer and
      descriptor calls;
    - [audio]: start and stop processing, reset, process, and params.flush while active;
    - [any]: the processor's listener callbacks, which queue changes in the parameter bridge and
      ask the host for a flush (from the audio thread only through request_callback, since the
      host forbids request_flush there). active and processing are atomic, as are the
      flushRequested, flushWantedOnMainThread and dirtyWanted flags.
*/
class PluginInstance : private juce::AudioProcessorListener
{
public:
    using ProcessorFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

    /** [any] Makes the instance; the processor comes in init. */
    PluginInstance (const clap_plugin_descriptor_t& descriptor, const clap_host_t& host, ProcessorFactory factory);
    ~PluginInstance() override;

    /** [any] The record handed to the host. */
    const clap_plugin_t* getClapPlugin() const noexcept { return &plugin; }

    /** [any] The instance behind a record, or null. */
    static PluginInstance* fromClapPlugin (const clap_plugin_t* plugin) noexcept;

    /** [message] The processor (null before init). */
    juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

    /** [message] The embedded editor (null while the host has none open). */
    EditorHost* getEditorHost() const noexcept { return editor.get(); }

private:
    enum class Stage
    {
        created,
        initialised,
        failed
    };

    //==============================================================================
    bool init();
    void destroy();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t* process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    void flushParameters (const clap_input_events_t* in, const clap_output_events_t* out);
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    bool createEditor (const char* api, bool isFloating);
    bool setEditorScale (double scale);

    //==============================================================================
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    void requestFlush();
    void markDirty();

    //==============================================================================
    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_gui_t guiExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t fdExtension;

    clap_plugin_t plugin {};
    const clap_host_t& host;
    ProcessorFactory factory;
    HostExtensions hostExtensions;
    HostMainLoop::Client loopClient;

    Stage stage = Stage::created;
    std::optional<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ParameterBridge> parameters;
    juce::String stateRootType;
    ProcessRunner runner;
    std::unique_ptr<EditorHost> editor;
    std::optional<double> hostScale;

    std::atomic<bool> active { false }, processing { false };
    std::atomic<bool> flushRequested { false }, flushWantedOnMainThread { false }, dirtyWanted { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginInstance)
};
} // namespace ORV::Clap
