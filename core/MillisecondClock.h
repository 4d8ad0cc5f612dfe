#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ORV
{
/** The millisecond clock of the guards that hold back a control for a while (the mirror guard
    and the echo guard). It counts monotonic milliseconds in 64 bits from an arbitrary start, so a
    deadline taken from it never wraps and is never moved by a change of the wall clock.

    Threading: now() may be called from any thread. setSource() is for tests and must be called
    before any other thread uses the clock.
*/
class MillisecondClock
{
public:
    using Source = std::function<juce::int64()>;

    /** [any] A clock reading the system's steady clock. */
    MillisecondClock();

    /** [any] A clock reading the given source (tests). */
    explicit MillisecondClock (Source source);

    /** [any] The current time in milliseconds; never goes back. */
    juce::int64 now() const;

    /** [message] Replaces the source; only while no other thread reads the clock. */
    void setSource (Source source);

    /** [any] Milliseconds of the system's steady clock. */
    static juce::int64 steadyNow() noexcept;

private:
    Source source;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MillisecondClock)
};
} // namespace ORV
