/*
 * Tests KnobBatchProcessor, which collects knob changes per id in a pending map and sends them
 * from its timer, one request at a time. The tests cover the value text, batches dropped for
 * unusable targets, and the collapse of changes while a request hangs at a BlackHoleListener. They
 * also cover connect time-outs and values left owed after a failed send: against a simulated unit
 * with HTTP faults they check when an owed value is retried, replaced or forgotten by dropOwed().
 */
#include "core/KnobBatchProcessor.h"
#include "core/MillisecondClock.h"
#include "tests/core/BlackHoleListener.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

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

// The expected texts follow the default stream format for floats: six significant digits, no
// trailing zeros, exponent form for very small or large values, and the sign of negative zero
// kept; 99.99999 rounds to six digits as "100".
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
    // Two changes to the same target make one batch: the tick drops it as a whole, so
    // batchesDropped is 1 and the pending map empties without any request.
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

// Rejected targets: empty text, the any and broadcast addresses, a trailing blank, a host name,
// and ports 0 and 65536.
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

    // Ticks with nothing pending start no request and drop no batch.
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

    // The first number is the connect time-out and the second the reply time-out, as in the
    // fixture below; 60 s keeps the first request in flight for the whole loop.
    KnobBatchProcessor sender ({ 60000, 1000 });

    for (int change = 0; change < 500; ++change)
    {
        // change % 13 spreads the 500 changes over the 13 ids "0" to "12". The first tick starts a
        // request and the later ones find it in flight, so each id keeps only its latest value.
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

    // Every pump step adds a fresh change, so something is pending whenever the previous attempt
    // ends.
    ORV::test::pumpUntil ([&]
                          {
                              sender.parameterChanged ("3", static_cast<float> (++changes % 256), "127.0.0.5", blackHole.getPort());
                              return sender.getStats().requestsFailed >= 2; },
                          10000);

    const auto elapsed = ORV::MillisecondClock::steadyNow() - start;
    const auto stats = sender.getStats();

    EXPECT_GE (stats.requestsFailed, 2);
    // Two failed attempts each waited about 100 ms; 95 leaves some slack for clock granularity.
    EXPECT_GE (elapsed, 2 * 95) << "each attempt waits for its connect time-out";
    // At most one attempt beyond the failed ones has started, so no two attempts ran at once.
    EXPECT_LE (stats.requestsStarted, stats.requestsFailed + 1) << "attempts never overlap";
    // Every change is to "3", so the pending map holds at most that one id.
    EXPECT_LE (sender.getNumPending(), 1);
}

TEST (KnobSender, DestructionStopsARequestInFlight)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    const auto start = ORV::MillisecondClock::steadyNow();
    {
        // Both time-outs are 60 s, so only the destructor can end the request in flight within the
        // 5 s bound checked below.
        KnobBatchProcessor sender ({ 60000, 60000 });
        sender.parameterChanged ("3", 1.0f, "127.0.0.5", blackHole.getPort());
        sender.timerCallback();
        ASSERT_TRUE (sender.isRequestInFlight());
    }

    EXPECT_LT (ORV::MillisecondClock::steadyNow() - start, 5000);
}

//==============================================================================
/** A sender with a 3 s reply time-out and a simulated unit on 127.0.0.4 with control 3 at 128: a
    request that its hanging pages read and never answer stays in flight for 3 s. */
class KnobSenderOwed : public ::testing::Test
{
protected:
    static constexpr int replyMs = 3000;
    static constexpr int waitMs = 5000;

    /** Long enough for two retries: what is not sent by then is not sent at all. */
    static constexpr int twoRetriesMs = 2 * KnobBatchProcessor::owedRetryMs + 500;

    // The config gives httpPort 0, and the port the unit reports is the one used. Control 3 starts
    // at 128, the value the cases compare against.
    void SetUp() override
    {
        ORV::sim::UnitConfig config;
        config.address = "127.0.0.4";
        config.httpPort = 0;
        config.announceIntervalMs = 0;
        unit = std::make_unique<ORV::sim::SimulatedUnit> (config);
        ASSERT_TRUE (unit->start()) << unit->lastError();
        unit->turnKnob (3, 128.0, false);
        address = juce::String (config.address);
        port = unit->httpPort();
    }

    void change (const char* id, float value) { sender.parameterChanged (id, value, address, port); }

    /** "3" = 140 sent to refused pages: it is owed, and its retry comes a retry period later. */
    void owe140()
    {
        // Refused pages make the first send of 140 fail and leave it owed.
        unit->setFault (ORV::sim::Fault::refuseHttp);
        change ("3", 140.0f);
        // Exactly one failure, nothing in flight and "3" owed at this address form the start state
        // each test builds on.
        ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                           { return sender.getStats().requestsFailed == 1 && ! sender.isRequestInFlight() && sender.isOwed ("3", address); },
                                           waitMs))
            << "140 was not left owed";
    }

    /** Whether the unit read the request of the target ("/knob?3/140"), answered or not. */
    bool unitRead (const std::string& target) const
    {
        // Matches only HTTP entries of the unit's request log, so a read counts even when the
        // pages held the request unanswered.
        for (const auto& r : unit->requests())
            if (r.kind == "http" && r.target == target)
                return true;

        return false;
    }

    std::unique_ptr<ORV::sim::SimulatedUnit> unit;
    // A 100 ms connect time-out and the 3 s reply time-out that bounds how long a hung request
    // stays in flight.
    KnobBatchProcessor sender { { 100, replyMs } };
    juce::String address;
    int port = 0;
};

