/*
 * Implements a small CLAP host for tests. Each object fills a clap_host_t whose host_data points
 * back at itself, with lambdas that count the plug-in's requests, tally calls made on the wrong
 * thread, and hand out extension tables chosen by HostOptions. A registry of live hosts lets the
 * static runLoopOnce poll every host's registered descriptors and wait until the earliest timer or
 * pending callback. It then calls serve on each host, which delivers descriptor, timer and
 * main-thread callbacks to the bound plug-in. The file also builds the event lists, memory streams
 * that can be told to misbehave, and the stereo process buffers that tests hand to the plug-in.
 */
#include "tests/targets/ClapTestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <utility>

namespace ORV::test
{
namespace
{
// Function-local static so the registry exists before the first host is built. The constructor
// appends to it, the destructor removes from it, and runLoopOnce copies it before serving.
std::vector<ClapTestHost*>& liveHosts()
{
    static std::vector<ClapTestHost*> hosts;
    return hosts;
}

// Steady-clock milliseconds with an arbitrary origin. Only differences matter: timer due times,
// poll waits and pumpUntil deadlines.
double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

// One flag per host record, set from any thread by request_callback.
std::mutex callbackLock;
// Keyed by the address of each host's clap_host_t, not by the ClapTestHost. serve reads and clears
// its own entry, and runLoopOnce scans all entries to decide whether to wait.
std::map<const clap_host_t*, bool> callbackPending;
} // namespace

//==============================================================================
ClapTestHost::ClapTestHost (HostOptions o)
    : options (o)
    , mainThread (std::this_thread::get_id())
{
    host.clap_version = CLAP_VERSION;
    // Every static callback finds its object through host_data via from(). The class has no copy
    // or move, so this address stays valid for the object's life.
    host.host_data = this;
    host.name = "orv-test-host";
    host.vendor = "tests";
    host.url = "";
    host.version = "1.0";
    host.get_extension = getExtension;
    host.request_restart = [] (const clap_host_t* h)
    { ++from (h).restartRequests; };
    host.request_process = [] (const clap_host_t* h)
    { ++from (h).processRequests; };
    // May be called from any thread: the counter is atomic and the flag is set under the lock. The
    // plug-in's on_main_thread is then called later from serve.
    host.request_callback = [] (const clap_host_t* h)
    {
        ++from (h).callbackRequests;
        const std::lock_guard<std::mutex> lock (callbackLock);
        callbackPending[h] = true;
    };

    paramsTable.rescan = [] (const clap_host_t* h, clap_param_rescan_flags flags)
    {
        auto& self = from (h);
        // A violation is counted when rescan runs on any thread other than the one that
        // constructed this host.
        self.contractViolations += self.onMainThread() ? 0 : 1;
        self.lastRescanFlags = flags;
        ++self.rescanRequests;
    };
    paramsTable.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
    paramsTable.request_flush = [] (const clap_host_t* h)
    {
        auto& self = from (h);
        // request_flush is only forbidden on the audio thread, so any other thread, main or not,
        // counts as fine.
        self.contractViolations += self.onAudioThread() ? 1 : 0;
        ++self.flushRequests;
    };

    stateTable.mark_dirty = [] (const clap_host_t* h)
    {
        auto& self = from (h);
        self.contractViolations += self.onMainThread() ? 0 : 1;
        ++self.dirtyMarks;
    };

    guiTable.resize_hints_changed = [] (const clap_host_t*) {};
    guiTable.request_resize = [] (const clap_host_t* h, uint32_t w, uint32_t hgt)
    {
        from (h).resizeRequests.emplace_back (w, hgt);
        return true;
    };
    guiTable.request_show = [] (const clap_host_t*)
    { return true; };
    guiTable.request_hide = [] (const clap_host_t*)
    { return true; };
    guiTable.closed = [] (const clap_host_t*, bool) {};

    latencyTable.changed = [] (const clap_host_t*) {};

    timerTable.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id)
    {
        auto& self = from (h);
        self.contractViolations += self.onMainThread() ? 0 : 1;

        // The thread check above has already counted, even when the call is refused for a null id.
        if (id == nullptr)
            return false;

        *id = self.nextTimerId++;
        // Ids start at 1 and are never reused. The first firing is one period after registration,
        // e.g. period 16 at t=1000 is due at 1016.
        self.timers[*id] = { period, nowMs() + period };
        return true;
    };
    timerTable.unregister_timer = [] (const clap_host_t* h, clap_id id)
    {
        auto& self = from (h);
        self.contractViolations += self.onMainThread() ? 0 : 1;
        // erase returns 1 only for a registered id, so a second unregister of the same id returns
        // false.
        return self.timers.erase (id) == 1;
    };

