#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <ostream>

namespace ORV::test
{
/** [message] Runs the message loop in short slices until the condition holds or the time is up.
    Returns whether the condition held. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** [message] Runs the message loop for the given time; for tests that check that nothing happens. */
void pumpFor (int milliseconds);

/** The temporary home folder of this test run. */
juce::File testHome();

/** [any] The number of TCP connections this network namespace has tried to open so far, refused
    and timed-out ones included (the kernel's ActiveOpens count), or -1 when it cannot be read.
    Every test process runs in a namespace of its own, so the count is the process's own. */
juce::int64 tcpConnectAttempts();

/** [any] Lists every non-loopback IPv4 interface address outside the test subnet (empty when the
    process cannot reach any real network). */
juce::StringArray addressesOutsideTestNetwork();
} // namespace ORV::test

namespace juce
{
/** Lets test failures show string lists as text. */
inline void PrintTo (const StringArray& strings, std::ostream* out)
{
    *out << "{ ";
    for (const auto& s : strings)
        *out << s.quoted() << " ";
    *out << "}";
}
} // namespace juce
