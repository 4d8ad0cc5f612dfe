/*
 * Keeps request records in a deque capped at capacity; firstSequence numbers its front record, so
 * a waiter can tell seen records from new ones even after drops or clear. add trims the text,
 * appends, evicts the oldest records and then wakes waiters. waitFor copies the unseen records
 * under the lock and tests them with the lock released.
 */
#include "tools/simunit/RequestLog.h"

#include <algorithm>
#include <chrono>

namespace ORV::sim::detail
{
RequestLog::RequestLog (size_t c)
    : capacity (std::max<size_t> (c, 1))
{
}

void RequestLog::add (RequestRecord record)
{
    if (record.target.size() > maxTextLength)
        record.target.resize (maxTextLength);

    {
        const std::lock_guard<std::mutex> guard (lock);
        records.push_back (std::move (record));

        while (records.size() > capacity)
        {
            records.pop_front();
            ++firstSequence;
        }
    }

    // Waiters are notified after the lock is released.
    added.notify_all();
}

std::vector<RequestRecord> RequestLog::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return { records.begin(), records.end() };
}

void RequestLog::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Advancing the sequence keeps numbers unique across clears; for example, 5 records starting
    // at 10 leave firstSequence at 15.
    firstSequence += records.size();
    records.clear();
}

bool RequestLog::waitFor (const std::function<bool (const RequestRecord&)>& predicate, int timeoutMs, RequestRecord* found) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));

    // Sequence number of the first record not looked at yet; records dropped or cleared before
    // they were looked at are skipped.
    uint64_t next = 0;
    std::unique_lock<std::mutex> guard (lock);

    while (true)
    {
        const auto end = firstSequence + records.size();
        // Records dropped from the front before they were looked at are skipped by moving next up
        // to the front.
        next = std::max (next, firstSequence);

        if (next < end)
        {
            const auto fresh = std::vector<RequestRecord> (records.begin() + static_cast<std::ptrdiff_t> (next - firstSequence),
                                                           records.end());
            next = end;
            guard.unlock();

            for (const auto& record : fresh)
            {
                if (predicate (record))
                {
                    if (found != nullptr)
                        *found = record;

                    return true;
                }
            }

            guard.lock();
            continue;
        }

        // After a timeout, records that arrived meanwhile are still examined before false is
        // returned; a spurious wake-up simply loops.
        if (added.wait_until (guard, deadline) == std::cv_status::timeout
            && firstSequence + records.size() == next)
            return false;
    }
}

int64_t RequestLog::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace ORV::sim::detail
