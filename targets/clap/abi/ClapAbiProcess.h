#pragma once

// The CLAP 1.2 binary interface for processing: events, event lists, audio buffers, the process
// record and the byte streams of the state extension. See ClapAbiCore.h for conventions.

#include "targets/clap/abi/ClapAbiCore.h"

extern "C"
{
    //==============================================================================
    // Events

    struct clap_event_header
    {
        uint32_t size; // size of the whole event, header included
        uint32_t time; // sample offset within the block
        uint16_t space_id;
        uint16_t type;
        uint32_t flags;
    };
    typedef clap_event_header clap_event_header_t;

    constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

    enum clap_event_flags
    {
        CLAP_EVENT_IS_LIVE = 1 << 0,
        CLAP_EVENT_DONT_RECORD = 1 << 1,
    };

    enum
    {
        CLAP_EVENT_NOTE_ON = 0,
        CLAP_EVENT_NOTE_OFF = 1,
        CLAP_EVENT_NOTE_CHOKE = 2,
        CLAP_EVENT_NOTE_END = 3,
        CLAP_EVENT_NOTE_EXPRESSION = 4,
        CLAP_EVENT_PARAM_VALUE = 5,
        CLAP_EVENT_PARAM_MOD = 6,
        CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
        CLAP_EVENT_PARAM_GESTURE_END = 8,
        CLAP_EVENT_TRANSPORT = 9,
        CLAP_EVENT_MIDI = 10,
        CLAP_EVENT_MIDI_SYSEX = 11,
        CLAP_EVENT_MIDI2 = 12,
    };

    /** A parameter's plain value; note_id, port_index, channel and key are -1 for "all". */
    struct clap_event_param_value
    {
        clap_event_header_t header;
        clap_id param_id;
        void* cookie;
        int32_t note_id;
        int16_t port_index;
        int16_t channel;
        int16_t key;
        double value;
    };
    typedef clap_event_param_value clap_event_param_value_t;

    struct clap_event_param_mod
    {
        clap_event_header_t header;
        clap_id param_id;
        void* cookie;
        int32_t note_id;
        int16_t port_index;
        int16_t channel;
        int16_t key;
        double amount;
    };
    typedef clap_event_param_mod clap_event_param_mod_t;

    /** Begin or end of a user's adjustment of one parameter. */
    struct clap_event_param_gesture
    {
        clap_event_header_t header;
        clap_id param_id;
    };
    typedef clap_event_param_gesture clap_event_param_gesture_t;

    typedef int64_t clap_beattime;
    typedef int64_t clap_sectime;

    struct clap_event_transport
    {
        clap_event_header_t header;
        uint32_t flags;
        clap_beattime song_pos_beats;
        clap_sectime song_pos_seconds;
        double tempo;
        double tempo_inc;
        clap_beattime loop_start_beats;
        clap_beattime loop_end_beats;
        clap_sectime loop_start_seconds;
        clap_sectime loop_end_seconds;
        clap_beattime bar_start;
        int32_t bar_number;
        uint16_t tsig_num;
        uint16_t tsig_denom;
    };
    typedef clap_event_transport clap_event_transport_t;

    /** Events the host hands in, sorted by time. */
    struct clap_input_events
    {
        void* ctx;
        uint32_t (*size) (const clap_input_events* list);
        const clap_event_header_t* (*get) (const clap_input_events* list, uint32_t index);
    };
    typedef clap_input_events clap_input_events_t;

    /** Where the plug-in pushes its events, sorted by time; try_push copies the event. */
    struct clap_output_events
    {
        void* ctx;
        bool (*try_push) (const clap_output_events* list, const clap_event_header_t* event);
    };
    typedef clap_output_events clap_output_events_t;

    //==============================================================================
    // Audio buffers and the process record

    struct clap_audio_buffer
    {
        float** data32;
        double** data64;
        uint32_t channel_count;
        uint32_t latency;
        uint64_t constant_mask;
    };
    typedef clap_audio_buffer clap_audio_buffer_t;

    struct clap_process
    {
        int64_t steady_time;
        uint32_t frames_count;
        const clap_event_transport_t* transport;

        const clap_audio_buffer_t* audio_inputs;
        clap_audio_buffer_t* audio_outputs;
        uint32_t audio_inputs_count;
        uint32_t audio_outputs_count;

        const clap_input_events_t* in_events;
        const clap_output_events_t* out_events;
    };
    typedef clap_process clap_process_t;

    //==============================================================================
    // Byte streams (state extension)

    /** read returns the number of bytes read, 0 at the end of the stream, -1 on error. */
    struct clap_istream
    {
        void* ctx;
        int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
    };
    typedef clap_istream clap_istream_t;

    /** write returns the number of bytes written, -1 on error. */
    struct clap_ostream
    {
        void* ctx;
        int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
    };
    typedef clap_ostream clap_ostream_t;

} // extern "C"

//==============================================================================
// Layout checks (x86-64 Linux).
static_assert (sizeof (clap_event_header_t) == 16 && offsetof (clap_event_header_t, space_id) == 8
               && offsetof (clap_event_header_t, type) == 10 && offsetof (clap_event_header_t, flags) == 12);
static_assert (sizeof (clap_event_param_value_t) == 56 && offsetof (clap_event_param_value_t, param_id) == 16
               && offsetof (clap_event_param_value_t, cookie) == 24 && offsetof (clap_event_param_value_t, note_id) == 32
               && offsetof (clap_event_param_value_t, port_index) == 36 && offsetof (clap_event_param_value_t, key) == 40
               && offsetof (clap_event_param_value_t, value) == 48);
static_assert (sizeof (clap_event_param_mod_t) == 56 && offsetof (clap_event_param_mod_t, amount) == 48);
static_assert (sizeof (clap_event_param_gesture_t) == 20 && offsetof (clap_event_param_gesture_t, param_id) == 16);
static_assert (sizeof (clap_event_transport_t) == 104 && offsetof (clap_event_transport_t, song_pos_beats) == 24
               && offsetof (clap_event_transport_t, bar_number) == 96 && offsetof (clap_event_transport_t, tsig_denom) == 102);
static_assert (sizeof (clap_input_events_t) == 24 && sizeof (clap_output_events_t) == 16);
static_assert (sizeof (clap_audio_buffer_t) == 32 && offsetof (clap_audio_buffer_t, channel_count) == 16
               && offsetof (clap_audio_buffer_t, constant_mask) == 24);
static_assert (sizeof (clap_process_t) == 64 && offsetof (clap_process_t, transport) == 16
               && offsetof (clap_process_t, audio_inputs_count) == 40 && offsetof (clap_process_t, in_events) == 48
               && offsetof (clap_process_t, out_events) == 56);
static_assert (sizeof (clap_istream_t) == 16 && sizeof (clap_ostream_t) == 16);
