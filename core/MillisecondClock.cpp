/*
 * Reads time through a replaceable source; the default one is the steady clock in whole
 * milliseconds.
 */
#include "core/MillisecondClock.h"

#include <chrono>

namespace ORV
{
MillisecondClock::MillisecondClock()
    : source (&MillisecondClock::steadyNow)
{
}

MillisecondClock::MillisecondClock (Source s)
    : source (std::move (s))
{
    jassert (source != nullptr);
}

juce::int64 MillisecondClock::now() const
{
    return source();
}

void MillisecondClock::setSource (Source s)
{
    jassert (s != nullptr);
    source = std::move (s);
}

juce::int64 MillisecondClock::steadyNow() noexcept
{
    using namespace std::chrono;
    // duration_cast drops the fraction of a millisecond.
    return static_cast<juce::int64> (duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count());
}
} // namespace ORV
