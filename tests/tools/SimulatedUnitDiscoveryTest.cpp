// The simulated unit's answers to the discovery probe, probed the way the plug-in probes: from port
// 4028 to port 4029 at a subnet's broadcast address (over the test network's veth pair) or at one
// unit's address.

#include "tests/tools/PluginSide.h"
#include "tests/tools/UdpEndpoint.h"
#include "tools/simunit/SimulatedUnit.h"
#include "tools/simunit/UnitProtocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using ORV::sim::Fault;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::sim::UnitConfig;
using namespace ORV::test::unit;

// Starts SimulatedUnit instances with discovery on, sends the probe text from a UdpEndpoint on
// port 4028, and reads each reply's serial and device word. collectReplies gathers every reply one
// probe draws, using the plug-in's timing. Each datagram a unit receives is logged with kind
// "discovery", and the tests read these records with a zero-timeout waitForRequest to see which
// unit got what. The cases cover broadcast on one subnet and unicast to one of two units sharing
// port 4029. They also cover the reply under each fault, datagrams that are not the probe, and a
// unit with discovery turned off.
const std::string probe = "Ciao Mac ist hier";

UnitConfig discoveringUnit (const std::string& address, const std::string& serial)
{
    UnitConfig config;
    config.address = address;
    config.serial = serial;
    // Port 0 lets the unit pick its HTTP port at start; only the UDP side is under test here.
    config.httpPort = 0;
    config.answerDiscovery = true;
    return config;
}

/** The replies one probe gets, collected as the plug-in collects them: the first within 1 s, each
    further one within 0.5 s of the last. */
std::vector<Datagram> collectReplies (UdpEndpoint& endpoint)
{
    std::vector<Datagram> replies;

    // The loop ends at the first timeout: 1000 ms for the first reply, then 500 ms after each one.
    // With no reply at all it returns an empty vector after about 1 s.
    for (auto reply = endpoint.receive (1000); reply; reply = endpoint.receive (500))
        replies.push_back (*reply);

    return replies;
}

bool loggedDiscovery (const SimulatedUnit& unit)
{
    // A timeout of 0 asks only about records already in the log, so false means no discovery
    // datagram has been logged so far.
    return unit.waitForRequest ([] (const RequestRecord& r)
                                { return r.kind == "discovery"; },
                                0);
}

TEST (SimulatedUnitDiscovery, AnswersABroadcastProbeOnItsSubnetOnly)
{
    SimulatedUnit unit (discoveringUnit ("10.77.0.2", "VLM0000021"));
    SimulatedUnit otherSubnet (discoveringUnit ("10.77.1.2", "VLM0000022"));

    if (! unit.start())
        GTEST_SKIP() << "the test network of tests/run-in-netns.sh is missing: " << unit.lastError();

    ASSERT_TRUE (otherSubnet.start()) << otherSubnet.lastError();

    UdpEndpoint plugIn ("10.77.0.1", 4028, true, true);
    ASSERT_TRUE (plugIn.isOpen()) << plugIn.error();
    ASSERT_TRUE (plugIn.sendTo ("10.77.0.255", 4029, probe));

    const auto replies = collectReplies (plugIn);
    // Exactly one reply is expected, because the unit on the other subnet must stay silent.
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].sender, "10.77.0.2");
    EXPECT_EQ (serialFromReply (replies[0].text), "VLM0000021");
    EXPECT_TRUE (containsWholeWord (replies[0].text, "VELMORC"));

    RequestRecord record;
    ASSERT_TRUE (unit.waitForRequest ([] (const RequestRecord& r)
                                      { return r.kind == "discovery"; },
                                      0,
                                      &record));
    EXPECT_EQ (record.peer, "10.77.0.1");
    EXPECT_EQ (record.target, probe);
    EXPECT_FALSE (loggedDiscovery (otherSubnet)) << "a probe for another subnet is not the unit's business";
}