    fdTable.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        self.contractViolations += self.onMainThread() ? 0 : 1;
        // A duplicate fd is refused and keeps its old flags. The flags are only stored:
        // runLoopOnce polls every descriptor for POLLIN regardless.
        return self.descriptors.emplace (fd, flags).second;
    };
    // Unlike register and unregister, modify_fd does no thread check.
    fdTable.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
    {
        auto& self = from (h);
        auto it = self.descriptors.find (fd);

        if (it == self.descriptors.end())
            return false;

        it->second = flags;
        return true;
    };
    fdTable.unregister_fd = [] (const clap_host_t* h, int fd)
    {
        auto& self = from (h);
        self.contractViolations += self.onMainThread() ? 0 : 1;
        return self.descriptors.erase (fd) == 1;
    };

    threadCheckTable.is_main_thread = [] (const clap_host_t* h)
    { return from (h).onMainThread(); };
    threadCheckTable.is_audio_thread = [] (const clap_host_t* h)
    { return from (h).onAudioThread(); };

    // From here on, runLoopOnce serves this host.
    liveHosts().push_back (this);
}

ClapTestHost::~ClapTestHost()
{
    auto& hosts = liveHosts();
    // The pending flag is dropped too, so a later host built at the same address cannot inherit a
    // stale callback request.
    hosts.erase (std::remove (hosts.begin(), hosts.end(), this), hosts.end());
    const std::lock_guard<std::mutex> lock (callbackLock);
    callbackPending.erase (&host);
}

const void* ClapTestHost::getExtension (const clap_host_t* h, const char* id)
{
    auto& self = from (h);
    const auto is = [id] (const char* name)
    { return id != nullptr && std::strcmp (id, name) == 0; };

    // Each extension is offered only if its option is on. Latency is always offered.
    if (is (CLAP_EXT_PARAMS) && self.options.params)
        return &self.paramsTable;
    if (is (CLAP_EXT_STATE) && self.options.state)
        return &self.stateTable;
    if (is (CLAP_EXT_GUI) && self.options.gui)
        return &self.guiTable;
    if (is (CLAP_EXT_LATENCY))
        return &self.latencyTable;
    if (is (CLAP_EXT_TIMER_SUPPORT) && self.options.timers)
        return &self.timerTable;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT) && self.options.fds)
        return &self.fdTable;
    if (is (CLAP_EXT_THREAD_CHECK) && self.options.threadCheck)
        return &self.threadCheckTable;

    return nullptr;
}

bool ClapTestHost::onAudioThread() const
{
    const std::lock_guard<std::mutex> lock (audioThreadLock);
    // With no AudioThreadScope alive, audioThread is empty and every thread counts as not the
    // audio thread.
    return audioThread.has_value() && *audioThread == std::this_thread::get_id();
}

ClapTestHost::AudioThreadScope::AudioThreadScope (ClapTestHost& h)
    : owner (h)
{
    const std::lock_guard<std::mutex> lock (owner.audioThreadLock);
    owner.audioThread = std::this_thread::get_id();
}

