#include "targets/clap/ParameterChangeQueue.h"

namespace ORV::Clap
{
std::size_t ParameterChangeQueue::roundUpToPowerOfTwo (int capacity)
{
    std::size_t size = 2;

    while (size < static_cast<std::size_t> (juce::jmax (2, capacity)))
        size <<= 1;

    return size;
}

ParameterChangeQueue::ParameterChangeQueue (int capacity)
    : mask (roundUpToPowerOfTwo (capacity) - 1)
    , slots (new Slot[mask + 1])
{
    // Slot i is free for the producer that claims position i.
    for (std::size_t i = 0; i <= mask; ++i)
        slots[i].sequence.store (i, std::memory_order_relaxed);
}

bool ParameterChangeQueue::push (const ParameterChange& change) noexcept
{
    auto position = enqueuePosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& slot = slots[position & mask];
        const auto sequence = slot.sequence.load (std::memory_order_acquire);
        const auto difference = static_cast<std::intptr_t> (sequence) - static_cast<std::intptr_t> (position);

        if (difference == 0)
        {
            // The slot is free for this position: claim the position, then fill the slot.
            if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
            {
                slot.change = change;
                slot.sequence.store (position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (difference < 0)
        {
            // The consumer has not yet emptied the slot from one lap ago: full.
            return false;
        }
        else
        {
            position = enqueuePosition.load (std::memory_order_relaxed);
        }
    }
}

bool ParameterChangeQueue::pop (ParameterChange& change) noexcept
{
    const auto position = dequeuePosition.load (std::memory_order_relaxed);
    auto& slot = slots[position & mask];
    const auto sequence = slot.sequence.load (std::memory_order_acquire);

    // A producer may have claimed the slot without having filled it yet; then it is not ours.
    if (static_cast<std::intptr_t> (sequence) - static_cast<std::intptr_t> (position + 1) < 0)
        return false;

    change = slot.change;
    dequeuePosition.store (position + 1, std::memory_order_relaxed);
    slot.sequence.store (position + mask + 1, std::memory_order_release);
    return true;
}
} // namespace ORV::Clap
