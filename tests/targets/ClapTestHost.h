#pragma once

// A small CLAP host for tests: offers the host side of the ABI (with a choice of extensions),
// records what the plug-in asks of it, runs a main loop that serves the plug-in's timers,
// descriptors and callback requests, and builds event lists and byte streams.

#include "targets/clap/abi/ClapAbiExtensions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ORV::test
{
/** Which host extensions a test host offers. */
struct HostOptions
{
    bool timers = true;
    bool fds = true;
    bool threadCheck = true;
    bool params = true;
    bool state = true;
    bool gui = true;
};

/** One host record (hosts give every plug-in instance its own). Tracks which thread is its main
    thread (the one that made it) and which one it treats as its audio thread. */
class ClapTestHost
{
public:
    explicit ClapTestHost (HostOptions options = {});
    ~ClapTestHost();

    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;

    const clap_host_t* get() const noexcept { return &host; }

    /** The plug-in this host serves (for timer, descriptor and main-thread callbacks). */
    void bind (const clap_plugin_t* plugin) noexcept { boundPlugin = plugin; }

    /** Marks the calling thread as this host's audio thread while the returned guard lives. */
    struct AudioThreadScope
    {
        explicit AudioThreadScope (ClapTestHost& h);
        ~AudioThreadScope();
        ClapTestHost& owner;
    };

    //==============================================================================
    // What the plug-in asked for.
    std::atomic<int> flushRequests { 0 }, callbackRequests { 0 }, rescanRequests { 0 }, dirtyMarks { 0 };
    std::atomic<int> restartRequests { 0 }, processRequests { 0 };
    std::atomic<int> contractViolations { 0 }; // calls made on a thread the ABI forbids
    std::atomic<uint32_t> lastRescanFlags { 0 };
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;

    struct TimerEntry
    {
        uint32_t periodMs = 0;
        double nextDueMs = 0.0;
    };

    std::map<clap_id, TimerEntry> timers;
    std::map<int, uint32_t> descriptors;

    //==============================================================================
    /** Runs every live host's loop once: ready descriptors, due timers and requested callbacks
        are served on the calling thread (the main thread); waits at most maxWaitMs for a
        descriptor or timer. */
    static void runLoopOnce (int maxWaitMs);

    /** Runs the loop until the condition holds or the time is up; returns whether it held. */
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

private:
    static const void* getExtension (const clap_host_t*, const char* id);
    static ClapTestHost& from (const clap_host_t* h) { return *static_cast<ClapTestHost*> (h->host_data); }
    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
    bool onAudioThread() const;
    void serve (double nowMs, const std::vector<int>& readyDescriptors);

    HostOptions options;
    clap_host_t host {};
    const clap_plugin_t* boundPlugin = nullptr;
    std::thread::id mainThread;
    mutable std::mutex audioThreadLock;
    std::optional<std::thread::id> audioThread;
    clap_id nextTimerId = 1;

    clap_host_params_t paramsTable {};
    clap_host_state_t stateTable {};
    clap_host_gui_t guiTable {};
    clap_host_latency_t latencyTable {};
    clap_host_timer_support_t timerTable {};
    clap_host_posix_fd_support_t fdTable {};
    clap_host_thread_check_t threadCheckTable {};
};

//==============================================================================
/** An input event list built by a test. */
class InputEvents
{
public:
    InputEvents();

    void addParamValue (uint32_t time, clap_id id, double value);
    void addRaw (const void* event, uint32_t size);

    const clap_input_events_t* get() const noexcept { return &list; }

private:
    std::vector<std::vector<std::uint8_t>> events;
    clap_input_events_t list {};
};

/** An output event list that keeps copies of what the plug-in pushes; can refuse after a limit. */
class OutputEvents
{
public:
    explicit OutputEvents (size_t capacity = 100000);

    const clap_output_events_t* get() const noexcept { return &list; }

    struct Event
    {
        uint16_t type = 0;
        uint32_t time = 0;
        clap_id paramId = CLAP_INVALID_ID;
        double value = 0.0;
    };

    std::vector<Event> events;

    /** The events of one parameter, as "begin", "value:<v>", "end". */
    std::vector<std::string> describe (clap_id id) const;

private:
    size_t capacity;
    clap_output_events_t list {};
};

//==============================================================================
/** An output stream into memory; can take at most a few bytes per call or fail. */
class MemoryOutStream
{
public:
    explicit MemoryOutStream (int64_t maxPerCall = -1, int64_t failWith = 1);
    const clap_ostream_t* get() const noexcept { return &stream; }
    std::vector<std::uint8_t> bytes;

private:
    int64_t maxPerCall, failWith;
    clap_ostream_t stream {};
};

/** An input stream from memory; hands out at most a few bytes per call, or misbehaves. */
class MemoryInStream
{
public:
    enum class Fault
    {
        none,
        errorAtEnd, // -1 instead of 0 when the bytes are used up
        claimsTooMuch, // reports more bytes than were asked for
        endless // never ends: zeros for ever
    };

    explicit MemoryInStream (std::vector<std::uint8_t> data, int64_t maxPerCall = -1, Fault fault = Fault::none);
    const clap_istream_t* get() const noexcept { return &stream; }
    uint64_t bytesHandedOut = 0;

private:
    std::vector<std::uint8_t> data;
    size_t position = 0;
    int64_t maxPerCall;
    Fault fault;
    clap_istream_t stream {};
};

//==============================================================================
/** Runs a plug-in's process call with stereo float buffers. */
struct StereoBlock
{
    explicit StereoBlock (uint32_t frames, bool inPlace);

    /** Fills the input with a ramp that differs per channel and sample. */
    void fillInput();

    float expectedSample (int channel, uint32_t frame) const;

    clap_process_t process {};
    std::vector<float> inLeft, inRight, outLeft, outRight;
    float* inPointers[2] {};
    float* outPointers[2] {};
    clap_audio_buffer_t input {}, output {};
};
} // namespace ORV::test
