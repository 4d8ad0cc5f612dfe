// The simulated unit's web server, driven the way the plug-in drives a unit: its own HTTP client for
// "/dinfo" and "/info", the control-change requests and the bare TCP probe.

#include "tests/tools/PluginSide.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace
{
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::sim::UnitConfig;
using namespace ORV::test::unit;

int64_t steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

UnitConfig unitAt (const std::string& address, const std::string& serial)
{
    UnitConfig config;
    config.address = address;
    config.serial = serial;
    config.httpPort = 0;
    return config;
}

class SimulatedUnitHttp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit = std::make_unique<SimulatedUnit> (unitAt ("127.0.0.2", "VLM0000042"));
        ASSERT_TRUE (unit->start()) << unit->lastError();
        port = unit->httpPort();
        ASSERT_GT (port, 0);
    }

    HttpExchange get (const std::string& path) { return httpGet ("127.0.0.2", port, path); }

    std::unique_ptr<SimulatedUnit> unit;
    int port = 0;
};

TEST_F (SimulatedUnitHttp, KnobRequestChangesItsControlsAndIsLogged)
{
    // The controls are captured first, so every control except 3 and 4 can be shown unchanged
    // afterwards.
    const auto before = unit->controls();
    const auto sentAt = steadyNowMs();
    // The query holds id/value pairs: control 3 gets 127.5 and control 4 gets 0.
    const auto answer = get ("/knob?3/127.5/4/0");
    const auto answeredAt = steadyNowMs();

    EXPECT_EQ (statusOf (answer.text), 200);
    EXPECT_TRUE (answer.closedByUnit) << "the unit must close the connection after its answer";

    const auto after = unit->controls();

    for (size_t i = 0; i < after.size(); ++i)
    {
        if (i == 3)
            EXPECT_DOUBLE_EQ (after[i], 127.5);
        else if (i == 4)
            EXPECT_DOUBLE_EQ (after[i], 0.0);
        else
            EXPECT_DOUBLE_EQ (after[i], before[i]) << "control " << i;
    }

    const auto log = unit->requests();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].kind, "http");
    EXPECT_EQ (log[0].target, "/knob?3/127.5/4/0");
    EXPECT_EQ (log[0].peer, "127.0.0.1");
    // The record's time lies between the send and the answer, so it was stamped while the request
    // was being handled.
    EXPECT_GE (log[0].steadyMs, sentAt);
    EXPECT_LE (log[0].steadyMs, answeredAt);
}

TEST_F (SimulatedUnitHttp, KnobBatchWithAllIdsAppliesEachValue)
{
    // The order of a full batch as the knob sender writes it.
    get ("/knob?0/1/1/10/2/20/3/30/10/1/4/40/11/0/5/50/12/1/6/60/7/70/8/80/9/90");
    const auto controls = unit->controls();
    // Indexed by control id. The pairs arrive out of id order, with ids 10, 11 and 12 interleaved,
    // yet each value lands on its own id: 10/1 sets control 10 to 1 and 11/0 sets control 11 to 0.
    const double expected[] = { 1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 0, 1 };

    for (size_t i = 0; i < 13; ++i)
        EXPECT_DOUBLE_EQ (controls[i], expected[i]) << "control " << i;
}

TEST_F (SimulatedUnitHttp, FrameworkClientKnobRequestIsAppliedAndAnswered)
{
    // The knob sender's request: the framework's client, the target taken verbatim, no redirects.
    const auto url = juce::URL::createWithoutParsing ("http://127.0.0.2:" + juce::String (port) + "/knob?1/12.5/12/1");
    int status = 0;
    const auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                   .withHttpRequestCmd ("GET")
                                                   .withConnectionTimeoutMs (1000)
                                                   .withNumRedirectsToFollow (0)
                                                   .withStatusCode (&status));
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 200);
    // The knob answer's body is exactly OK followed by CRLF.
    EXPECT_EQ (stream->readEntireStreamAsString(), "OK\r\n");

    EXPECT_DOUBLE_EQ (unit->controls()[1], 12.5);
    EXPECT_DOUBLE_EQ (unit->controls()[12], 1.0);
    // The target is logged exactly as sent, and the answer has already been read, so a timeout of
    // 0 finds it.
    EXPECT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                       { return r.target == "/knob?1/12.5/12/1"; },
                                       0));
}

