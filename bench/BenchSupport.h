#pragma once

// Helpers shared by the benchmarks: loopback senders, CPU clocks and a message loop pumped the way
// a host pumps it.

#include "tools/simunit/SimulatedUnit.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace ORV
{
class PluginProcessor;
}

namespace ORV::bench
{
/** [any] The high-resolution millisecond counter. */
double nowMs();

/** [message] True when the instance holds the address, is connected, streams and is not
    searching. */
bool connectedTo (PluginProcessor& processor, const juce::String& address);

/** [any] A unit on the address with its HTTP page on port 80, streaming every 20 ms and
    answering the discovery probe. */
sim::UnitConfig discoverableUnit (const juce::String& address);

/** [any] A UDP socket bound to the loopback address given (127.0.0.x), or -1. */
int openSender (const char* fromAddress);

/** [any] Sends the text to 127.0.0.1 at the port. */
void sendTo (int fd, int port, const std::string& text);

/** [any] CPU seconds of the whole process. */
double processCpuSeconds();

/** [any] CPU seconds of the calling thread. */
double threadCpuSeconds();

/** [any] CPU seconds of the first thread of this process with the given name (clock-tick
    resolution). */
double namedThreadCpuSeconds (const std::string& name);

/** [message] One turn of the message loop as a host runs it: blocks in poll() until a message or
    another event arrives. (The framework's runDispatchLoopUntil instead sleeps 1 ms whenever the
    queue is empty, which would add up to a millisecond to every hand-over measured.) */
void dispatchOne();

/** [message] Runs the message loop for the time given. */
void pumpFor (double milliseconds);

/** [message] Runs the message loop until the condition holds or the time is up. */
bool pumpUntil (const std::function<bool()>& condition, double timeoutMs);
} // namespace ORV::bench
