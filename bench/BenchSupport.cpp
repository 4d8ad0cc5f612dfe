/*
 * Implements the shared benchmark helpers: loopback UDP senders, CPU clocks for the process, the
 * calling thread or a named thread, a connection check on an instance's state tree, and a message
 * loop driven one blocking dispatch at a time. pumpFor and pumpUntil each hold a Waker for their
 * whole run. Each blocking dispatchOne therefore returns within about 5 ms even when nothing else
 * arrives, and the deadline or condition is checked again. The message-thread helpers expect the
 * framework initialised, as every registered command has it.
 */
#include "bench/BenchSupport.h"

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace juce
{
// The framework's own blocking message dispatch (defined in its event module for Linux).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace ORV::bench
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// All four values come from the processor's state tree. A property never set reads as a void var,
// which casts to false, so such an instance does not count as connected.
bool connectedTo (PluginProcessor& processor, const juce::String& address)
{
    const auto& state = processor.apvts.state;
    return state[IDs::DEVICE_IP].toString() == address && static_cast<bool> (state[IDs::CONNECTION])
           && static_cast<bool> (state[IDs::UDP_CONNECTED]) && ! static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]);
}

namespace
{
/** Wakes the message loop every few milliseconds, so that a blocking dispatch never outlasts a
    deadline by much. */
struct Waker : public juce::Timer
{
    // The 5 ms timer's callback does nothing; its only effect is the timer message that wakes a
    // blocking dispatch. The destructor stops it, so the wake-ups end when the pump helper
    // returns.
    Waker() { startTimer (5); }
    ~Waker() override { stopTimer(); }
    void timerCallback() override {}
};

} // namespace

sim::UnitConfig discoverableUnit (const juce::String& address)
{
    sim::UnitConfig config;
    config.address = address.toStdString();
    config.httpPort = 80;
    config.streamIntervalMs = 20;
    config.answerDiscovery = true;
    return config;
}

// The zeroed address leaves the port 0, so the kernel picks one. Packets from this socket then
// carry the given 127.0.0.x as their source. When socket() fails, the bind is skipped and -1 is
// returned.
int openSender (const char* fromAddress)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton (AF_INET, fromAddress, &address.sin_addr);

    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        return -1;
    }

    return fd;
}

void sendTo (int fd, int port, const std::string& text)
{
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons (static_cast<uint16_t> (port));
    target.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::sendto (fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*> (&target), sizeof (target));
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // User and system times are added field by field. For example, 1 s 600000 µs plus 0 s 700000
    // µs gives 1 + 1.3 = 2.3 s.
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
}

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread, and its result has nanosecond fields.
double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

double namedThreadCpuSeconds (const std::string& name)
{
    std::unique_ptr<DIR, int (*) (DIR*)> tasks (::opendir ("/proc/self/task"), ::closedir);

    // The . and .. entries have no comm file, so getline fails on them and they are skipped. The
    // kernel cuts comm names to 15 characters, so a longer name never matches.
    while (tasks != nullptr)
    {
        auto* entry = ::readdir (tasks.get());

        if (entry == nullptr)
            break;

        const std::string folder = std::string ("/proc/self/task/") + entry->d_name;
        std::ifstream comm (folder + "/comm");
        std::string threadName;

        if (! std::getline (comm, threadName) || threadName != name)
            continue;

        std::ifstream statFile (folder + "/stat");
        std::string stat;
        std::getline (statFile, stat);
        // The name in stat is in parentheses and may itself hold spaces or ')', so the last ')'
        // marks its end. The +2 skips that bracket and the space after it, which leaves the state
        // field first.
        const auto afterName = stat.rfind (')');

        if (afterName == std::string::npos)
            return 0.0;

        // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
        std::istringstream fields (stat.substr (afterName + 2));
        std::string field;
        long long utime = 0, stime = 0;

        // Counting from 3, the twelfth token after the name is utime and the thirteenth is stime.
        // A short line leaves both at 0.
        for (int index = 3; index <= 15 && (fields >> field); ++index)
        {
            if (index == 14)
                utime = std::stoll (field);
            if (index == 15)
                stime = std::stoll (field);
        }

        // The times are in clock ticks. At 100 ticks per second, utime 250 plus stime 50 gives 3.0
        // s.
        return static_cast<double> (utime + stime) / static_cast<double> (::sysconf (_SC_CLK_TCK));
    }

    // Also the result when /proc/self/task cannot be opened.
    return 0.0;
}

void dispatchOne()
{
    // Passing false makes the call block until something arrives, instead of returning on an empty
    // queue.
    juce::dispatchNextMessageOnSystemQueue (false);
}

void pumpFor (double milliseconds)
{
    const Waker waker;
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    // The loop can overrun the end by one dispatch; the Waker keeps that overrun to about 5 ms.
    while (juce::Time::getMillisecondCounterHiRes() < end)
        dispatchOne();
}

bool pumpUntil (const std::function<bool()>& condition, double timeoutMs)
{
    const Waker waker;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // The condition is checked before the deadline. A condition that already holds returns true
    // even with a timeout of 0.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        dispatchOne();
    }

    return true;
}

} // namespace ORV::bench
