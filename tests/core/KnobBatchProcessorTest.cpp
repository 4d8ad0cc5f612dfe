#include "core/KnobBatchProcessor.h"
#include "core/MillisecondClock.h"
#include "tests/core/BlackHoleListener.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
//==============================================================================
struct ValueTextCase
{
    float value;
    const char* text;
};

class KnobValueText : public ::testing::TestWithParam<ValueTextCase>
{
};

TEST_P (KnobValueText, IsTheDefaultNumberTextWithSixSignificantDigits)
{
    EXPECT_EQ (KnobBatchProcessor::valueText (GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          KnobValueText,
                          ::testing::Values (ValueTextCase { 128.0f, "128" },
                                             ValueTextCase { 127.5f, "127.5" },
                                             ValueTextCase { 255.0f, "255" },
                                             ValueTextCase { 0.0f, "0" },
                                             ValueTextCase { 1.0f, "1" },
                                             ValueTextCase { 0.1f, "0.1" },
                                             ValueTextCase { 100.123456f, "100.123" },
                                             ValueTextCase { 99.99999f, "100" },
                                             ValueTextCase { 1e-7f, "1e-07" },
                                             ValueTextCase { 1234567.0f, "1.23457e+06" },
                                             ValueTextCase { -0.0f, "-0" }));

//==============================================================================
struct BadTargetCase
{
    const char* address;
    int port;
};

class KnobSenderBadTarget : public ::testing::TestWithParam<BadTargetCase>
{
};

TEST_P (KnobSenderBadTarget, DropsTheBatchUnsent)
{
    KnobBatchProcessor sender;
    sender.parameterChanged ("3", 127.5f, juce::String::fromUTF8 (GetParam().address), GetParam().port);
    sender.parameterChanged ("4", 1.0f, juce::String::fromUTF8 (GetParam().address), GetParam().port);
    EXPECT_EQ (sender.getNumPending(), 2);

    sender.timerCallback();

    const auto stats = sender.getStats();
    EXPECT_EQ (stats.requestsStarted, 0);
    EXPECT_EQ (stats.batchesDropped, 1);
    EXPECT_EQ (sender.getNumPending(), 0);
    EXPECT_FALSE (sender.isRequestInFlight());
}

INSTANTIATE_TEST_SUITE_P (Table,
                          KnobSenderBadTarget,
                          ::testing::Values (BadTargetCase { "", 80 },
                                             BadTargetCase { "0.0.0.0", 8080 },
                                             BadTargetCase { "255.255.255.255", 8080 },
                                             BadTargetCase { "127.0.0.2 ", 8080 },
                                             BadTargetCase { "localhost", 8080 },
                                             BadTargetCase { "127.0.0.2", 0 },
                                             BadTargetCase { "127.0.0.2", 65536 }));

TEST (KnobSender, NoRequestWithoutAChange)
{
    KnobBatchProcessor sender;

    for (int tick = 0; tick < 3; ++tick)
        sender.timerCallback();

    EXPECT_EQ (sender.getStats().requestsStarted, 0);
    EXPECT_EQ (sender.getStats().batchesDropped, 0);
}

//==============================================================================
// A unit that never accepts the connection: the request in flight blocks the next ones, which
// collapse into the pending map instead of piling up as jobs.
TEST (KnobSender, UnreachableUnitHoldsOneRequestAndCollapsesTheRest)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    KnobBatchProcessor sender ({ 60000, 1000 });

    for (int change = 0; change < 500; ++change)
    {
        sender.parameterChanged (juce::String (change % 13), static_cast<float> (change % 256), "127.0.0.5", blackHole.getPort());
        sender.timerCallback();
    }

    EXPECT_EQ (sender.getStats().requestsStarted, 1);
    EXPECT_TRUE (sender.isRequestInFlight());
    EXPECT_EQ (sender.getNumPending(), 13) << "one entry per id, however many changes";
}

TEST (KnobSender, UnreachableUnitGetsOneAttemptPerConnectTimeOut)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    KnobBatchProcessor sender; // the real 100 ms connect time-out and the real 5 ms timer
    int changes = 0;
    const auto start = ORV::MillisecondClock::steadyNow();

    ORV::test::pumpUntil ([&]
                          {
                              sender.parameterChanged ("3", static_cast<float> (++changes % 256), "127.0.0.5", blackHole.getPort());
                              return sender.getStats().requestsFailed >= 2; },
                          10000);

    const auto elapsed = ORV::MillisecondClock::steadyNow() - start;
    const auto stats = sender.getStats();

    EXPECT_GE (stats.requestsFailed, 2);
    EXPECT_GE (elapsed, 2 * 95) << "each attempt waits for its connect time-out";
    EXPECT_LE (stats.requestsStarted, stats.requestsFailed + 1) << "attempts never overlap";
    EXPECT_LE (sender.getNumPending(), 1);
}

TEST (KnobSender, DestructionStopsARequestInFlight)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    const auto start = ORV::MillisecondClock::steadyNow();
    {
        KnobBatchProcessor sender ({ 60000, 60000 });
        sender.parameterChanged ("3", 1.0f, "127.0.0.5", blackHole.getPort());
        sender.timerCallback();
        ASSERT_TRUE (sender.isRequestInFlight());
    }

    EXPECT_LT (ORV::MillisecondClock::steadyNow() - start, 5000);
}
} // namespace
