#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

// The HTTP client and the finder against the simulated unit on loopback, in each of its faults.

namespace
{
using namespace ORV;
using namespace ORV::test;
using sim::Fault;

// Negative so it cannot clash with a real expected port; the test replaces it with
// unit->streamPort(), known only once the unit runs.
constexpr int unitsStreamPort = -99; // stands for the port the unit announces

struct FaultCase
{
    const char* name;
    Fault fault;
    const char* serial;
    int port;
    int rightDevice;
    int reachable;
};

void PrintTo (const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FinderAgainstSimulatedUnit : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        sim::UnitConfig config;
        config.address = "127.0.0.2";
        config.serial = "VLM0000001";
        // 0 lets the unit take a free port, read back through httpPort() for makeLinkState.
        config.httpPort = 0;
        unit = std::make_unique<sim::SimulatedUnit> (config);
        ASSERT_TRUE (unit->start()) << unit->lastError();

        state = makeLinkState (unit->httpPort());
        broadcast = std::make_unique<Broadcast> (state, "VELMORC");
        tcpIp = std::make_unique<TcpIp> (state, "VELMORC");
        finder = std::make_unique<DeviceFinder> (*tcpIp, *broadcast, state);

        // The saved device matches the unit in address and serial, so with no fault
        // checkRightDevice expects 1.
        state.setProperty (IDs::DEVICE_IP, "127.0.0.2", nullptr);
        state.setProperty (IDs::SERIAL, "VLM0000001", nullptr);
    }

    void TearDown() override
    {
        // Reset in reverse of the order built, so each object goes before those passed to its
        // constructor.
        finder.reset();
        tcpIp.reset();
        broadcast.reset();
        unit.reset();
    }

    std::unique_ptr<sim::SimulatedUnit> unit;
    juce::ValueTree state;
    std::unique_ptr<Broadcast> broadcast;
    std::unique_ptr<TcpIp> tcpIp;
    std::unique_ptr<DeviceFinder> finder;
};

TEST_P (FinderAgainstSimulatedUnit, GivesTheAnswersOfThePages)
{
    const auto& c = GetParam();
    unit->setFault (c.fault);

    // e.g. for "none" the expected port is the unit's stream port; for refuseHttp it stays -1.
    const auto expectedPort = c.port == unitsStreamPort ? unit->streamPort() : c.port;

    EXPECT_EQ (runOnWorker ([this]
                            { return finder->getSerialFromDevice ("127.0.0.2"); }),
               juce::String (c.serial));
    EXPECT_EQ (runOnWorker ([this]
                            { return finder->getDevicePort ("127.0.0.2"); }),
               expectedPort);
    EXPECT_EQ (runOnWorker ([this]
                            { return finder->checkRightDevice (0); }),
               c.rightDevice);
    EXPECT_EQ (runOnWorker ([this]
                            { return finder->checkSocketConnect(); }),
               c.reachable);

    // Only a positive port is waited for in the tree; shortPages expects 0 and the failing faults
    // expect -1, so they skip the wait.
    if (expectedPort > 0)
    {
        EXPECT_TRUE (pumpUntil ([&]
                                { return static_cast<int> (state[IDs::DEVICE_PORT]) == expectedPort; },
                                2000));
    }
}

// e.g. wrongSerial reads VLM9999998, unlike the saved VLM0000001, so checkRightDevice expects 2
// while the socket is still reachable; refuseHttp expects -1 reachability and -2 from
// checkRightDevice.
INSTANTIATE_TEST_SUITE_P (
    Faults,
    FinderAgainstSimulatedUnit,
    ::testing::Values (FaultCase { "none", Fault::none, "VLM0000001", unitsStreamPort, 1, 1 },
                       FaultCase { "wrongSerial", Fault::wrongSerial, "VLM9999998", unitsStreamPort, 2, 1 },
                       FaultCase { "otherDeviceType", Fault::otherDeviceType, "VLM0000001", unitsStreamPort, -1, 1 },
                       FaultCase { "refuseHttp", Fault::refuseHttp, "Error", -1, -2, -1 },
                       FaultCase { "hangHttp", Fault::hangHttp, "Error", -1, -1, 1 },
                       FaultCase { "silent", Fault::silent, "Error", -1, -1, 1 },
                       FaultCase { "shortPages", Fault::shortPages, "Error", 0, -1, 1 },
                       FaultCase { "errorPages", Fault::errorPages, "Error", -1, -1, 1 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST (TcpIpAgainstSimulatedUnit, RequestReachesTheUnitAsWritten)
{
    sim::UnitConfig config;
    config.address = "127.0.0.3";
    config.httpPort = 0;
    sim::SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();

    auto state = makeLinkState (unit.httpPort());
    TcpIp client (state, "VELMORC");

    // Expects 1 from getSite, with the whole response then kept as the last response.
    EXPECT_EQ (client.getSite (0, "/dinfo", "127.0.0.3", false), 1);
    EXPECT_TRUE (client.getLastResponse().startsWith ("HTTP/1.1 200"));
    EXPECT_TRUE (client.getLastResponse().contains ("SNR: \"VLM0000001\""));

    sim::RequestRecord record;
    ASSERT_TRUE (unit.waitForRequest ([] (const sim::RequestRecord& r)
                                      { return r.kind == "http"; },
                                      2000,
                                      &record));
    EXPECT_EQ (record.target, "/dinfo");
    // The unit records the client's source address, expected here as 127.0.0.1.
    EXPECT_EQ (record.peer, "127.0.0.1");

    // The probe only connects.
    unit.clearRequests();
    // Requests were cleared first, so the wait below cannot match the earlier http record; the
    // probe should show only as a connect.
    EXPECT_EQ (client.checkSocketConnection ("127.0.0.3"), 1);
    EXPECT_TRUE (unit.waitForRequest ([] (const sim::RequestRecord& r)
                                      { return r.kind == "connect"; },
                                      2000));
}
} // namespace
