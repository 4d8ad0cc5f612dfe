#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace ORV::Clap
{
/** One change made inside the plug-in, on its way to the host. */
struct ParameterChange
{
    enum class Kind : std::uint8_t
    {
        value,
        gestureBegin,
        gestureEnd
    };

    Kind kind = Kind::value;
    int parameterIndex = 0;
    float normalisedValue = 0.0f;
};

/** A bounded queue with any number of producers and one consumer, free of locks on both sides
    (each slot carries a sequence number that tells producers and the consumer whose turn it is).
    A push into a full queue fails and leaves the queue as it was.

    Threading: push [any]; pop belongs to one consumer at a time (the audio thread
    while the host processes, else the host's main thread; the host never runs both at once).
*/
class ParameterChangeQueue
{
public:
    /** [any] capacity is rounded up to a power of two. */
    explicit ParameterChangeQueue (int capacity);

    /** [any] Returns false when the queue is full. Never blocks or allocates. */
    bool push (const ParameterChange& change) noexcept;

    /** [audio] Takes the oldest change; false when there is none. Never blocks or allocates. */
    bool pop (ParameterChange& change) noexcept;

    /** [any] The number of slots. */
    int getCapacity() const noexcept { return static_cast<int> (mask + 1); }

private:
    struct Slot
    {
        std::atomic<std::size_t> sequence { 0 };
        ParameterChange change;
    };

    static std::size_t roundUpToPowerOfTwo (int capacity);

    const std::size_t mask;
    std::unique_ptr<Slot[]> slots;
    alignas (64) std::atomic<std::size_t> enqueuePosition { 0 };
    alignas (64) std::atomic<std::size_t> dequeuePosition { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterChangeQueue)
};
} // namespace ORV::Clap
