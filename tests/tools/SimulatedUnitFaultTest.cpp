// The HTTP faults of the simulated unit, seen through the plug-in's readers: its TCP probe, its
// serial query, its identity check and its stream-port query.

#include "tests/tools/PluginSide.h"
#include "tools/simunit/SimulatedUnit.h"
#include "tools/simunit/UnitProtocol.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using ORV::sim::Fault;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::sim::UnitConfig;
using namespace ORV::test::unit;

// Sets each Fault on a running SimulatedUnit and checks what the plug-in's readers make of it. The
// readers are the TCP probe, the serial read from "/dinfo", the identity check, the stream port
// read from "/info", and a control change through "/knob?". The UnitFaults test takes its
// expectations from one FaultCase row per fault. It then sets the fault back to none and requires
// every reader to work again on the same port. The UnitFaultDetails tests pin the page text under
// errorPages and shortPages, the per-page failure plans of failNextRequests, a hung connection
// next to healthy ones, and a fault set before start.
constexpr const char* serial = "VLM0000007";
constexpr int quietMs = 300; // how long a test waits for an answer that should not come

/** What the plug-in makes of a unit showing one fault. */
struct FaultCase
{
    const char* name;
    Fault fault;
    bool accepts; // the TCP probe succeeds
    bool answers; // requests get an answer
    std::string serialRead; // the serial query's result ("Error" when refused)
    int identity; // the identity check with the saved serial and "VELMORC"
    bool portRead; // "/info" gives the stream port
    bool knobApplied; // "/knob?" changes the control
};

void PrintTo (const FaultCase& c, std::ostream* out) { *out << c.name; }

// Computed once from serial, so the wrongSerial row can name the serial the unit will report in
// its place.
const auto otherSerial = ORV::sim::detail::alternateSerial (serial);

class UnitFaults : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        UnitConfig config;
        config.serial = serial;
        config.httpPort = 0;
        unit = std::make_unique<SimulatedUnit> (config);
        ASSERT_TRUE (unit->start()) << unit->lastError();
        // The unit was configured with port 0, so the real port is read back after start.
        port = unit->httpPort();
    }

    // Cases that expect no answer wait only quietMs, so silent, hanging and reset rows cost 300 ms
    // per request instead of 2 s.
    HttpExchange get (const std::string& path) { return httpGet ("127.0.0.2", port, path, GetParam().answers ? 2000 : quietMs); }

    /** Everything the plug-in does with a unit works as in the healthy case. */
    void expectHealthy()
    {
        EXPECT_TRUE (tcpProbe ("127.0.0.2", port));
        EXPECT_EQ (serialFromDinfo (get ("/dinfo").text), serial);
        EXPECT_EQ (portFromInfo (get ("/info").text), unit->streamPort());
    }

    std::unique_ptr<SimulatedUnit> unit;
    int port = 0;
};

TEST_P (UnitFaults, AreSeenByThePlugInsReadersAndEndWithNone)
{
    const auto& expected = GetParam();
    // The value is read back at once, so the getter is checked alongside the setter.
    unit->setFault (expected.fault);
    EXPECT_EQ (unit->fault(), expected.fault);

    // Only refuseHttp makes the bare connect fail; every other fault accepts the connection and
    // then misbehaves in its own way.
    EXPECT_EQ (tcpProbe ("127.0.0.2", port), expected.accepts);

    const auto dinfo = get ("/dinfo");
    EXPECT_EQ (dinfo.connected, expected.accepts);
    // Any bytes at all count as an answer, so silent, hangHttp and resetHttp must leave the text
    // empty.
    EXPECT_EQ (! dinfo.text.empty(), expected.answers);
    // Without an answer the plug-in's result is the text "Error". shortPages does answer, but its
    // serial read still comes out as "Error".
    EXPECT_EQ (expected.answers ? serialFromDinfo (dinfo.text) : std::string ("Error"), expected.serialRead);

    if (expected.answers)
    {
        // The rows give 1 for the configured serial and 2 for wrongSerial's other serial. They
        // give -1 for otherDeviceType, shortPages and errorPages, whose pages fail the device-word
        // check.
        EXPECT_EQ (checkRightDevice (dinfo.text, serial, "VELMORC"), expected.identity);
        // Every answered request, even a 404 page, ends with the unit closing the connection.
        EXPECT_TRUE (dinfo.closedByUnit);
    }

    const auto info = get ("/info");
    EXPECT_EQ (portFromInfo (info.text).has_value(), expected.portRead);

    if (expected.portRead)
    {
        EXPECT_EQ (portFromInfo (info.text), unit->streamPort());
    }

    // The answer is ignored; only whether control 2 became 99 counts. shortPages still applies the
    // change, while errorPages does not.
    get ("/knob?2/99");
    EXPECT_EQ (unit->controls()[2] == 99.0, expected.knobApplied);

    if (expected.accepts)
    {
        RequestRecord knob;
        EXPECT_TRUE (unit->waitForRequest ([] (const RequestRecord& r)
                                           { return r.target == "/knob?2/99"; },
                                           0,
                                           &knob))
            << "a request is logged even when it is not answered";
        EXPECT_EQ (knob.applied, expected.knobApplied) << "the record says whether the change was applied";
    }
    else
    {
        // Only refuseHttp reaches this branch, and it accepts no connection, so not even a connect
        // record may appear.
        EXPECT_TRUE (unit->requests().empty());
    }

    // Clearing the fault must restore full service on the same port without a restart.
    unit->setFault (Fault::none);
    expectHealthy();
}