TEST_F (SimulatedUnitHttp, DinfoReadsAsThePlugInReadsIt)
{
    const auto answer = get ("/dinfo");

    ASSERT_TRUE (answer.connected);
    EXPECT_TRUE (answer.closedByUnit);
    // A full "/dinfo" page is at least 200 bytes; the fault tests use this size to recognise a cut
    // page.
    EXPECT_GE (answer.text.size(), 200u);
    EXPECT_EQ (serialFromDinfo (answer.text), "VLM0000042");
    EXPECT_EQ (checkRightDevice (answer.text, "VLM0000042", "VELMORC"), 1);
    // checkRightDevice gives 1 when the expected serial is on the page and 2 when it differs. It
    // gives -1 when the device word is missing, whatever the serial.
    EXPECT_EQ (checkRightDevice (answer.text, "VLM0000043", "VELMORC"), 2);
    EXPECT_EQ (checkRightDevice (answer.text, "", "OTHERWORD"), -1);
    // The body length must equal the Content-Length header. The 16 skips the text "Content-Length:
    // ", and stoul stops at the end of the line.
    EXPECT_EQ (bodyOf (answer.text).size(), std::stoul (answer.text.substr (answer.text.find ("Content-Length: ") + 16)));
}

TEST_F (SimulatedUnitHttp, InfoCarriesTheStreamPortAndMakesTheAskerTheStreamTarget)
{
    ASSERT_GT (unit->streamPort(), 0) << "a unit picks a stream port when none is configured";
    // There is no stream target until someone asks for "/info".
    EXPECT_EQ (unit->streamTarget(), "");

    const auto answer = get ("/info");

    EXPECT_EQ (statusOf (answer.text), 200);
    EXPECT_EQ (portFromInfo (answer.text), unit->streamPort());
    EXPECT_EQ (unit->streamTarget(), "127.0.0.1");
}

// Sends ports from one to five digits through setStreamPort and "/info". Each must read back
// unchanged, from 1 up to 65535.
class InfoPortText : public SimulatedUnitHttp
    , public ::testing::WithParamInterface<int>
{
};

TEST_P (InfoPortText, ReadsBackFromTheFiveCharacterField)
{
    unit->setStreamPort (GetParam());
    EXPECT_EQ (portFromInfo (get ("/info").text), GetParam());
}

INSTANTIATE_TEST_SUITE_P (Ports, InfoPortText, ::testing::Values (1, 80, 5000, 50004, 65535));

// One malformed or unknown request, given as raw bytes, with the status the unit must answer.
struct RejectedRequest
{
    const char* name;
    std::string bytes;
    int status;
};

void PrintTo (const RejectedRequest& c, std::ostream* out) { *out << c.name; }

// Non-text bytes that still end in a blank line, so the unit gets a complete head it cannot parse.
const char binaryHead[] = "\x16\x03\x01\0\xff garbage\r\n\r\n";

class RejectedRequests : public SimulatedUnitHttp
    , public ::testing::WithParamInterface<RejectedRequest>
{
};

TEST_P (RejectedRequests, AnswerAnErrorChangeNothingAndAreLogged)
{
    const auto before = unit->controls();
    const auto answer = exchange ("127.0.0.2", port, GetParam().bytes);

    EXPECT_EQ (statusOf (answer.text), GetParam().status);
    EXPECT_TRUE (answer.closedByUnit);
    // A rejected request must leave every control as it was.
    EXPECT_EQ (unit->controls(), before);
    EXPECT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                       { return r.kind == "http"; },
                                       0));
    EXPECT_EQ (statusOf (get ("/dinfo").text), 200) << "the server still serves after the bad request";
}

