/*
 * Tests for KnobRequest, which builds an HTTP GET for a knob target and sends it to an address and
 * port. The send tests each take a pair of time-outs and an optional stop callback, and they check
 * the outcome and bytes sent for a listener that never completes the connect, a callback that asks
 * to stop, and a simulated unit that resets after reading. A parameterised table shows which
 * addresses and ports end with nothing sent, and that reachedUnit is false for those outcomes.
 */
#include "core/KnobRequest.h"
#include "core/MillisecondClock.h"
#include "tests/core/BlackHoleListener.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using ORV::KnobRequest;
using Outcome = KnobRequest::Outcome;

/** A port on 127.0.0.2 where nothing listens. */
int closedPort()
{
    // Port 0 from the zeroed address lets bind pick a free port, getsockname reads it back, and
    // closing the socket without listen leaves nothing there, so a connect to it is refused.
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton (AF_INET, "127.0.0.2", &local.sin_addr);
    ::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local));
    socklen_t length = sizeof (local);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &length);
    ::close (fd);
    return ntohs (local.sin_port);
}

TEST (KnobRequest, RequestTextIsAPlainGetOfTheTarget)
{
    EXPECT_EQ (KnobRequest::requestText ("192.0.2.7", 80, "/knob?3/127.5/4/0.5/10/1"),
               "GET /knob?3/127.5/4/0.5/10/1 HTTP/1.1\r\nHost: 192.0.2.7\r\nConnection: close\r\n\r\n");
    EXPECT_EQ (KnobRequest::requestText ("192.0.2.7", 8080, "/knob?0/1"),
               "GET /knob?0/1 HTTP/1.1\r\nHost: 192.0.2.7:8080\r\nConnection: close\r\n\r\n");
}

TEST (KnobRequest, ConnectGivesUpAtItsTimeOut)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    const auto start = ORV::MillisecondClock::steadyNow();
    // The first time-out, 100, is the one this test bounds: elapsed must land between 95 and 1000
    // ms, the 5 ms slack allowing for clock rounding.
    const auto result = KnobRequest::send ("127.0.0.5", blackHole.getPort(), "/knob?3/1", { 100, 1000 }, nullptr);
    const auto elapsed = ORV::MillisecondClock::steadyNow() - start;

    EXPECT_EQ (result.outcome, Outcome::connectTimedOut);
    EXPECT_EQ (result.bytesSent, 0u);
    EXPECT_GE (elapsed, 95);
    // The kernel itself would keep trying for minutes; a blocking connect would not return yet.
    EXPECT_LT (elapsed, 1000);
}

TEST (KnobRequest, StopsWaitingWhenAsked)
{
    ORV::test::BlackHoleListener blackHole ("127.0.0.5");
    ASSERT_TRUE (blackHole.isOpen());

    const auto start = ORV::MillisecondClock::steadyNow();
    // Both time-outs are 60 s, so only the callback, which turns true after 30 ms, can end this
    // send within the 5000 ms bound.
    const auto result = KnobRequest::send ("127.0.0.5", blackHole.getPort(), "/knob?3/1", { 60000, 60000 }, [start]
                                           { return ORV::MillisecondClock::steadyNow() - start >= 30; });

    EXPECT_EQ (result.outcome, Outcome::stopped);
    EXPECT_LT (ORV::MillisecondClock::steadyNow() - start, 5000);
}

// A web service that restarts with connections queued may read a request and then reset the
// connection without an answer: the request may have been lost with it, so it did not surely reach
// the unit.
TEST (KnobRequest, ResetBeforeAnyAnswerDidNotReachTheUnit)
{
    ORV::sim::UnitConfig config;
    config.httpPort = 0;
    config.announceIntervalMs = 0;
    ORV::sim::SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();
    unit.setFault (ORV::sim::Fault::resetHttp);

    const auto result = KnobRequest::send ("127.0.0.2", unit.httpPort(), "/knob?3/140", { 1000, 5000 }, nullptr);

    ORV::sim::RequestRecord request;
    // The unit must have read the request, and not applied it, before the outcome is judged: bytes
    // went out, yet the outcome still counts as not reaching the unit.
    ASSERT_TRUE (unit.waitForRequest ([] (const ORV::sim::RequestRecord& r)
                                      { return r.target == "/knob?3/140"; },
                                      1000,
                                      &request))
        << "the unit never read the request";
    EXPECT_FALSE (request.applied);

    EXPECT_EQ (result.outcome, Outcome::closedUnanswered);
    EXPECT_GT (result.bytesSent, 0u);
    EXPECT_FALSE (KnobRequest::reachedUnit (result.outcome));
}

struct FailureCase
{
    const char* address;
    int port;
    Outcome expected;
};

constexpr int aClosedPort = -1000; // stands for a port on the address where nothing listens

class KnobRequestFailures : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (KnobRequestFailures, EndsWithoutSending)
{
    const auto& param = GetParam();
    // The closed port is found at run time, so the table holds the sentinel, which differs from
    // the literal -80 case.
    const auto port = param.port == aClosedPort ? closedPort() : param.port;
    const auto result = KnobRequest::send (param.address, port, "/knob?3/1", { 100, 100 }, nullptr);

    EXPECT_EQ (result.outcome, param.expected);
    EXPECT_EQ (result.bytesSent, 0u);
    EXPECT_FALSE (KnobRequest::reachedUnit (result.outcome));
}

// Only the first case reaches a connect and is refused; each other case expects badTarget: an
// empty, all-zeros or broadcast address, a host name rather than a dotted address, or a port of 0,
// 65536 or below zero.
INSTANTIATE_TEST_SUITE_P (Table,
                          KnobRequestFailures,
                          ::testing::Values (FailureCase { "127.0.0.2", aClosedPort, Outcome::refused },
                                             FailureCase { "", 80, Outcome::badTarget },
                                             FailureCase { "0.0.0.0", 80, Outcome::badTarget },
                                             FailureCase { "255.255.255.255", 80, Outcome::badTarget },
                                             FailureCase { "unit.local", 80, Outcome::badTarget },
                                             FailureCase { "127.0.0.2", 0, Outcome::badTarget },
                                             FailureCase { "127.0.0.2", 65536, Outcome::badTarget },
                                             FailureCase { "127.0.0.2", -80, Outcome::badTarget }));
} // namespace
