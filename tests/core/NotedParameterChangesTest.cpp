/*
 * Tests a store of parameter changes: note records a value for an index, and take hands back
 * everything noted since the previous take and empties the store. Several notes for one index give
 * one entry holding the latest value, placed where that index was first noted. Indexes -1 and
 * numIndexes are dropped. A threaded case checks a writer that notes while a taker takes.
 */
#include "core/NotedParameterChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using ORV::NotedParameterChanges;

// Flattens a take into index/value pairs so that a whole take can be compared with one EXPECT_EQ.
std::vector<std::pair<int, float>> taken (NotedParameterChanges& noted)
{
    std::vector<std::pair<int, float>> result;

    for (const auto& change : noted.take())
        result.emplace_back (change.index, change.value);

    return result;
}

TEST (NotedParameterChanges, TakesTheLatestValueOfEachIndexInTheOrderOfFirstChange)
{
    NotedParameterChanges noted;
    EXPECT_TRUE (noted.isEmpty());

    noted.note (10, 1.0f);
    noted.note (4, 2.0f);
    noted.note (10, 3.0f);
    noted.note (0, 4.0f);
    noted.note (13, 5.0f);
    EXPECT_FALSE (noted.isEmpty());

    // Index 10 leads because it was noted first, even though its latest value, 3, came after index
    // 4's value of 2.
    EXPECT_EQ (taken (noted), (std::vector<std::pair<int, float>> { { 10, 3.0f }, { 4, 2.0f }, { 0, 4.0f }, { 13, 5.0f } }));
    EXPECT_TRUE (noted.isEmpty());
    EXPECT_TRUE (taken (noted).empty()) << "each change is taken once";

    // After a take, the order starts afresh.
    noted.note (4, 6.0f);
    noted.note (10, 7.0f);
    EXPECT_EQ (taken (noted), (std::vector<std::pair<int, float>> { { 4, 6.0f }, { 10, 7.0f } }));
}

TEST (NotedParameterChanges, IgnoresIndexesOutsideTheRange)
{
    NotedParameterChanges noted;
    noted.note (-1, 1.0f);
    noted.note (NotedParameterChanges::numIndexes, 2.0f);

    EXPECT_TRUE (noted.isEmpty());
    EXPECT_TRUE (taken (noted).empty());
}

// A writer notes rising values while the taker takes: every take holds a value the writer wrote,
// never older than one taken before, and the last value is taken in the end.
TEST (NotedParameterChanges, TakerSeesRisingValuesWhileAnotherThreadNotes)
{
    NotedParameterChanges noted;
    constexpr int last = 200000;
    std::atomic<bool> done { false };

    std::thread writer ([&]
                        {
                            for (int value = 1; value <= last; ++value)
                                noted.note (3, static_cast<float> (value));
                            done.store (true); });

    float latest = 0.0f;
    bool rising = true;

    const auto takeAll = [&]
    {
        for (const auto& change : noted.take())
        {
            // Once false, rising stays false. Each change must be for index 3 and no lower than
            // the value taken before it, because the writer only notes rising values.
            rising = rising && change.index == 3 && change.value >= latest;
            latest = change.value;
        }
    };

    while (! done.load())
        takeAll();

    writer.join();
    // A last take after join picks up whatever the writer noted after the loop's final take, so
    // latest must end at last.
    takeAll();

    EXPECT_TRUE (rising);
    EXPECT_EQ (latest, static_cast<float> (last));
}
} // namespace