ClapTestHost::AudioThreadScope::~AudioThreadScope()
{
    const std::lock_guard<std::mutex> lock (owner.audioThreadLock);
    // Resets to empty rather than restoring an earlier thread, so nested scopes end together when
    // the inner one ends.
    owner.audioThread.reset();
}

//==============================================================================
void ClapTestHost::serve (double now, const std::vector<int>& readyDescriptors)
{
    // While unbound, nothing is served. A pending callback flag stays set, which keeps runLoopOnce
    // from waiting, and is delivered once a plug-in is bound.
    if (boundPlugin == nullptr)
        return;

    // A descriptor is passed on only if it is still registered, and it is always reported as
    // CLAP_POSIX_FD_READ whatever revents held.
    if (! readyDescriptors.empty())
        if (const auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*> (boundPlugin->get_extension (boundPlugin, CLAP_EXT_POSIX_FD_SUPPORT)))
            for (auto fd : readyDescriptors)
                if (descriptors.count (fd) != 0)
                    fdExt->on_fd (boundPlugin, fd, CLAP_POSIX_FD_READ);

    // Due ids are collected first because on_timer may register or unregister timers while the map
    // is being walked. The count check below skips any that were removed meanwhile.
    std::vector<clap_id> due;

    for (auto& [id, timer] : timers)
    {
        if (timer.nextDueMs <= now)
        {
            due.push_back (id);
            // Rescheduled from now, not from the old due time, so a late loop never fires bursts.
            // For example, period 10, due at 100 and served at 127 means next due at 137.
            timer.nextDueMs = now + timer.periodMs;
        }
    }

    if (! due.empty())
        if (const auto* timerExt = static_cast<const clap_plugin_timer_support_t*> (boundPlugin->get_extension (boundPlugin, CLAP_EXT_TIMER_SUPPORT)))
            for (auto id : due)
                if (timers.count (id) != 0)
                    timerExt->on_timer (boundPlugin, id);

    bool wanted = false;
    {
        const std::lock_guard<std::mutex> lock (callbackLock);
        // operator[] inserts a false entry if none exists. The exchange reads and clears under the
        // lock, so a request arriving after this point is kept for the next turn.
        wanted = std::exchange (callbackPending[&host], false);
    }

    // Called outside the lock, so the plug-in can call request_callback again from inside without
    // deadlocking.
    if (wanted)
        boundPlugin->on_main_thread (boundPlugin);
}

void ClapTestHost::runLoopOnce (int maxWaitMs)
{
    // Works on a copy of the registry taken at the start of the turn.
    const auto hosts = liveHosts();
    std::vector<pollfd> polled;
    std::vector<ClapTestHost*> owners;
    // The wait shrinks to the earliest due timer, and to zero if any callback is pending. For
    // example, a max of 5 with a timer due in 2.3 gives 2.3, which poll truncates to 2 ms.
    double wait = maxWaitMs;
    const auto start = nowMs();

    for (auto* h : hosts)
    {
        for (auto& [fd, flags] : h->descriptors)
        {
            polled.push_back ({ fd, POLLIN, 0 });
            // owners runs parallel to polled, so each pollfd index maps back to the host that
            // registered it.
            owners.push_back (h);
        }

        for (auto& [id, timer] : h->timers)
            wait = std::min (wait, std::max (0.0, timer.nextDueMs - start));
    }

    {
        const std::lock_guard<std::mutex> lock (callbackLock);

        for (auto& [record, pending] : callbackPending)
            if (pending)
                wait = 0;
    }

    // With no descriptors there is nothing to poll, so the thread just sleeps. The result of poll
    // is not read: after a timeout every revents is 0 and no descriptor counts as ready.
    if (polled.empty())
    {
        if (wait > 0)
            std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (wait));
    }
    else
    {
        ::poll (polled.data(), static_cast<nfds_t> (polled.size()), static_cast<int> (wait));
    }

    // One timestamp is shared by all hosts served in this turn.
    const auto now = nowMs();

    for (auto* h : hosts)
    {
        std::vector<int> ready;

        // Each host gets only its own ready descriptors, found through the owners index.
        for (size_t i = 0; i < polled.size(); ++i)
            if (owners[i] == h && polled[i].revents != 0)
                ready.push_back (polled[i].fd);

        h->serve (now, ready);
    }
}