TEST (SimulatedUnitDiscovery, ProbesToOneAddressReachOnlyThatUnit)
{
    SimulatedUnit first (discoveringUnit ("127.0.0.2", "VLM0000002"));
    SimulatedUnit second (discoveringUnit ("127.0.0.3", "VLM0000003"));
    ASSERT_TRUE (first.start()) << first.lastError();
    ASSERT_TRUE (second.start()) << second.lastError();

    UdpEndpoint plugIn ("127.0.0.1", 4028, true);
    ASSERT_TRUE (plugIn.isOpen()) << plugIn.error();

    // Port sharing must not hand a probe for one unit to the other: repeat to catch a coin toss.
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_TRUE (plugIn.sendTo (i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", 4029, probe));
        const auto reply = plugIn.receive (2000);
        ASSERT_TRUE (reply.has_value()) << "probe " << i;
        EXPECT_EQ (reply->sender, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
        EXPECT_EQ (serialFromReply (reply->text), i % 2 == 0 ? "VLM0000002" : "VLM0000003");
    }

    // Each log holds exactly its own four probes, so no datagram went to both units or to the
    // wrong one.
    EXPECT_EQ (first.requests().size(), 4u);
    EXPECT_EQ (second.requests().size(), 4u);
}

// One row of the probe table: the fault set on the unit, the datagram sent, and whether one reply
// comes back. When a reply comes, the row also gives the serial it must carry and whether it names
// the right device kind.
struct ProbeCase
{
    const char* name;
    Fault fault;
    std::string datagram;
    bool answered;
    std::string serialRead;
    bool rightKind; // the reply holds "VELMORC" as a whole word
};

// gtest prints a case by its name instead of dumping the struct's bytes.
void PrintTo (const ProbeCase& c, std::ostream* out) { *out << c.name; }

class ProbeAnswers : public ::testing::TestWithParam<ProbeCase>
{
};

TEST_P (ProbeAnswers, FollowTheFault)
{
    SimulatedUnit unit (discoveringUnit ("127.0.0.2", "VLM0000002"));
    ASSERT_TRUE (unit.start()) << unit.lastError();
    // The fault is set after start but before the probe, so it governs the single answer this test
    // reads.
    unit.setFault (GetParam().fault);

    UdpEndpoint plugIn ("127.0.0.1", 4028, true);
    ASSERT_TRUE (plugIn.isOpen()) << plugIn.error();
    ASSERT_TRUE (plugIn.sendTo ("127.0.0.2", 4029, GetParam().datagram));

    const auto replies = collectReplies (plugIn);
    // An unanswered case must draw no reply within the 1 s window of collectReplies.
    ASSERT_EQ (replies.size(), GetParam().answered ? 1u : 0u);
    EXPECT_TRUE (loggedDiscovery (unit)) << "every datagram that reached the unit is logged";

    if (GetParam().answered)
    {
        EXPECT_EQ (serialFromReply (replies[0].text), GetParam().serialRead);
        EXPECT_EQ (containsWholeWord (replies[0].text, "VELMORC"), GetParam().rightKind);
    }
}

// Only the exact probe text is answered: one extra character, an empty datagram and three raw
// bytes are all logged but draw no reply. wrongSerial replies with alternateSerial of the
// configured serial. otherDeviceType keeps the serial but leaves out the whole word VELMORC.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    ProbeAnswers,
    ::testing::Values (ProbeCase { "healthy", Fault::none, probe, true, "VLM0000002", true },
                       ProbeCase { "silent", Fault::silent, probe, false, "", false },
                       ProbeCase { "wrongSerial", Fault::wrongSerial, probe, true, ORV::sim::detail::alternateSerial ("VLM0000002"), true },
                       ProbeCase { "otherDeviceType", Fault::otherDeviceType, probe, true, "VLM0000002", false },
                       ProbeCase { "notTheProbe", Fault::none, "Ciao Mac ist hier!", false, "", false },
                       ProbeCase { "empty", Fault::none, "", false, "", false },
                       ProbeCase { "binary", Fault::none, std::string ("\0\xff\x01", 3), false, "", false }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST (SimulatedUnitDiscovery, AUnitWithoutDiscoveryLeavesThePortAlone)
{
    auto config = discoveringUnit ("127.0.0.2", "VLM0000002");
    config.answerDiscovery = false;
    SimulatedUnit unit (config);
    ASSERT_TRUE (unit.start()) << unit.lastError();

    // A probe to an address no unit answers for reaches the other unit's shared socket and is dropped.
    SimulatedUnit answering (discoveringUnit ("127.0.0.3", "VLM0000003"));
    ASSERT_TRUE (answering.start()) << answering.lastError();

    UdpEndpoint plugIn ("127.0.0.1", 4028, true);
    ASSERT_TRUE (plugIn.sendTo ("127.0.0.2", 4029, probe));
    // collectReplies waits its full 1 s here, which gives any stray reply time to arrive.
    EXPECT_TRUE (collectReplies (plugIn).empty());
    // Unlike the silent fault, which logs the datagram and stays quiet, a unit without discovery
    // logs nothing at all.
    EXPECT_FALSE (loggedDiscovery (unit));
}
} // namespace
