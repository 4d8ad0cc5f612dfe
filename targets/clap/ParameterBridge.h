#pragma once

#include "targets/clap/ParameterChangeQueue.h"
#include "targets/clap/abi/ClapAbiExtensions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace ORV::Clap
{
/** Presents the processor's parameters to a host: stable ids, names, ranges and flags, plain
    values and their texts; applies the host's value events; and carries changes made inside the
    plug-in (its editor, the unit's stream) to the host as output events.

    Host ids: a parameter whose id text is a decimal number keeps that number, so the ids equal the
    unit's control indexes; any other id text is hashed. Values are plain (a knob's 0 .. 255, a
    switch's 0 or 1).

    Changes made inside the plug-in: the processor's listener calls queueValue and queueGesture on
    any thread; they go through a lock-free queue and leave in drainTo, each value wrapped in a
    gesture begin and end unless the plug-in already opened one. A value the host already knows
    (because it set it, loaded it, or was told it) is not sent again. When the queue is full the
    latest value of each parameter and any dropped gesture end are still delivered.

    Threading:
    - the info, value and text queries run on the host's main thread;
    - applyHostEvent and drainTo run on the thread the host processes or flushes on, never two at
      once; the consumer-side gesture and hold-back state belongs to that thread;
    - queueValue, queueGesture and hasPendingChanges run on any thread; what they share with the
      consumer is atomic.
*/
class ParameterBridge
{
public:
    /** [message] Reads the processor's parameter list once; the list must not change later. */
    explicit ParameterBridge (juce::AudioProcessor& processor);
    ~ParameterBridge();

    //==============================================================================
    /** [message] */
    uint32_t count() const noexcept { return static_cast<uint32_t> (entries.size()); }

    /** [message] Fills the info of the parameter at a host index; false for a bad index. */
    bool getInfo (uint32_t index, clap_param_info_t& info) const;

    /** [message] The current plain value of a parameter; false for an unknown id. */
    bool getValue (clap_id id, double& value) const;

    /** [message] Formats a plain value as the parameter does; false for an unknown id or no room. */
    bool valueToText (clap_id id, double value, char* buffer, uint32_t capacity) const;

    /** [message] Parses a text as the parameter does; false for an unknown id or no text. */
    bool textToValue (clap_id id, const char* text, double& value) const;

    /** [any] The host id of the processor's parameter at an index, or CLAP_INVALID_ID. */
    clap_id idOfIndex (int parameterIndex) const noexcept;

    //==============================================================================
    /** [audio] Applies one input event of the host (plain parameter values in the core event
        space); ignores everything else, including events too short for their type. */
    void applyHostEvent (const clap_event_header_t& header);

    /** [any] Sets a parameter from a plain host value (clamped to its range) as the host's own
        change, so it does not come back as an output event. */
    void setFromHost (clap_id id, double plainValue);

    /** Marks every parameter change made on this thread while it lives as the host's own. */
    class ScopedHostOrigin
    {
    public:
        explicit ScopedHostOrigin (const ParameterBridge& bridge);
        ~ScopedHostOrigin();

    private:
        const ParameterBridge* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedHostOrigin)
    };

    /** [any] True while this thread is inside a ScopedHostOrigin of this bridge. */
    bool isHostOriginOnThisThread() const noexcept;

    /** [any] Records that the host knows this value of a parameter (it set or loaded it). */
    void noteValueKnownToHost (int parameterIndex, float normalisedValue) noexcept;

    /** [any] Records every current value as known to the host, e.g. after a state load. */
    void noteAllValuesKnownToHost() noexcept;

    //==============================================================================
    /** [any] A change of a parameter's normalised value made inside the plug-in. Returns whether
        something was queued for the host. */
    bool queueValue (int parameterIndex, float normalisedValue) noexcept;

    /** [any] A gesture begin or end made inside the plug-in. Returns whether something was queued. */
    bool queueGesture (int parameterIndex, bool isBegin) noexcept;

    /** [any] Whether changes wait to be delivered. */
    bool hasPendingChanges() const noexcept;

    /** [audio] Pushes the waiting changes to the host's output list at the given sample time.
        Stops when the host's list is full and resumes there next time. */
    void drainTo (const clap_output_events_t& out, uint32_t time);

private:
    struct Entry
    {
        clap_id id = CLAP_INVALID_ID;
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;
        double minValue = 0.0, maxValue = 1.0, defaultValue = 0.0;
        clap_param_info_flags flags = 0;
    };

    /** A built output event: a value or a gesture, in the layout the host reads. */
    struct OutputEvent
    {
        bool isValue = false;
        clap_event_param_value_t value {};
        clap_event_param_gesture_t gesture {};
    };

    const Entry* findEntry (clap_id id) const noexcept;
    double toPlain (const Entry&, float normalised) const;
    float toNormalised (const Entry&, double plain) const;
    void buildEventsFor (const ParameterChange&, uint32_t time);
    void appendValueEvent (int index, float normalised, uint32_t time);
    void appendGestureEvent (int index, bool isBegin, uint32_t time);
    bool pushBuiltEvents (const clap_output_events_t& out);

    juce::AudioProcessor& processor;
    std::vector<Entry> entries;
    std::vector<std::pair<clap_id, int>> indexById;

    ParameterChangeQueue queue { 4096 };
    std::atomic<int> queuedCount { 0 };

    // Per parameter, shared with producers.
    std::unique_ptr<std::atomic<float>[]> valueKnownToHost;
    std::unique_ptr<std::atomic<float>[]> latestValue;
    std::unique_ptr<std::atomic<bool>[]> valueLost;
    std::unique_ptr<std::atomic<bool>[]> gestureEndLost;
    std::atomic<bool> anyLost { false };

    // Consumer side.
    std::vector<char> gestureOpen;
    std::array<OutputEvent, 3> built;
    int builtCount = 0, builtSent = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterBridge)
};
} // namespace ORV::Clap