// The stream faults, stopStream and malformedStream, leave every HTTP reader as in the healthy
// row.
INSTANTIATE_TEST_SUITE_P (
    Faults,
    UnitFaults,
    ::testing::Values (FaultCase { "none", Fault::none, true, true, serial, 1, true, true },
                       FaultCase { "silent", Fault::silent, true, false, "Error", 0, false, false },
                       FaultCase { "wrongSerial", Fault::wrongSerial, true, true, otherSerial, 2, true, true },
                       FaultCase { "otherDeviceType", Fault::otherDeviceType, true, true, serial, -1, true, true },
                       FaultCase { "refuseHttp", Fault::refuseHttp, false, false, "Error", 0, false, false },
                       FaultCase { "hangHttp", Fault::hangHttp, true, false, "Error", 0, false, false },
                       FaultCase { "resetHttp", Fault::resetHttp, true, false, "Error", 0, false, false },
                       FaultCase { "shortPages", Fault::shortPages, true, true, "Error", -1, false, true },
                       FaultCase { "errorPages", Fault::errorPages, true, true, "Error", -1, false, false },
                       FaultCase { "stopStream", Fault::stopStream, true, true, serial, 1, true, true },
                       FaultCase { "malformedStream", Fault::malformedStream, true, true, serial, 1, true, true }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST (UnitFaultDetails, ErrorPagesAnswer404AndShortInfoEndsBeforeThePort)
{
    UnitConfig config;
    config.httpPort = 0;
    // A fixed stream port gives a known number to look for in the cut "/info" page.
    config.streamPort = 50123;
    SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();

    unit.setFault (Fault::errorPages);
    EXPECT_EQ (statusOf (httpGet ("127.0.0.2", unit.httpPort(), "/dinfo").text), 404);

    unit.setFault (Fault::shortPages);
    const auto dinfo = httpGet ("127.0.0.2", unit.httpPort(), "/dinfo").text;
    // A full "/dinfo" page is at least 200 bytes, so a shorter one shows the page was cut.
    EXPECT_LT (dinfo.size(), 200u);
    const auto info = httpGet ("127.0.0.2", unit.httpPort(), "/info").text;
    // The cut page still holds the word port but stops before the number, so a reader finds the
    // label and no value.
    EXPECT_EQ (info.find ("50123"), std::string::npos) << info;
    EXPECT_NE (info.find ("port"), std::string::npos) << info;
}

TEST (UnitFaultDetails, PlannedFailuresHitOnlyTheirPageAndOnlyAsOftenAsPlanned)
{
    UnitConfig config;
    config.httpPort = 0;
    config.serial = serial;
    SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();

    // Two planned failures apply to "/info" only. The "/dinfo" request in between is unaffected,
    // and the third "/info" succeeds.
    unit.failNextRequests ("/info", 2);
    EXPECT_EQ (serialFromDinfo (httpGet ("127.0.0.2", unit.httpPort(), "/dinfo").text), serial);
    EXPECT_EQ (statusOf (httpGet ("127.0.0.2", unit.httpPort(), "/info").text), 404);
    EXPECT_EQ (statusOf (httpGet ("127.0.0.2", unit.httpPort(), "/info").text), 404);
    EXPECT_EQ (unit.streamTarget(), "") << "a failed \"/info\" names no stream target";
    EXPECT_EQ (portFromInfo (httpGet ("127.0.0.2", unit.httpPort(), "/info").text), unit.streamPort());

    unit.failNextRequests ("/dinfo", 1);
    unit.failNextRequests ("/dinfo", 0);
    EXPECT_EQ (serialFromDinfo (httpGet ("127.0.0.2", unit.httpPort(), "/dinfo").text), serial) << "a plan of 0 ends the plan";
}

TEST (UnitFaultDetails, HungConnectionsDoNotKeepOtherClientsWaiting)
{
    UnitConfig config;
    config.httpPort = 0;
    SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();

    unit.setFault (Fault::hangHttp);
    // A raw socket lets the request be sent now and its missing answer be checked later.
    const int hung = openConnection ("127.0.0.2", unit.httpPort());
    ASSERT_GE (hung, 0);
    ASSERT_TRUE (sendAll (hung, "GET /dinfo HTTP/1.1\r\n\r\n"));
    // The record proves the unit read the request while hangHttp was set, before the fault is
    // cleared.
    ASSERT_TRUE (unit.waitForRequest ([] (const RequestRecord& r)
                                      { return r.target == "/dinfo"; },
                                      2000));

    unit.setFault (Fault::none);
    // Another client is served normally while the hung connection is still open.
    EXPECT_EQ (statusOf (httpGet ("127.0.0.2", unit.httpPort(), "/info").text), 200);

    const auto stale = readAnswer (hung, quietMs);
    EXPECT_TRUE (stale.text.empty()) << "a request read while hanging stays unanswered";
}

TEST (UnitFaultDetails, AFaultSetBeforeStartHoldsFromTheFirstConnection)
{
    UnitConfig config;
    config.httpPort = 0;
    SimulatedUnit unit (config);
    // Set before start, the fault applies to the very first connection.
    unit.setFault (Fault::refuseHttp);
    ASSERT_TRUE (unit.start()) << unit.lastError();
    // The listener has a port even while connections are refused, and that same port serves again
    // once the fault is cleared.
    ASSERT_GT (unit.httpPort(), 0);

    EXPECT_FALSE (tcpProbe ("127.0.0.2", unit.httpPort()));
    unit.setFault (Fault::none);
    EXPECT_TRUE (tcpProbe ("127.0.0.2", unit.httpPort()));
}
} // namespace
