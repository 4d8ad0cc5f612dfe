#pragma once

#include "tools/simunit/SimulatedUnit.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ORV::sim::detail
{
/** The bounded record of what a unit received: keeps the latest `capacity` records and lets a
    caller wait for one that matches.

    Threading: any thread may add, read, clear or wait; one mutex guards the records and the
    sequence numbers, and a condition variable wakes waiters on every add. */
class RequestLog
{
public:
    /** Longest target or datagram text kept in a record; longer texts are cut. */
    static constexpr size_t maxTextLength = 4096;

    explicit RequestLog (size_t capacity);

    /** [any] Appends a record (its text cut to maxTextLength), dropping the oldest one when full. */
    void add (RequestRecord record);

    /** [any] A copy of the records, oldest first. */
    std::vector<RequestRecord> snapshot() const;

    /** [any] Forgets every record. */
    void clear();

    /** [any] Blocks up to timeoutMs until a record held now or added later satisfies the
        predicate; copies it into found when given. The predicate runs without the lock held. */
    bool waitFor (const std::function<bool (const RequestRecord&)>& predicate, int timeoutMs, RequestRecord* found) const;

    /** [any] Milliseconds of std::chrono::steady_clock, the time base of the records. */
    static int64_t nowMs();

private:
    const size_t capacity;
    mutable std::mutex lock;
    mutable std::condition_variable added;
    std::deque<RequestRecord> records;
    uint64_t firstSequence = 0; // sequence number of records.front()

    RequestLog (const RequestLog&) = delete;
    RequestLog& operator= (const RequestLog&) = delete;
};
} // namespace ORV::sim::detail
