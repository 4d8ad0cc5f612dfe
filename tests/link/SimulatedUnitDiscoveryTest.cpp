/*
 * Runs DeviceFinder::doABroadcast against SimulatedUnit instances that answer discovery, with one
 * parameterised case per set of units, saved serial and fault. SetUp starts each unit on its
 * address with the shared HTTP port, applies its fault and seeds the state tree with the saved
 * serial and connection 0. The fixture's members build Broadcast, TcpIp and DeviceFinder over that
 * tree. The test runs the search on a worker and checks its result code and pick. It then pumps
 * until a queued callback has run and checks that the tree holds only the unit list.
 */
#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

// Broadcast discovery and the finder's search against simulated units on the test namespace's
// veth pairs (10.77.0.0/24 and 10.77.1.0/24), through the real interface listing.

namespace
{
using namespace ORV;
using namespace ORV::test;
using sim::Fault;

// One port number for every unit; the units differ only by address, and makeLinkState is given the
// same port.
constexpr int httpPort = 8080;

struct UnitSetup
{
    const char* address;
    const char* serial;
    Fault fault;
};

struct SearchCase
{
    const char* name;
    std::vector<UnitSetup> units;
    const char* savedSerial;
    // The expected return value of doABroadcast, compared as is.
    int result; // of doABroadcast
    const char* picked; // address of the unit taken
    int listed; // units in DEVICE_IP_LIST afterwards
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo (const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class SearchAgainstSimulatedUnits : public ::testing::TestWithParam<SearchCase>
{
protected:
    void SetUp() override
    {
        for (const auto& setup : GetParam().units)
        {
            sim::UnitConfig config;
            config.address = setup.address;
            config.serial = setup.serial;
            config.httpPort = httpPort;
            config.answerDiscovery = true;
            auto& unit = units.emplace_back (std::make_unique<sim::SimulatedUnit> (config));
            // A failed start here makes gtest record the failure and skip the test body.
            ASSERT_TRUE (unit->start()) << unit->lastError();
            unit->setFault (setup.fault);
        }

        state.setProperty (IDs::SERIAL, GetParam().savedSerial, nullptr);
        state.setProperty (IDs::CONNECTION, 0, nullptr);
    }

    // Member order matters: state is initialised before the objects that take it, and finder,
    // declared last, is destroyed first.
    std::vector<std::unique_ptr<sim::SimulatedUnit>> units;
    juce::ValueTree state = makeLinkState (httpPort);
    Broadcast broadcast { state, "VELMORC" };
    TcpIp tcpIp { state, "VELMORC" };
    DeviceFinder finder { tcpIp, broadcast, state };
};

TEST_P (SearchAgainstSimulatedUnits, PicksTheRightUnit)
{
    const auto& c = GetParam();

    DeviceFinder::Pick pick;
    EXPECT_EQ (runOnWorker ([this, &pick]
                            { return finder.doABroadcast (&pick); }),
               c.result);
    EXPECT_EQ (pick.address, juce::String (c.picked));

    // Let every change posted by the search reach the tree.
    auto settled = std::make_shared<std::atomic<bool>> (false);
    // settled is shared, so the callback stays valid even if pumpUntil gives up and this scope
    // ends first.
    juce::MessageManager::callAsync ([settled]
                                     { settled->store (true); });
    ASSERT_TRUE (pumpUntil ([settled]
                            { return settled->load(); },
                            5000));

    // Nothing about a unit is published by the search: that is left to the commit.
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), juce::String());
    EXPECT_EQ (state[IDs::SERIAL].toString(), juce::String (c.savedSerial));
    EXPECT_EQ (static_cast<int> (state[IDs::CONNECTION]), 0);
    EXPECT_EQ (state.getChildWithName (IDs::DEVICE_IP_LIST).getNumChildren(), c.listed);
    EXPECT_FALSE (static_cast<bool> (state[IDs::BROADCAST]));

    // Only when a unit was taken (result 1) is there a list entry for the picked address to
    // compare with the serial in the pick.
    if (c.result == 1)
    {
        const auto listed = state.getChildWithName (IDs::DEVICE_IP_LIST).getChildWithProperty (IDs::DEVICE_IP, c.picked);
        EXPECT_EQ (listed[IDs::SERIAL].toString(), pick.serial) << "the taken unit is listed with its serial";
    }
}

// e.g. twoUnitsNoneSaved: neither serial matches SAVED00000, so the expected result is 12 with no
// address picked and both units listed; silentUnit and otherDeviceType list nothing and expect
// -10.
INSTANTIATE_TEST_SUITE_P (
    Scenarios,
    SearchAgainstSimulatedUnits,
    ::testing::Values (
        SearchCase { "oneUnit", { { "10.77.0.2", "VLM0000001", Fault::none } }, "", 1, "10.77.0.2", 1 },
        SearchCase { "oneUnitOtherSerialIsTaken", { { "10.77.1.2", "VLM0000001", Fault::none } }, "SAVED00000", 1, "10.77.1.2", 1 },
        SearchCase { "twoUnitsPickTheSaved", { { "10.77.0.2", "VLM0000001", Fault::none }, { "10.77.1.2", "VLM0000002", Fault::none } }, "VLM0000002", 1, "10.77.1.2", 2 },
        SearchCase { "twoUnitsNoneSaved", { { "10.77.0.2", "VLM0000001", Fault::none }, { "10.77.1.2", "VLM0000002", Fault::none } }, "SAVED00000", 12, "", 2 },
        SearchCase { "oneUnitRefusingHttp", { { "10.77.0.2", "VLM0000001", Fault::refuseHttp } }, "", -2, "", 1 },
        SearchCase { "otherDeviceType", { { "10.77.0.2", "VLM0000001", Fault::otherDeviceType } }, "", -10, "", 0 },
        SearchCase { "silentUnit", { { "10.77.0.2", "VLM0000001", Fault::silent } }, "", -10, "", 0 },
        SearchCase { "noUnit", {}, "", -10, "", 0 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });
} // namespace