// 404 covers well-formed requests other than GET on a known target, including a knob path without
// a question mark. 400 covers a request line with no version or with raw bytes. 431 covers a head
// of 20000 bytes that never ends.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RejectedRequests,
    ::testing::Values (RejectedRequest { "root", "GET / HTTP/1.1\r\n\r\n", 404 },
                       RejectedRequest { "longerPath", "GET /dinfo2 HTTP/1.1\r\n\r\n", 404 },
                       RejectedRequest { "knobWithoutQuery", "GET /knob/3/1 HTTP/1.1\r\n\r\n", 404 },
                       RejectedRequest { "otherMethod", "POST /knob?3/1 HTTP/1.1\r\n\r\n", 404 },
                       RejectedRequest { "noVersion", "GET /dinfo\r\n\r\n", 400 },
                       RejectedRequest { "binary", std::string (binaryHead, sizeof (binaryHead) - 1), 400 },
                       RejectedRequest { "headTooLong", "GET /" + std::string (20000, 'a'), 431 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

// A knob target, the control it should affect, and that control's value afterwards.
struct KnobTargetCase
{
    const char* name;
    std::string target;
    int index;
    double expected; // the value control `index` holds afterwards (128 = unchanged start value)
};

void PrintTo (const KnobTargetCase& c, std::ostream* out) { *out << c.name; }

class KnobTargets : public SimulatedUnitHttp
    , public ::testing::WithParamInterface<KnobTargetCase>
{
};

TEST_P (KnobTargets, ApplyOnlyUsablePairs)
{
    // Every knob target is answered with 200, whatever the unit made of its pairs.
    EXPECT_EQ (statusOf (get (GetParam().target).text), 200);
    EXPECT_DOUBLE_EQ (unit->controls()[static_cast<size_t> (GetParam().index)], GetParam().expected);
}

// Pairs are read left to right. A trailing id without a value is dropped, so 6 keeps 128. An
// out-of-range id such as 14 is skipped while the next pair still applies, so 5 gets 7. A value
// that is not wholly a finite number (nan, inf, 12abc) leaves the control at 128. Ids reach at
// least 13, as brightness shows.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    KnobTargets,
    ::testing::Values (KnobTargetCase { "brightness", "/knob?13/10", 13, 10.0 },
                       KnobTargetCase { "exponentText", "/knob?5/1e-07", 5, 1e-7 },
                       KnobTargetCase { "trailingIdIgnored", "/knob?5/3/6", 6, 128.0 },
                       KnobTargetCase { "idOutOfRange", "/knob?14/3/5/7", 5, 7.0 },
                       KnobTargetCase { "notANumber", "/knob?5/nan", 5, 128.0 },
                       KnobTargetCase { "infinite", "/knob?5/inf", 5, 128.0 },
                       KnobTargetCase { "trailingGarbage", "/knob?5/12abc", 5, 128.0 },
                       KnobTargetCase { "emptyQuery", "/knob?", 5, 128.0 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST_F (SimulatedUnitHttp, ConnectionThatSendsNothingIsLoggedAsConnect)
{
    ASSERT_TRUE (tcpProbe ("127.0.0.2", port));

    RequestRecord record;
    // A timeout of 2000 ms rather than 0, because the connect record need not exist yet when
    // tcpProbe returns.
    ASSERT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                       { return r.kind == "connect"; },
                                       2000,
                                       &record));
    EXPECT_EQ (record.peer, "127.0.0.1");
    EXPECT_TRUE (record.target.empty());
}

TEST_F (SimulatedUnitHttp, RequestSplitOverSeveralWritesIsServedWithoutBlockingOthers)
{
    // A raw connection whose head stays incomplete while another client is served.
    const int slow = openConnection ("127.0.0.2", port);
    ASSERT_GE (slow, 0);
    ASSERT_TRUE (sendAll (slow, "GET /di"));

    // While the first head is incomplete, another client is served.
    EXPECT_EQ (serialFromDinfo (get ("/dinfo").text), "VLM0000042");

    // The rest of the head arrives in two more writes, which the unit must join into one request.
    ASSERT_TRUE (sendAll (slow, "nfo HTTP/1.1\r\nHost: 127.0.0.2\r\n"));
    ASSERT_TRUE (sendAll (slow, "Connection: close\r\n\r\n"));
    EXPECT_EQ (serialFromDinfo (readAnswer (slow).text), "VLM0000042");
}

TEST_F (SimulatedUnitHttp, WaitForRequestSeesRequestsFromOtherThreadsAndTimesOut)
{
    // The request runs on another thread, so the wait must pick up a record added after it began.
    std::thread client ([this]
                        { get ("/knob?7/99"); });

    RequestRecord record;
    EXPECT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                       { return r.target == "/knob?7/99"; },
                                       5000,
                                       &record));
    client.join();
    EXPECT_EQ (record.kind, "http");

    // A wait that finds nothing lasts at least its full 100 ms before it returns false.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (unit->waitForRequest ([] (const RequestRecord& r)
                                        { return r.target == "/never"; },
                                        100));
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (100));

    // After clearRequests, even a predicate that accepts everything finds nothing.
    unit->clearRequests();
    EXPECT_TRUE (unit->requests().empty());
    EXPECT_FALSE (unit->waitForRequest ([] (const RequestRecord&)
                                        { return true; },
                                        0));
}

