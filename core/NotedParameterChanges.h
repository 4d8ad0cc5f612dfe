#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ORV
{
/** The latest value of every parameter index changed since the message thread last took them.

    The parameter listener runs on whatever thread changed the parameter, the host's audio thread
    included, so noting a change takes no lock and allocates nothing: the value goes into the
    index's atomic slot and the index's bit into an atomic mask. The message thread takes the
    marked indexes with their latest values in one go.

    Threading: note() and isEmpty() run on any thread; take() runs on the message thread only
    (one taker at a time).
*/
class NotedParameterChanges
{
public:
    /** Parameter indexes that can be noted: 0 .. numIndexes - 1. */
    static constexpr int numIndexes = 14;

    struct Change
    {
        int index = 0;
        float value = 0.0f;
        std::uint32_t generation = 0; ///< what the noter passed with the value (see note())
    };

    /** The changes of one take: each index once, with its latest value. */
    struct Changes
    {
        std::array<Change, numIndexes> items {};
        int size = 0;

        const Change* begin() const noexcept { return items.data(); }
        const Change* end() const noexcept { return items.data() + size; }
        bool empty() const noexcept { return size == 0; }
    };

    /** [any] Keeps the value, together with the noter's generation (the processor passes the
        count of pull phases begun so far, so that the taker can drop a change made for the unit
        as it was before a pull phase), as the latest of the index and marks the index; an index
        outside 0 .. numIndexes - 1 is ignored. Lock-free and allocation-free. */
    void note (int index, float value, std::uint32_t generation = 0) noexcept;

    /** [message] Takes the indexes marked since the last take with their latest values, in the
        order in which the indexes were first marked since then, and clears the marks. */
    Changes take() noexcept;

    /** [any] Whether no index is marked. */
    bool isEmpty() const noexcept;

private:
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

    // The value's bits in the low half, its generation in the high half: one atomic word, so
    // the taker never pairs a value with another change's generation.
    std::array<std::atomic<std::uint64_t>, numIndexes> values {};
    std::array<std::atomic<std::uint64_t>, numIndexes> firstMarked {};
    std::atomic<std::uint64_t> sequence { 0 };
    std::atomic<std::uint32_t> marked { 0 };
};
} // namespace ORV