bool ClapTestHost::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = nowMs() + timeoutMs;

    // Each turn waits at most 5 ms, so the condition is rechecked often.
    while (! condition())
    {
        // At the deadline the condition is checked once more, so a change made by the last turn
        // still counts. A timeout of 0 gives exactly these checks and no loop turn.
        if (nowMs() >= deadline)
            return condition();

        runLoopOnce (5);
    }

    return true;
}

//==============================================================================
InputEvents::InputEvents()
{
    // ctx lets the static callbacks cast back to this object.
    list.ctx = this;
    list.size = [] (const clap_input_events_t* l)
    { return static_cast<uint32_t> (static_cast<InputEvents*> (l->ctx)->events.size()); };
    list.get = [] (const clap_input_events_t* l, uint32_t index) -> const clap_event_header_t*
    {
        auto& self = *static_cast<InputEvents*> (l->ctx);
        // An out-of-range index yields nullptr. Each event is its own byte vector, and the header
        // pointer is the start of those bytes.
        return index < self.events.size() ? reinterpret_cast<const clap_event_header_t*> (self.events[index].data()) : nullptr;
    };
}

void InputEvents::addParamValue (uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t event {};
    // The header fields in order are size, time, space id, type and flags. The -1 values below act
    // as wildcards for note, port, channel and key.
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = value;
    addRaw (&event, sizeof (event));
}

void InputEvents::addRaw (const void* event, uint32_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (event);
    // Copies exactly size bytes, with no check that size matches the header's own size field.
    events.emplace_back (bytes, bytes + size);
}

OutputEvents::OutputEvents (size_t cap)
    : capacity (cap)
{
    list.ctx = this;
    list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* header)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);

        // Once capacity events are held, every push is refused with false, as from a full queue.
        if (header == nullptr || self.events.size() >= self.capacity)
            return false;

        Event e;
        e.type = header->type;
        e.time = header->time;

        // The size must match exactly, and memcpy copies the event out without reading the
        // plug-in's bytes through a cast pointer. A wrong size falls through to the malformed
        // case.
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size == sizeof (clap_event_param_value_t))
        {
            clap_event_param_value_t v;
            std::memcpy (&v, header, sizeof (v));
            e.paramId = v.param_id;
            e.value = v.value;
        }
        else if ((header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END)
                 && header->size == sizeof (clap_event_param_gesture_t))
        {
            clap_event_param_gesture_t g;
            std::memcpy (&g, header, sizeof (g));
            e.paramId = g.param_id;
        }
        else
        {
            e.type = 0xffff; // a malformed event: tests treat it as a failure
        }

        self.events.push_back (e);
        return true;
    };
}

std::vector<std::string> OutputEvents::describe (clap_id id) const
{
    std::vector<std::string> out;

    for (const auto& e : events)
    {
        // Events that did not set paramId keep CLAP_INVALID_ID, so only param value and gesture
        // events match a real id.
        if (e.paramId != id)
            continue;

        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
            out.emplace_back ("begin");
        else if (e.type == CLAP_EVENT_PARAM_GESTURE_END)
            out.emplace_back ("end");
        else
        {
            char text[64];
            // %g drops trailing zeros: 127.5 gives "value:127.5" and 1.0 gives "value:1".
            std::snprintf (text, sizeof (text), "value:%g", e.value);
            out.emplace_back (text);
        }
    }

    return out;
}