TEST (SimulatedUnitHttpUnits, TwoUnitsOnTheirOwnAddressesKeepTheirOwnSerialsAndControls)
{
    SimulatedUnit first (unitAt ("127.0.0.2", "VLM0000002"));
    SimulatedUnit second (unitAt ("127.0.0.3", "VLM0000003"));
    ASSERT_TRUE (first.start()) << first.lastError();
    ASSERT_TRUE (second.start()) << second.lastError();

    EXPECT_EQ (serialFromDinfo (httpGet ("127.0.0.2", first.httpPort(), "/dinfo").text), "VLM0000002");
    EXPECT_EQ (serialFromDinfo (httpGet ("127.0.0.3", second.httpPort(), "/dinfo").text), "VLM0000003");

    httpGet ("127.0.0.3", second.httpPort(), "/knob?9/200");
    EXPECT_DOUBLE_EQ (second.controls()[9], 200.0);
    // Control 9 on the first unit keeps its start value of 128.
    EXPECT_DOUBLE_EQ (first.controls()[9], 128.0);
    // Each unit logs only its own requests: one "/dinfo" for the first unit, and "/dinfo" plus the
    // knob request for the second.
    EXPECT_EQ (first.requests().size(), 1u);
    EXPECT_EQ (second.requests().size(), 2u);
}

TEST (SimulatedUnitHttpUnits, SamePortOnTwoAddressesAndAFixedPort)
{
    auto config = unitAt ("127.0.0.2", "VLM0000002");
    // Both units use the fixed port 18080, on different addresses.
    config.httpPort = 18080;
    SimulatedUnit first (config);
    config.address = "127.0.0.3";
    SimulatedUnit second (config);

    ASSERT_TRUE (first.start()) << first.lastError();
    ASSERT_TRUE (second.start()) << second.lastError();
    EXPECT_EQ (first.httpPort(), 18080);
    EXPECT_EQ (statusOf (httpGet ("127.0.0.3", 18080, "/info").text), 200);
    EXPECT_TRUE (first.requests().empty());

    // A third unit with the same address and port must fail to start and name the port in its
    // error.
    SimulatedUnit clash (config);
    EXPECT_FALSE (clash.start());
    EXPECT_NE (clash.lastError().find ("18080"), std::string::npos) << clash.lastError();
}

TEST (SimulatedUnitHttpUnits, StartFailsCleanlyOnABadAddress)
{
    for (const auto* address : { "", "127.0.0", "300.1.1.1", "localhost", "192.0.2.77" })
    {
        SimulatedUnit unit (unitAt (address, "VLM0000002"));
        EXPECT_FALSE (unit.start()) << address;
        EXPECT_FALSE (unit.lastError().empty()) << address;
    }
}

TEST (SimulatedUnitHttpUnits, StopEndsTheServerAndARestartServesAgain)
{
    SimulatedUnit unit (unitAt ("127.0.0.2", "VLM0000002"));
    ASSERT_TRUE (unit.start());
    const auto port = unit.httpPort();

    // A client that never finishes its request must not keep stop() waiting.
    const int hanging = openConnection ("127.0.0.2", port);
    ASSERT_GE (hanging, 0);
    // The head lacks its final blank line, so the connection stays open in the middle of a
    // request.
    ASSERT_TRUE (sendAll (hanging, "GET /dinfo HTTP/1.1\r\n"));

    unit.stop();
    // After stop, the port accepts no connections.
    EXPECT_FALSE (tcpProbe ("127.0.0.2", port));
    EXPECT_TRUE (readAnswer (hanging, 2000).closedByUnit) << "stop() closes open connections";

    // The port is read again after the restart, since a unit configured with port 0 picks its port
    // anew.
    ASSERT_TRUE (unit.start()) << unit.lastError();
    EXPECT_EQ (statusOf (httpGet ("127.0.0.2", unit.httpPort(), "/dinfo").text), 200);
}
} // namespace
