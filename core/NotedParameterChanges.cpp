#include "core/NotedParameterChanges.h"

#include <algorithm>
#include <cstring>

namespace ORV
{
namespace
{
std::uint64_t pack (float value, std::uint32_t generation) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return (static_cast<std::uint64_t> (generation) << 32) | bits;
}

NotedParameterChanges::Change unpack (int index, std::uint64_t word) noexcept
{
    const auto bits = static_cast<std::uint32_t> (word);
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return { index, value, static_cast<std::uint32_t> (word >> 32) };
}
} // namespace

void NotedParameterChanges::note (int index, float value, std::uint32_t generation) noexcept
{
    if (index < 0 || index >= numIndexes)
        return;

    const auto slot = static_cast<size_t> (index);
    const auto bit = std::uint32_t { 1 } << index;

    values[slot].store (pack (value, generation), std::memory_order_relaxed);

    // The first change of an index since the last take decides its place in the take. A take
    // that runs between these two steps only moves the index within the next take.
    if ((marked.load (std::memory_order_relaxed) & bit) == 0)
        firstMarked[slot].store (sequence.fetch_add (1, std::memory_order_relaxed), std::memory_order_relaxed);

    // Publishes the value and the place stored above to the taker.
    marked.fetch_or (bit, std::memory_order_release);
}

NotedParameterChanges::Changes NotedParameterChanges::take() noexcept
{
    Changes changes;
    const auto taken = marked.exchange (0, std::memory_order_acquire);

    if (taken == 0)
        return changes;

    std::array<std::uint64_t, numIndexes> places {};

    for (int index = 0; index < numIndexes; ++index)
    {
        if ((taken & (std::uint32_t { 1 } << index)) == 0)
            continue;

        const auto slot = static_cast<size_t> (index);
        places[slot] = firstMarked[slot].load (std::memory_order_relaxed);
        changes.items[static_cast<size_t> (changes.size++)] = unpack (index, values[slot].load (std::memory_order_relaxed));
    }

    std::sort (changes.items.begin(), changes.items.begin() + changes.size, [&places] (const Change& a, const Change& b)
               { return places[static_cast<size_t> (a.index)] < places[static_cast<size_t> (b.index)]; });

    return changes;
}

bool NotedParameterChanges::isEmpty() const noexcept
{
    return marked.load (std::memory_order_acquire) == 0;
}
} // namespace ORV
