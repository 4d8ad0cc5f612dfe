// The unit's request log: bounded, safe across threads, and waited on without sleeping.

#include "tools/simunit/RequestLog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using ORV::sim::RequestRecord;
using ORV::sim::detail::RequestLog;

RequestRecord record (const std::string& target)
{
    return { RequestLog::nowMs(), "http", "127.0.0.1", target };
}

TEST (RequestLog, KeepsOnlyTheLatestRecordsAndCutsLongTexts)
{
    RequestLog log (3);

    for (int i = 0; i < 5; ++i)
        log.add (record ("/" + std::to_string (i)));

    // This is the sixth add into room for 3, so /0, /1 and /2 are gone. The target, 10 characters
    // over the limit, is kept but cut to exactly maxTextLength.
    log.add (record (std::string (RequestLog::maxTextLength + 10, 'x')));

    const auto records = log.snapshot();
    ASSERT_EQ (records.size(), 3u);
    EXPECT_EQ (records[0].target, "/3");
    EXPECT_EQ (records[1].target, "/4");
    EXPECT_EQ (records[2].target.size(), RequestLog::maxTextLength);
}

TEST (RequestLog, WaitFindsHeldAndLaterRecordsButNotClearedOnes)
{
    RequestLog log (10);
    log.add (record ("/held"));

    RequestRecord found;
    // A timeout of 0 still finds a record that is already held, so waitFor looks at existing
    // records before it waits.
    EXPECT_TRUE (log.waitFor ([] (const RequestRecord& r)
                              { return r.target == "/held"; },
                              0,
                              &found));
    EXPECT_EQ (found.target, "/held");

    log.clear();
    // After clear the same search fails, and with a timeout of 0 it returns false without waiting.
    EXPECT_FALSE (log.waitFor ([] (const RequestRecord& r)
                               { return r.target == "/held"; },
                               0,
                               nullptr));

    std::thread writer ([&log]
                        {
        for (int i = 0; i < 50; ++i)
            log.add (record ("/" + std::to_string (i))); });

    // The writer may finish before or after this call begins; the 10 s limit lets the wait see /49
    // in either case.
    EXPECT_TRUE (log.waitFor ([] (const RequestRecord& r)
                              { return r.target == "/49"; },
                              10000,
                              &found));
    writer.join();
    EXPECT_EQ (found.target, "/49");
}

TEST (RequestLog, ManyWritersLoseNothingBelowCapacity)
{
    // The capacity is far above the 4 × 1000 adds, so any count other than 4000 means a record was
    // lost between writers.
    RequestLog log (100000);
    std::vector<std::thread> writers;

    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([&log, w]
                              {
            for (int i = 0; i < 1000; ++i)
                log.add (record (std::to_string (w) + "/" + std::to_string (i))); });

    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (log.snapshot().size(), 4000u);
}

TEST (RequestLog, ACapacityOfZeroStillKeepsTheLatestRecord)
{
    // A capacity of 0 still holds one record, so /b replaces /a.
    RequestLog log (0);
    log.add (record ("/a"));
    log.add (record ("/b"));
    ASSERT_EQ (log.snapshot().size(), 1u);
    EXPECT_EQ (log.snapshot()[0].target, "/b");
}
} // namespace
