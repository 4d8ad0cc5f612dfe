#pragma once

// The CLAP 1.2 binary interface between a host and a plug-in module: version record, entry record,
// plug-in factory, plug-in descriptor, plug-in and host. Written from the published ABI for the
// parts this deliverable uses; every layout below is what a host on x86-64 Linux (LP64) expects,
// and the static assertions at the end pin sizes and offsets.
//
// All function pointers use the platform's C calling convention; strings are UTF-8 and
// null-terminated. Thread tags in the comments follow the ABI: [main-thread] is the host's main
// thread, [audio-thread] the thread that calls process, [thread-safe] any thread.

#include <cstddef>
#include <cstdint>

extern "C"
{
    //==============================================================================
    // Version

    struct clap_version
    {
        uint32_t major;
        uint32_t minor;
        uint32_t revision;
    };
    typedef clap_version clap_version_t;

    constexpr uint32_t CLAP_VERSION_MAJOR = 1;
    constexpr uint32_t CLAP_VERSION_MINOR = 2;
    constexpr uint32_t CLAP_VERSION_REVISION = 7;
    constexpr clap_version_t CLAP_VERSION = { CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION };

    /** Every 1.x version is binary compatible with every other 1.x version. */
    constexpr bool clap_version_is_compatible (clap_version_t v) { return v.major >= 1; }

    typedef uint32_t clap_id;
    constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

    /** Fixed sizes of the name and path buffers in info records. */
    constexpr std::size_t CLAP_NAME_SIZE = 256;
    constexpr std::size_t CLAP_PATH_SIZE = 1024;

    struct clap_host;
    struct clap_plugin;
    struct clap_process;

    //==============================================================================
    // Host

    struct clap_host
    {
        clap_version_t clap_version;
        void* host_data;

        const char* name;
        const char* vendor;
        const char* url;
        const char* version;

        /** [thread-safe] Returns the host's table for an extension id, or null. */
        const void* (*get_extension) (const clap_host* host, const char* extension_id);

        /** [thread-safe] Asks for deactivate and activate. */
        void (*request_restart) (const clap_host* host);

        /** [thread-safe] Asks for activation and processing. */
        void (*request_process) (const clap_host* host);

        /** [thread-safe] Asks for a call of clap_plugin.on_main_thread on the main thread. */
        void (*request_callback) (const clap_host* host);
    };
    typedef clap_host clap_host_t;

    //==============================================================================
    // Plug-in descriptor and plug-in

    struct clap_plugin_descriptor
    {
        clap_version_t clap_version;

        const char* id;
        const char* name;
        const char* vendor;
        const char* url;
        const char* manual_url;
        const char* support_url;
        const char* version;
        const char* description;

        /** Null-terminated array of feature words. */
        const char* const* features;
    };
    typedef clap_plugin_descriptor clap_plugin_descriptor_t;

    constexpr const char CLAP_PLUGIN_FEATURE_AUDIO_EFFECT[] = "audio-effect";

    enum
    {
        CLAP_PROCESS_ERROR = 0,
        CLAP_PROCESS_CONTINUE = 1,
        CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
        CLAP_PROCESS_TAIL = 3,
        CLAP_PROCESS_SLEEP = 4,
    };
    typedef int32_t clap_process_status;

    struct clap_plugin
    {
        const clap_plugin_descriptor_t* desc;
        void* plugin_data;

        /** [main-thread] */
        bool (*init) (const clap_plugin* plugin);

        /** [main-thread & !active] */
        void (*destroy) (const clap_plugin* plugin);

        /** [main-thread & !active] */
        bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);

        /** [main-thread & active] */
        void (*deactivate) (const clap_plugin* plugin);

        /** [audio-thread & active & !processing] */
        bool (*start_processing) (const clap_plugin* plugin);

        /** [audio-thread & active & processing] */
        void (*stop_processing) (const clap_plugin* plugin);

        /** [audio-thread & active] */
        void (*reset) (const clap_plugin* plugin);

        /** [audio-thread & active & processing] */
        clap_process_status (*process) (const clap_plugin* plugin, const clap_process* process);

        /** [thread-safe] */
        const void* (*get_extension) (const clap_plugin* plugin, const char* id);

        /** [main-thread] Answers clap_host.request_callback. */
        void (*on_main_thread) (const clap_plugin* plugin);
    };
    typedef clap_plugin clap_plugin_t;

    //==============================================================================
    // Factory and entry

    constexpr const char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

    struct clap_plugin_factory
    {
        /** [thread-safe] */
        uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);

        /** [thread-safe] */
        const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);

        /** [thread-safe] Returns null for an unknown id. */
        const clap_plugin_t* (*create_plugin) (const clap_plugin_factory* factory, const clap_host_t* host, const char* plugin_id);
    };
    typedef clap_plugin_factory clap_plugin_factory_t;

    struct clap_plugin_entry
    {
        clap_version_t clap_version;

        /** May be called on any thread, and more than once; each successful call is matched by one
            deinit. */
        bool (*init) (const char* plugin_path);
        void (*deinit) (void);

        /** [thread-safe] Returns the factory for an id, or null. */
        const void* (*get_factory) (const char* factory_id);
    };
    typedef clap_plugin_entry clap_plugin_entry_t;

    /** The one symbol a plug-in module exports. */
    __attribute__ ((visibility ("default"))) extern const clap_plugin_entry_t clap_entry;

} // extern "C"

//==============================================================================
// Layout checks (x86-64 Linux).
static_assert (sizeof (void*) == 8, "the layouts below are those of LP64");
static_assert (sizeof (clap_version_t) == 12);
static_assert (sizeof (clap_host_t) == 88 && offsetof (clap_host_t, host_data) == 16
               && offsetof (clap_host_t, get_extension) == 56 && offsetof (clap_host_t, request_callback) == 80);
static_assert (sizeof (clap_plugin_descriptor_t) == 88 && offsetof (clap_plugin_descriptor_t, id) == 16
               && offsetof (clap_plugin_descriptor_t, description) == 72 && offsetof (clap_plugin_descriptor_t, features) == 80);
static_assert (sizeof (clap_plugin_t) == 96 && offsetof (clap_plugin_t, init) == 16
               && offsetof (clap_plugin_t, process) == 72 && offsetof (clap_plugin_t, on_main_thread) == 88);
static_assert (sizeof (clap_plugin_factory_t) == 24);
static_assert (sizeof (clap_plugin_entry_t) == 40 && offsetof (clap_plugin_entry_t, init) == 16
               && offsetof (clap_plugin_entry_t, get_factory) == 32);