//==============================================================================
// What happens to control 3 while the retry of its owed 140 is in flight at pages that never
// answer it. Once that retry fails, the unit never gets 140 after the newer event.
struct RetryInFlightCase
{
    const char* name;
    // Runs while the retry of 140 hangs, given the sender and the unit's address and port.
    std::function<void (KnobBatchProcessor&, const juce::String& address, int port)> meanwhile;
    // Whether "3" must still be owed once the hung retry has failed.
    bool stillOwes140;
    // The value control 3 must reach and then keep for two retry periods.
    double unitEndsOn;
};

void PrintTo (const RetryInFlightCase& c, std::ostream* out)
{
    *out << c.name;
}

class KnobSenderRetryInFlight : public KnobSenderOwed
    , public ::testing::WithParamInterface<RetryInFlightCase>
{
};

TEST_P (KnobSenderRetryInFlight, FailureOwesOnlyWhatWasNotDroppedOrReplacedMeanwhile)
{
    owe140();

    // From here the pages read requests and leave them unanswered, so the retry of 140, due a
    // retry period after the failure, stays in flight until the reply time-out.
    unit->setFault (ORV::sim::Fault::hangHttp);
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return sender.isRequestInFlight() && unitRead ("/knob?3/140"); },
                                       waitMs))
        << "no retry of 140 reached the pages";

    GetParam().meanwhile (sender, address, port);

    // The pages answer new requests again; the retry they hold stays unanswered.
    unit->setFault (ORV::sim::Fault::none);
    // The wait allows the full reply time-out plus margin, since the hung retry ends only when it
    // times out, and also requires the sender's timer to have stopped.
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return ! sender.isRequestInFlight() && ! sender.isTicking(); },
                                       replyMs + waitMs))
        << "the retry did not end by its reply time-out";

    EXPECT_EQ (sender.isOwed ("3", address), GetParam().stillOwes140);
    EXPECT_EQ (sender.getNumOwed(), GetParam().stillOwes140 ? 1 : 0);

    const auto endsOn = GetParam().unitEndsOn;
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return unit->controls()[3] == endsOn; },
                                       waitMs))
        << "the unit holds " << unit->controls()[3];
    // The value must then hold for two retry periods, so no later retry of 140 overrides the
    // outcome.
    EXPECT_FALSE (ORV::test::pumpUntil ([&]
                                        { return unit->controls()[3] != endsOn; },
                                        twoRetriesMs))
        << "the unit went to " << unit->controls()[3];
}

// Dropping "3" forgets the debt and the unit keeps 128. A newer 150 replaces it and is sent once
// the pages answer. Dropping "5" leaves 140 owed, so a later retry brings it to the unit.
INSTANTIATE_TEST_SUITE_P (
    Table,
    KnobSenderRetryInFlight,
    ::testing::Values (RetryInFlightCase { "UnitChangedItItself",
                                           [] (KnobBatchProcessor& s, const juce::String&, int)
                                           { s.dropOwed ("3"); },
                                           false,
                                           128.0 },
                       RetryInFlightCase { "NewerChangeOfIt",
                                           [] (KnobBatchProcessor& s, const juce::String& address, int port)
                                           { s.parameterChanged ("3", 150.0f, address, port); },
                                           false,
                                           150.0 },
                       RetryInFlightCase { "AnotherControlDropped",
                                           [] (KnobBatchProcessor& s, const juce::String&, int)
                                           { s.dropOwed ("5"); },
                                           true,
                                           140.0 }),
    [] (const ::testing::TestParamInfo<RetryInFlightCase>& c)
    { return std::string (c.param.name); });

//==============================================================================
// The retry time comes while another request is in flight: the owed 140 waits behind it with the
// pending changes. A drop then (a selection, a commit, a release) forgets it there too.
TEST_F (KnobSenderOwed, DropForgetsOwedValuesAlreadyQueuedForTheirRetry)
{
    owe140();

    unit->setFault (ORV::sim::Fault::hangHttp);
    // The change of 5 becomes the request hanging at the pages; when the retry time of 140 comes,
    // 140 joins the pending map behind it.
    change ("5", 77.0f);
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return sender.isRequestInFlight() && sender.getNumPending() > 0; },
                                       waitMs))
        << "140 was not queued behind the request in flight";
    // Two starts means the only requests so far are the failed 140 and the change of 5, so 140 is
    // still queued.
    ASSERT_EQ (sender.getStats().requestsStarted, 2) << "140 went again before the change of 5";

    // Called without an id, dropOwed() is expected to reach the owed value already moved into the
    // pending map as well.
    sender.dropOwed();
    EXPECT_EQ (sender.getNumPending(), 0) << "140 still waits to go";

    // The pages answer again; the request they hold fails at its reply time-out.
    unit->setFault (ORV::sim::Fault::none);
    ASSERT_TRUE (ORV::test::pumpUntil ([&]
                                       { return ! sender.isRequestInFlight() && ! sender.isTicking(); },
                                       replyMs + waitMs))
        << "the request in flight did not end by its reply time-out";

    // Control 3 stays at 128 through two retry periods, so the dropped 140 is not sent later.
    EXPECT_FALSE (ORV::test::pumpUntil ([&]
                                        { return unit->controls()[3] != 128.0; },
                                        twoRetriesMs))
        << "the unit went to " << unit->controls()[3];
    EXPECT_EQ (sender.getNumOwed(), 0);
}
} // namespace
