/*
 * Declares the extension tables in C layout for both sides of the boundary: each clap_plugin_*
 * table is what the plug-in returns from clap_plugin.get_extension for the matching id, and each
 * clap_host_* table is what it gets from clap_host.get_extension and calls back into. Info records
 * such as clap_audio_port_info and clap_param_info are filled by the plug-in into storage the
 * caller owns, one index at a time below the count the same table reports. Flag enums are single
 * bits OR-ed into their uint32_t typedefs. The static assertions after the block stop the build if
 * any record or table drifts from the LP64 layout a host reads.
 */
#pragma once

// The CLAP 1.2 extensions this deliverable implements or asks its host for: audio ports,
// parameters, state, GUI, latency, timer support, POSIX file-descriptor support and thread
// check. Each extension is a table of function pointers found by its id string through
// get_extension. See ClapAbiCore.h for conventions.

#include "targets/clap/abi/ClapAbiProcess.h"

// Function-pointer types declared inside this block get C language linkage, so they match the C
// calling convention the host uses to call them.
extern "C"
{
    //==============================================================================
    // Audio ports

    constexpr const char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
    // port_type in clap_audio_port_info is only a pointer, so it must outlive the record; these
    // arrays have static storage, which keeps pointers to them valid.
    constexpr const char CLAP_PORT_MONO[] = "mono";
    constexpr const char CLAP_PORT_STEREO[] = "stereo";

    // Bits combine into clap_audio_port_info.flags; a main port that also supports 64-bit samples
    // has flags 1 | 2 = 3.
    enum
    {
        CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
        CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
        CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
        CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
    };

    // The name is copied into the record's own buffer, so it holds at most 255 characters plus the
    // terminating zero. Layout: id at 0, name at 4 to 260, flags at 260, channel_count at 264,
    // then 4 bytes of padding so port_type lands at 272, in_place_pair at 280, padded to 288.
    struct clap_audio_port_info
    {
        clap_id id;
        char name[CLAP_NAME_SIZE];
        uint32_t flags;
        uint32_t channel_count;
        const char* port_type;
        clap_id in_place_pair;
    };
    typedef clap_audio_port_info clap_audio_port_info_t;

    // count is asked separately for inputs and for outputs through is_input. get fills the
    // caller's info for one index of that same direction, and its bool reports whether it did.
    struct clap_plugin_audio_ports
    {
        /** [main-thread] */
        uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
        /** [main-thread] */
        bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
    };
    typedef clap_plugin_audio_ports clap_plugin_audio_ports_t;

    //==============================================================================
    // Parameters

    constexpr const char CLAP_EXT_PARAMS[] = "clap.params";

    // Bits 0 to 16 combine into clap_param_info.flags; a stepped enumerated parameter has 1 | (1
    // << 16) = 65537.
    enum
    {
        CLAP_PARAM_IS_STEPPED = 1 << 0,
        CLAP_PARAM_IS_PERIODIC = 1 << 1,
        CLAP_PARAM_IS_HIDDEN = 1 << 2,
        CLAP_PARAM_IS_READONLY = 1 << 3,
        CLAP_PARAM_IS_BYPASS = 1 << 4,
        CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
        CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
        CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
        CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
        CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
        CLAP_PARAM_IS_MODULATABLE = 1 << 10,
        CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
        CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
        CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
        CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
        CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
        CLAP_PARAM_IS_ENUM = 1 << 16,
    };
    typedef uint32_t clap_param_info_flags;

    // cookie is an opaque pointer of the plug-in's choosing, matching the cookie field of
    // clap_event_param_value and clap_event_param_mod. Layout: id 0, flags 4, cookie 8, name 16 to
    // 272, module 272 to 1296, then three doubles at 1296, 1304 and 1312, for 1320 bytes.
    struct clap_param_info
    {
        clap_id id;
        clap_param_info_flags flags;
        void* cookie;
        char name[CLAP_NAME_SIZE];
        char module[CLAP_PATH_SIZE];
        double min_value;
        double max_value;
        double default_value;
    };
    typedef clap_param_info clap_param_info_t;

    // get_info is addressed by index, while get_value, value_to_text and text_to_value take the
    // parameter id, so the plug-in must map each index to the id it reported in that index's info.
    // value_to_text must fit its text and terminating zero within out_buffer_capacity.
    struct clap_plugin_params
    {
        /** [main-thread] */
        uint32_t (*count) (const clap_plugin_t* plugin);
        /** [main-thread] */
        bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
        /** [main-thread] */
        bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
        /** [main-thread] */
        bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
        /** [main-thread] */
        bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text, double* out_value);
        /** [active ? audio-thread : main-thread] Never at the same time as process. */
        void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
    };
    typedef clap_plugin_params clap_plugin_params_t;

    // Bits passed together to clap_host_params.rescan, telling the host which parameter data to
    // read again.
    enum
    {
        CLAP_PARAM_RESCAN_VALUES = 1 << 0,
        CLAP_PARAM_RESCAN_TEXT = 1 << 1,
        CLAP_PARAM_RESCAN_INFO = 1 << 2,
        CLAP_PARAM_RESCAN_ALL = 1 << 3,
    };
    typedef uint32_t clap_param_rescan_flags;

    // Bits passed to clap_host_params.clear together with the id of the parameter concerned.
    enum
    {
        CLAP_PARAM_CLEAR_ALL = 1 << 0,
        CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
        CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
    };
    typedef uint32_t clap_param_clear_flags;

    // Obtained from clap_host.get_extension with CLAP_EXT_PARAMS. request_flush is how the plug-in
    // gets flush called while no process call is running.
    struct clap_host_params
    {
        /** [main-thread] */
        void (*rescan) (const clap_host_t* host, clap_param_rescan_flags flags);
        /** [main-thread] */
        void (*clear) (const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
        /** [thread-safe, !audio-thread] Asks for process or params.flush soon. */
        void (*request_flush) (const clap_host_t* host);
    };
    typedef clap_host_params clap_host_params_t;

    //==============================================================================
    // State

    constexpr const char CLAP_EXT_STATE[] = "clap.state";

    // The streams behind save and load are defined in ClapAbiProcess.h. Their read and write may
    // move fewer bytes than asked, so callers loop until done, as StateStreams::writeAll and
    // readAll do.
    struct clap_plugin_state
    {
        /** [main-thread] */
        bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
        /** [main-thread] */
        bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
    };
    typedef clap_plugin_state clap_plugin_state_t;

    // mark_dirty tells the host that the state save would now write has changed.
    struct clap_host_state
    {
        /** [main-thread] */
        void (*mark_dirty) (const clap_host_t* host);
    };
    typedef clap_host_state clap_host_state_t;

    //==============================================================================
    // GUI

    constexpr const char CLAP_EXT_GUI[] = "clap.gui";
    // Compare these with the api string a host passes by content, not by pointer, since the host's
    // string lives elsewhere.
    constexpr const char CLAP_WINDOW_API_WIN32[] = "win32";
    constexpr const char CLAP_WINDOW_API_COCOA[] = "cocoa";
    constexpr const char CLAP_WINDOW_API_X11[] = "x11";
    constexpr const char CLAP_WINDOW_API_WAYLAND[] = "wayland";

    typedef void* clap_hwnd;
    typedef void* clap_nsview;
    // On LP64 unsigned long is 8 bytes like a pointer, so the union below is 8 bytes wide and
    // clap_window totals 16, as asserted.
    typedef unsigned long clap_xwnd;

    struct clap_window
    {
        const char* api;
        // Which member holds the handle follows api; for CLAP_WINDOW_API_X11 it is x11, an X
        // window id rather than a pointer.
        union
        {
            clap_nsview cocoa;
            clap_xwnd x11;
            clap_hwnd win32;
            void* ptr;
        };
    };
    typedef clap_window clap_window_t;

    // Three one-byte bools at offsets 0 to 2, one padding byte, then the two ratio values at 4 and
    // 8, for 12 bytes.
    struct clap_gui_resize_hints
    {
        bool can_resize_horizontally;
        bool can_resize_vertically;
        bool preserve_aspect_ratio;
        uint32_t aspect_ratio_width;
        uint32_t aspect_ratio_height;
    };
    typedef clap_gui_resize_hints clap_gui_resize_hints_t;

    /** Every function is [main-thread]. Sizes are in physical pixels for X11. */
    struct clap_plugin_gui
    {
        bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
        bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
        bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
        void (*destroy) (const clap_plugin_t* plugin);
        bool (*set_scale) (const clap_plugin_t* plugin, double scale);
        bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
        bool (*can_resize) (const clap_plugin_t* plugin);
        bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
        bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
        bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
        // The window record belongs to the host; the plug-in reads api first and then the union
        // member that matches it.
        bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
        bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
        void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
        bool (*show) (const clap_plugin_t* plugin);
        bool (*hide) (const clap_plugin_t* plugin);
    };
    typedef clap_plugin_gui clap_plugin_gui_t;

    struct clap_host_gui
    {
        /** [thread-safe & !floating] */
        void (*resize_hints_changed) (const clap_host_t* host);
        /** [thread-safe & !floating] */
        bool (*request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
        /** [thread-safe] */
        bool (*request_show) (const clap_host_t* host);
        /** [thread-safe] */
        bool (*request_hide) (const clap_host_t* host);
        /** [thread-safe] */
        void (*closed) (const clap_host_t* host, bool was_destroyed);
    };
    typedef clap_host_gui clap_host_gui_t;

    //==============================================================================
    // Latency

    constexpr const char CLAP_EXT_LATENCY[] = "clap.latency";

    // get is only valid during or after activation, so latency is reported against the active
    // sample rate and block sizes.
    struct clap_plugin_latency
    {
        /** [main-thread & (being-activated | active)] */
        uint32_t (*get) (const clap_plugin_t* plugin);
    };
    typedef clap_plugin_latency clap_plugin_latency_t;

    // changed is only allowed while the plug-in is being activated; a change at other times needs
    // a new activation, which clap_host.request_restart asks for.
    struct clap_host_latency
    {
        /** [main-thread & being-activated] */
        void (*changed) (const clap_host_t* host);
    };
    typedef clap_host_latency clap_host_latency_t;

    //==============================================================================
    // Timer support

    constexpr const char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

    struct clap_plugin_timer_support
    {
        /** [main-thread] */
        void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
    };
    typedef clap_plugin_timer_support clap_plugin_timer_support_t;

    // register_timer writes the new id into *timer_id; that id is what on_timer later receives and
    // what unregister_timer takes.
    struct clap_host_timer_support
    {
        /** [main-thread] */
        bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
        /** [main-thread] */
        bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
    };
    typedef clap_host_timer_support clap_host_timer_support_t;

    //==============================================================================
    // POSIX file-descriptor support

    constexpr const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

    // The same bits are used when registering a descriptor and in on_fd, where they report which
    // conditions occurred.
    enum
    {
        CLAP_POSIX_FD_READ = 1 << 0,
        CLAP_POSIX_FD_WRITE = 1 << 1,
        CLAP_POSIX_FD_ERROR = 1 << 2,
    };
    typedef uint32_t clap_posix_fd_flags_t;

    struct clap_plugin_posix_fd_support
    {
        /** [main-thread] */
        void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
    };
    typedef clap_plugin_posix_fd_support clap_plugin_posix_fd_support_t;

    struct clap_host_posix_fd_support
    {
        /** [main-thread] */
        bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        /** [main-thread] */
        bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        /** [main-thread] */
        bool (*unregister_fd) (const clap_host_t* host, int fd);
    };
    typedef clap_host_posix_fd_support clap_host_posix_fd_support_t;

    //==============================================================================
    // Thread check (host side only)

    constexpr const char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

    // Lets the plug-in check at run time which of the ABI's thread tags the current thread
    // satisfies.
    struct clap_host_thread_check
    {
        /** [thread-safe] */
        bool (*is_main_thread) (const clap_host_t* host);
        /** [thread-safe] */
        bool (*is_audio_thread) (const clap_host_t* host);
    };
    typedef clap_host_thread_check clap_host_thread_check_t;

} // extern "C"

//==============================================================================
// Layout checks (x86-64 Linux).
static_assert (sizeof (clap_audio_port_info_t) == 288 && offsetof (clap_audio_port_info_t, name) == 4
               && offsetof (clap_audio_port_info_t, flags) == 260 && offsetof (clap_audio_port_info_t, channel_count) == 264
               && offsetof (clap_audio_port_info_t, port_type) == 272 && offsetof (clap_audio_port_info_t, in_place_pair) == 280);
// 1320 = 1296 + three doubles of 8 bytes each; any change to the name or module buffer sizes
// shifts every later offset.
static_assert (sizeof (clap_param_info_t) == 1320 && offsetof (clap_param_info_t, cookie) == 8
               && offsetof (clap_param_info_t, name) == 16 && offsetof (clap_param_info_t, module) == 272
               && offsetof (clap_param_info_t, min_value) == 1296 && offsetof (clap_param_info_t, default_value) == 1312);
// Each table is a run of 8-byte function pointers, so its size is 8 times its member count;
// clap_plugin_params has six, giving 48.
static_assert (sizeof (clap_plugin_audio_ports_t) == 16 && sizeof (clap_plugin_params_t) == 48
               && sizeof (clap_host_params_t) == 24 && sizeof (clap_plugin_state_t) == 16 && sizeof (clap_host_state_t) == 8);
static_assert (sizeof (clap_window_t) == 16 && offsetof (clap_window_t, x11) == 8);
static_assert (sizeof (clap_gui_resize_hints_t) == 12 && offsetof (clap_gui_resize_hints_t, preserve_aspect_ratio) == 2
               && offsetof (clap_gui_resize_hints_t, aspect_ratio_width) == 4);
// The GUI table has 15 pointers, 120 bytes; set_parent is the 11th, at 80, and hide the 15th, at
// 112.
static_assert (sizeof (clap_plugin_gui_t) == 120 && offsetof (clap_plugin_gui_t, set_parent) == 80
               && offsetof (clap_plugin_gui_t, hide) == 112 && sizeof (clap_host_gui_t) == 40);
static_assert (sizeof (clap_plugin_timer_support_t) == 8 && sizeof (clap_host_timer_support_t) == 16);
static_assert (sizeof (clap_plugin_posix_fd_support_t) == 8 && sizeof (clap_host_posix_fd_support_t) == 24);
static_assert (sizeof (clap_plugin_latency_t) == 8 && sizeof (clap_host_thread_check_t) == 16);