//==============================================================================
MemoryOutStream::MemoryOutStream (int64_t maxPer, int64_t fail)
    : maxPerCall (maxPer)
    , failWith (fail)
{
    stream.ctx = this;
    stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
    {
        auto& self = *static_cast<MemoryOutStream*> (s->ctx);

        // failWith of 0 or below makes every write return that value without storing anything. The
        // default of 1 means writes succeed.
        if (self.failWith <= 0)
            return self.failWith;

        auto n = static_cast<int64_t> (size);

        // maxPerCall of 0 or below means no limit. A positive value forces short writes, e.g. a
        // limit of 4 with 10 bytes offered returns 4.
        if (self.maxPerCall > 0)
            n = std::min (n, self.maxPerCall);

        const auto* written = static_cast<const std::uint8_t*> (buffer);
        self.bytes.insert (self.bytes.end(), written, written + n);
        return n;
    };
}

MemoryInStream::MemoryInStream (std::vector<std::uint8_t> d, int64_t maxPer, Fault f)
    : data (std::move (d))
    , maxPerCall (maxPer)
    , fault (f)
{
    stream.ctx = this;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& self = *static_cast<MemoryInStream*> (s->ctx);

        if (self.fault == Fault::endless)
        {
            // Endless mode zero-fills every request and never touches position, so the stream
            // never reaches its end.
            std::memset (buffer, 0, size);
            self.bytesHandedOut += size;
            return static_cast<int64_t> (size);
        }

        // position never passes data.size(), so this subtraction cannot wrap.
        const auto remaining = self.data.size() - self.position;

        if (remaining == 0)
            return self.fault == Fault::errorAtEnd ? -1 : 0;

        auto n = std::min<uint64_t> (size, remaining);

        if (self.maxPerCall > 0)
            n = std::min<uint64_t> (n, static_cast<uint64_t> (self.maxPerCall));

        std::memcpy (buffer, self.data.data() + self.position, n);
        self.position += n;
        self.bytesHandedOut += n;
        // claimsTooMuch copies n bytes and advances by n, but reports size + 1, one more byte than
        // the caller asked for.
        return self.fault == Fault::claimsTooMuch ? static_cast<int64_t> (size + 1) : static_cast<int64_t> (n);
    };
}

//==============================================================================
StereoBlock::StereoBlock (uint32_t frames, bool inPlace)
    : inLeft (frames)
    , inRight (frames)
    , outLeft (frames, -7.0f)
    , outRight (frames, -7.0f)
{
    inPointers[0] = inLeft.data();
    inPointers[1] = inRight.data();
    // In place, the output pointers alias the inputs, and outLeft and outRight keep their -7.0f
    // fill, which shows whether output was written.
    outPointers[0] = inPlace ? inLeft.data() : outLeft.data();
    outPointers[1] = inPlace ? inRight.data() : outRight.data();

    // The fields are data32, data64, channel_count, latency and constant_mask: two 32-bit channels
    // with no constant channels.
    input = { inPointers, nullptr, 2, 0, 0 };
    output = { outPointers, nullptr, 2, 0, 0 };

    // steady_time of -1 marks the sample clock as unknown. in_events and out_events stay null from
    // zero-initialisation until a test sets them.
    process.steady_time = -1;
    process.frames_count = frames;
    process.transport = nullptr;
    process.audio_inputs = &input;
    process.audio_outputs = &output;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
}

float StereoBlock::expectedSample (int channel, uint32_t frame) const
{
    // A ramp with a 1013-frame period, so frame 1013 repeats frame 0. Channel 0 runs from 0.000731
    // up to about 0.7405, and channel 1 from -0.000537 down to about -0.5440.
    return static_cast<float> ((frame % 1013) + 1) * (channel == 0 ? 0.000731f : -0.000537f);
}

void StereoBlock::fillInput()
{
    // The loop uses inLeft's length, since all four vectors are built with the same frame count.
    for (uint32_t i = 0; i < inLeft.size(); ++i)
    {
        inLeft[i] = expectedSample (0, i);
        inRight[i] = expectedSample (1, i);
    }
}
} // namespace ORV::test
