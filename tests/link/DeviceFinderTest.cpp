/*
 * Exercises DeviceFinder against scripted peers: an HTTP peer that answers each connection with a
 * fixed reply and then closes, and discovery responders on two subnets. Each fixture builds a link
 * state tree, then a Broadcast, a TcpIp client and the finder over that tree; declaration order
 * matters because each later member takes earlier ones. Table-driven cases map replies to return
 * codes and tree contents for the serial query, the stream-port query and the identity check.
 * Other tests show two things: a worker's publications reach the tree only once messages are
 * pumped, though the worker sees them at once; and a search reports its unit through a Pick
 * without publishing it.
 */
#include "link/orv_broadcast.h"
#include "link/orv_device_finder.h"
#include "link/orv_tcp_ip.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/ScriptedDiscoveryPeer.h"
#include "tests/link/ScriptedHttpPeer.h"
#include "tests/link/StreamTestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace ORV;
using namespace ORV::test;
using Mode = ScriptedHttpPeer::Mode;

/** A finder over a client and a discovery, with its selected unit played by a scripted peer on
    127.0.0.1. */
class DeviceFinderTest : public ::testing::Test
{
protected:
    // Port 0 lets the OS choose a free port, and the state is built from peer.port(), so the peer
    // must be declared first. In the tables, an identityAnswer second argument of 240 or 200 is
    // accepted and 199 is not.
    ScriptedHttpPeer peer { "127.0.0.1", 0, { Mode::answerAndClose, identityAnswer ("VLM0000001", 240) } };
    juce::ValueTree state = makeLinkState (peer.port());
    Broadcast broadcast { state, "VELMORC" };
    TcpIp tcpIp { state, "VELMORC" };
    // Declared last because it takes tcpIp, broadcast and state; members are destroyed in reverse
    // order, so the finder goes before the client, the tree and the peer.
    DeviceFinder finder { tcpIp, broadcast, state };

    // Sets the reply that every later connection to the peer receives before it is closed.
    void answerWith (const std::string& answer) { peer.setScript ({ Mode::answerAndClose, answer }); }
};

TEST_F (DeviceFinderTest, ConstructionAppendsTheDeviceNameList)
{
    // Checked by position from the end, so whatever children makeLinkState adds does not matter;
    // construction must add DEVICE_IP_LIST and then an empty DNAME_ARRAY.
    ASSERT_GE (state.getNumChildren(), 2);
    EXPECT_EQ (state.getChild (state.getNumChildren() - 2).getType(), IDs::DEVICE_IP_LIST);
    EXPECT_EQ (state.getChild (state.getNumChildren() - 1).getType(), IDs::DNAME_ARRAY);
    EXPECT_EQ (state.getChild (state.getNumChildren() - 1).getNumChildren(), 0);
}

//==============================================================================
struct SerialCase
{
    const char* name;
    std::string answer;
    const char* serial;
    bool extraProbe; // a bad page makes the finder probe the selected unit once more
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo (const SerialCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialQuery : public DeviceFinderTest
    , public ::testing::WithParamInterface<SerialCase>
{
};

TEST_P (SerialQuery, ReadsTheSerialOrSaysError)
{
    const auto& c = GetParam();
    answerWith (c.answer);
    // Selecting the same loopback address matters for the extraProbe cases: the finder's second
    // probe of the selected unit then also reaches the peer, which makes the count 2 instead of 1.
    state.setProperty (IDs::DEVICE_IP, "127.0.0.1", nullptr);

    const auto serial = finder.getSerialFromDevice ("127.0.0.1");
    EXPECT_EQ (serial, juce::String::fromUTF8 (c.serial));
    // Waits up to 2000 ms for the expected number of connections; the exact count on the next line
    // also rules out any extra connection.
    EXPECT_TRUE (peer.waitForConnections (c.extraProbe ? 2 : 1, 2000));
    EXPECT_EQ (peer.connectionCount(), c.extraProbe ? 2 : 1);
    // Whatever the verdict, the client keeps the raw reply as its last response, including replies
    // that give "Error".
    EXPECT_EQ (tcpIp.getLastResponse(), juce::String::fromUTF8 (c.answer.c_str())) << "the answer replaces the client's last response";
}

// Cuts the identity answer at its first CRLF and puts statusLine in place of its first line,
// keeping every header and the body. For example, "HTTP/1.1 404 Not Found" yields a 404 page that
// still carries the serial.
std::string withStatus (const std::string& statusLine, const std::string& serial)
{
    auto text = identityAnswer (serial, 240);
    return statusLine + text.substr (text.find ("\r\n"));
}

// A 404 rejects the answer only when it is in the status line, not in a serial, a header or the
// body. Only the 199 and 404-status cases probe a second time. A page without the key, or without
// the closing quote, gives "Error" with no extra probe. An empty serial comes back empty, and
// UTF-8 bytes come back decoded as UTF-8.
INSTANTIATE_TEST_SUITE_P (
    Table,
    SerialQuery,
    ::testing::Values (
        SerialCase { "good", identityAnswer ("VLM0000001", 240), "VLM0000001", false },
        SerialCase { "exactly200", identityAnswer ("VLM0000001", 200), "VLM0000001", false },
        SerialCase { "only199", identityAnswer ("VLM0000001", 199), "Error", true },
        // "404" elsewhere than in the status line no longer rejects the right unit.
        SerialCase { "serialWith404", identityAnswer ("VLM0404040", 240), "VLM0404040", false },
        SerialCase { "lengthOf404", "HTTP/1.1 200 OK\r\nContent-Length: 404\r\n\r\n" + identityAnswer ("VLM0000001", 240), "VLM0000001", false },
        SerialCase { "dateWith404", "HTTP/1.1 200 OK\r\nX-Build: 2024-04-04\r\nX-Id: 404\r\n\r\n" + identityAnswer ("VLM0000001", 240), "VLM0000001", false },
        SerialCase { "bodySaysError404", identityAnswer ("VLM0000001", 240) + " Error 404", "VLM0000001", false },
        SerialCase { "notFoundStatus", withStatus ("HTTP/1.1 404 Not Found", "VLM0000001"), "Error", true },
        SerialCase { "error404WithoutStatusLine", "Error 404 " + identityAnswer ("VLM0000001", 240), "VLM0000001", false },
        SerialCase { "noKey", httpAnswer ("HTTP/1.1 200 OK", std::string (250, '.')), "Error", false },
        SerialCase { "noClosingQuote", httpAnswer ("HTTP/1.1 200 OK", std::string (250, '.') + "SNR: \"VLM0000001"), "Error", false },
        SerialCase { "emptySerial", identityAnswer ("", 240), "", false },
        SerialCase { "unicodeSerial", identityAnswer ("V\xc3\xa9lmo", 240), "V\xc3\xa9lmo", false }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST_F (DeviceFinderTest, SerialQueryFailuresSayError)
{
    EXPECT_EQ (finder.getSerialFromDevice ({}), juce::String ("Error"));
    EXPECT_EQ (finder.getSerialFromDevice ("127.000.0.1"), juce::String ("Error"));
    EXPECT_EQ (peer.connectionCount(), 0);

    EXPECT_EQ (finder.getSerialFromDevice ("127.0.0.7"), juce::String ("Error")) << "refused";

    // A reply that is just the text "Error" also yields "Error".
    answerWith ("Error");
    EXPECT_EQ (finder.getSerialFromDevice ("127.0.0.1"), juce::String ("Error"));
}

//==============================================================================
struct PortCase
{
    const char* name;
    std::string answer;
    // What getDevicePort returns: the port, -1 for a rejected reply, and 0 in the endsTooSoon
    // case.
    int result;
    int published; // DEVICE_PORT afterwards; it starts at 4242
};

void PrintTo (const PortCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamPortQuery : public DeviceFinderTest
    , public ::testing::WithParamInterface<PortCase>
{
};

TEST_P (StreamPortQuery, ReadsAndPublishesThePort)
{
    const auto& c = GetParam();
    answerWith (c.answer);
    // Presetting 4242 shows whether the finder wrote the port; called on the test's own thread,
    // the write is in the tree as soon as the call returns.
    state.setProperty (IDs::DEVICE_PORT, 4242, nullptr);

    EXPECT_EQ (finder.getDevicePort ("127.0.0.1"), c.result);
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_PORT]), c.published);
}

// Only a 200 reply with an in-range "port" value is published. A reply that is not a number, out
// of range (70000), a 500 status or a bare text without a status line returns -1. A body that ends
// right after the key returns 0. All of these leave 4242 in place.
INSTANTIATE_TEST_SUITE_P (
    Table,
    StreamPortQuery,
    ::testing::Values (PortCase { "good", httpAnswer ("HTTP/1.1 200 OK", "{\"port\": 50123, \"x\": 1}"), 50123, 50123 },
                       PortCase { "portAtStart", "port\": 50123", -1, 4242 },
                       PortCase { "noPort", httpAnswer ("HTTP/1.1 200 OK", "{}"), -1, 4242 },
                       PortCase { "endsTooSoon", httpAnswer ("HTTP/1.1 200 OK", "{\"port\""), 0, 4242 },
                       PortCase { "notANumber", httpAnswer ("HTTP/1.1 200 OK", "{\"port\": none}"), -1, 4242 },
                       PortCase { "outOfRange", httpAnswer ("HTTP/1.1 200 OK", "{\"port\": 70000}"), -1, 4242 },
                       PortCase { "serverError", httpAnswer ("HTTP/1.1 500 Internal Server Error", "{\"port\": 50123}"), -1, 4242 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST_F (DeviceFinderTest, FailedPortRequestPublishesMinusOne)
{
    state.setProperty (IDs::DEVICE_PORT, 4242, nullptr);
    EXPECT_EQ (finder.getDevicePort ("127.0.0.7"), -1);
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_PORT]), -1);

    state.setProperty (IDs::DEVICE_PORT, 4242, nullptr);
    EXPECT_EQ (finder.getDevicePort ("255.255.255.255"), -1);
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_PORT]), -1);
    EXPECT_EQ (peer.connectionCount(), 0);
}

TEST_F (DeviceFinderTest, PortFromAWorkerIsPublishedOnTheMessageThread)
{
    answerWith (httpAnswer ("HTTP/1.1 200 OK", "{\"port\": 50123}"));
    state.setProperty (IDs::DEVICE_PORT, 4242, nullptr);

    // The worker returns the port at once, but the tree keeps 4242 until messages are pumped,
    // which shows the write is posted to the message thread instead of made directly. pumpUntil
    // then waits up to 2000 ms for 50123.
    int result = 0;
    std::thread ([&]
                 { result = finder.getDevicePort ("127.0.0.1"); })
        .join();
    EXPECT_EQ (result, 50123);
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_PORT]), 4242);
    EXPECT_TRUE (pumpUntil ([&]
                            { return static_cast<int> (state[IDs::DEVICE_PORT]) == 50123; },
                            2000));
}

//==============================================================================
struct IdentityCase
{
    const char* name;
    const char* savedSerial;
    const char* deviceName;
    std::string answer;
    int result;
};

void PrintTo (const IdentityCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdentityCheck : public DeviceFinderTest
    , public ::testing::WithParamInterface<IdentityCase>
{
};

TEST_P (IdentityCheck, ComparesSerialAndDeviceType)
{
    const auto& c = GetParam();
    answerWith (c.answer);
    state.setProperty (IDs::DEVICE_IP, "127.0.0.1", nullptr);
    state.setProperty (IDs::SERIAL, c.savedSerial, nullptr);
    state.setProperty (IDs::DEVICE_NAME, c.deviceName, nullptr);

    // The same case runs on the test thread and again through runOnWorker, and both must give the
    // same code.
    EXPECT_EQ (finder.checkRightDevice (0), c.result);
    EXPECT_EQ (runOnWorker ([this]
                            { return finder.checkRightDevice (0); }),
               c.result)
        << "the same from a worker";
}

// Codes: 1 is the saved unit, 2 is the right type with another serial, and -1 is a wrong type, a
// 404 status or a rejected reply. With no saved serial the type decides; with no device name the
// serial decides; with neither, the result is 1 even for OTHERDEV.
INSTANTIATE_TEST_SUITE_P (
    Table,
    IdentityCheck,
    ::testing::Values (IdentityCase { "savedUnit", "VLM0000001", "VELMORC", identityAnswer ("VLM0000001", 240), 1 },
                       IdentityCase { "otherSerial", "VLM0000009", "VELMORC", identityAnswer ("VLM0000001", 240), 2 },
                       IdentityCase { "otherType", "VLM0000001", "VELMORC", identityAnswer ("VLM0000001", 240, "OTHERDEV"), -1 },
                       IdentityCase { "noNameSerialMissing", "VLM0000009", "", identityAnswer ("VLM0000001", 240), 2 },
                       IdentityCase { "noNameSerialPresent", "VLM0000001", "", identityAnswer ("VLM0000001", 240), 1 },
                       IdentityCase { "noSerialRightType", "", "VELMORC", identityAnswer ("VLM0000001", 240), 1 },
                       IdentityCase { "noSerialOtherType", "", "VELMORC", identityAnswer ("VLM0000001", 240, "OTHERDEV"), -1 },
                       IdentityCase { "noSerialNoName", "", "", identityAnswer ("VLM0000001", 240, "OTHERDEV"), 1 },
                       // A saved serial, a header or a length holding "404" is no error page.
                       IdentityCase { "serialWith404", "VLM0000404", "VELMORC", identityAnswer ("VLM0000404", 240), 1 },
                       IdentityCase { "lengthOf404", "VLM0000001", "VELMORC", "HTTP/1.1 200 OK\r\nContent-Length: 404\r\n\r\n" + identityAnswer ("VLM0000001", 240), 1 },
                       IdentityCase { "notFound", "VLM0000001", "VELMORC", withStatus ("HTTP/1.1 404 Not Found", "VLM0000001"), -1 },
                       IdentityCase { "short", "VLM0000001", "VELMORC", identityAnswer ("VLM0000001", 199), -1 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST_F (DeviceFinderTest, IdentityCheckWithoutAnswerGivesMinusTwo)
{
    // -2 means no reply at all: either no DEVICE_IP is set or the connection is refused; neither
    // reaches the peer.
    EXPECT_EQ (finder.checkRightDevice (0), -2) << "no unit selected";

    state.setProperty (IDs::DEVICE_IP, "127.0.0.7", nullptr);
    EXPECT_EQ (finder.checkRightDevice (0), -2) << "refused";
    EXPECT_EQ (peer.connectionCount(), 0);
}

//==============================================================================
TEST_F (DeviceFinderTest, ReachabilityProbesTheSelectedUnitUpToThreeTimes)
{
    // With no DEVICE_IP selected, the probe gives -1 without opening any connection.
    EXPECT_EQ (finder.checkSocketConnect(), -1);
    EXPECT_EQ (peer.connectionCount(), 0) << "no unit selected: no connection";

    state.setProperty (IDs::DEVICE_IP, "127.0.0.1", nullptr);
    // A listening selected unit gives 1 when probed from a worker.
    EXPECT_EQ (runOnWorker ([this]
                            { return finder.checkSocketConnect(); }),
               1);
    EXPECT_TRUE (peer.waitForConnections (1, 2000));

    state.setProperty (IDs::DEVICE_IP, "127.0.0.7", nullptr);
    // Refused attempts must fail fast, so the whole call, retries included, must end within 1000
    // ms.
    const Stopwatch watch;
    EXPECT_EQ (finder.checkSocketConnect(), -1);
    EXPECT_LT (watch.elapsedMs(), 1000) << "refused connections fail at once";
}

TEST_F (DeviceFinderTest, ReachabilityProbesTheAddressTheFinderJustPublished)
{
    state.setProperty (IDs::DEVICE_IP, "127.0.0.7", nullptr);

    // On a worker, before the tree (and the HTTP client's copy of it) has the new address.
    const auto probed = runOnWorker ([this]
                                     {
                                         finder.publishProperty (IDs::DEVICE_IP, "127.0.0.1");
                                         return finder.checkSocketConnect(); });
    EXPECT_EQ (probed, 1);
    EXPECT_TRUE (peer.waitForConnections (1, 2000));
}

TEST_F (DeviceFinderTest, WorkerSeesItsOwnPublicationsBeforeTheTreeHasThem)
{
    state.setProperty (IDs::SERIAL, "OLD0000000", nullptr);

    std::thread ([this]
                 {
                     // Published from a plain thread, these changes are posted to the message
                     // thread; after join the tree still has the old serial and no SERIAL_ARRAY
                     // child, while getStateText already returns the new values.
                     finder.publishProperty (IDs::SERIAL, "NEW0000000");
                     finder.publishProperty (IDs::DEVICE_IP, "10.77.0.2");
                     finder.appendChildToRoot (juce::ValueTree (IDs::SERIAL_ARRAY)); })
        .join();

    EXPECT_EQ (finder.getStateText (IDs::SERIAL), juce::String ("NEW0000000"));
    EXPECT_EQ (finder.getStateText (IDs::DEVICE_IP), juce::String ("10.77.0.2"));
    EXPECT_EQ (state[IDs::SERIAL].toString(), juce::String ("OLD0000000"));
    EXPECT_FALSE (state.getChildWithName (IDs::SERIAL_ARRAY).isValid());

    EXPECT_TRUE (pumpUntil ([this]
                            { return state[IDs::DEVICE_IP].toString() == "10.77.0.2"; },
                            2000));
    // The serial was published before DEVICE_IP, and by this point it has reached the tree too.
    EXPECT_EQ (state[IDs::SERIAL].toString(), juce::String ("NEW0000000"));
    EXPECT_TRUE (state.getChildWithName (IDs::SERIAL_ARRAY).isValid());
    // Publishing DEVICE_IP also puts the same address into SLAVE_CONNECTED_IP in the tree.
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String ("10.77.0.2"));

    // Changes made on the message thread reach the worker's view at once.
    state.setProperty (IDs::DEVICE_NAME, "OTHERDEV", nullptr);
    EXPECT_EQ (runOnWorker ([this]
                            { return finder.getStateText (IDs::DEVICE_NAME); }),
               juce::String ("OTHERDEV"));
}

//==============================================================================
/** Units on the test namespace's two subnets: a discovery responder and an HTTP server each. */
class DeviceFinderSearch : public ::testing::Test
{
protected:
    // A fixed port shared by every unit's HTTP peer and by the link state, so each discovered
    // address is contacted on this port.
    static constexpr int httpPort = 8080;

    struct Unit
    {
        // Each unit answers discovery with its serial. With serveHttp false, http stays null, so
        // nothing answers HTTP on that address.
        Unit (const std::string& address, const std::string& serial, bool serveHttp)
            : discovery (address, { { ScriptedDiscoveryPeer::unitReply (serial) } })
        {
            if (serveHttp)
                http = std::make_unique<ScriptedHttpPeer> (address, httpPort, ScriptedHttpPeer::Script { Mode::answerAndClose, identityAnswer (serial, 240) });
        }

        ScriptedDiscoveryPeer discovery;
        std::unique_ptr<ScriptedHttpPeer> http;
    };

    juce::ValueTree state = makeLinkState (httpPort);
    Broadcast broadcast { state, "VELMORC" };
    TcpIp tcpIp { state, "VELMORC" };
    DeviceFinder finder { tcpIp, broadcast, state };

    /** Runs a search; the unit it took is in pick. Lets every change it posted reach the tree. */
    int search()
    {
        // doABroadcast runs on a worker and fills pick with the unit it took. drainMessageQueue
        // then delivers everything it posted, so the assertions see the tree as the search left
        // it.
        const auto result = runOnWorker ([this]
                                         { return finder.doABroadcast (&pick); });
        drainMessageQueue();
        return result;
    }

    /** Whether the search published nothing about a unit: the commit does that. */
    void expectNothingPublished (const juce::String& savedSerial)
    {
        EXPECT_EQ (state[IDs::DEVICE_IP].toString(), juce::String());
        EXPECT_EQ (state[IDs::SERIAL].toString(), savedSerial);
        // The fixture never sets these two, so they must stay absent, not merely unchanged.
        EXPECT_FALSE (state.hasProperty (IDs::CONNECTION));
        EXPECT_FALSE (state.hasProperty (IDs::DEVICE_PORT));
    }

    DeviceFinder::Pick pick;

    // Collects, for each top-level SERIAL_ARRAY child, the serial of its first SERIAL_ARRAY_ITEM.
    // Sorting keeps the result independent of the order in which units answered.
    std::vector<juce::String> serialArrays() const
    {
        std::vector<juce::String> serials;

        for (const auto& child : state)
            if (child.getType() == IDs::SERIAL_ARRAY)
                serials.push_back (child.getChildWithName (IDs::SERIAL_ARRAY_ITEM)[IDs::SERIAL].toString());

        std::sort (serials.begin(), serials.end());
        return serials;
    }
};

TEST_F (DeviceFinderSearch, SingleUnitIsTakenWhateverItsSerial)
{
    Unit unit ("10.77.0.2", "VLM0000001", true);
    state.setProperty (IDs::SERIAL, "SAVED00000", nullptr);

    // A lone unit is taken even though its serial differs from the saved one, and the tree keeps
    // the saved serial.
    EXPECT_EQ (search(), 1);
    EXPECT_EQ (pick.address, juce::String ("10.77.0.2"));
    EXPECT_EQ (pick.serial, juce::String ("VLM0000001"));
    expectNothingPublished ("SAVED00000");
}

TEST_F (DeviceFinderSearch, SingleUnitRefusingHttpFailsAndIsNotPublished)
{
    Unit unit ("10.77.0.2", "VLM0000001", false);
    state.setProperty (IDs::SERIAL, "SAVED00000", nullptr);

    // A lone unit that does not serve HTTP gives -2.
    EXPECT_EQ (search(), -2);
    expectNothingPublished ("SAVED00000");
}

TEST_F (DeviceFinderSearch, SingleUnitWithoutSerialIsNotTaken)
{
    Unit unit ("10.77.0.2", "", true);

    // A lone unit with an empty serial gives -1 and leaves pick.address empty.
    EXPECT_EQ (search(), -1);
    EXPECT_EQ (pick.address, juce::String());
    expectNothingPublished ({});
}

TEST_F (DeviceFinderSearch, NoUnitGivesMinusTen)
{
    // With no discovery reply at all, the search gives -10.
    EXPECT_EQ (search(), -10);
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), juce::String());
}

TEST_F (DeviceFinderSearch, SeveralUnitsWithoutSavedSerialTakeTheFirstThatAnswers)
{
    Unit silent ("10.77.0.2", "VLM0000001", false);
    Unit answering ("10.77.1.2", "VLM0000002", true);

    // With no saved serial, the unit that does not serve HTTP is passed over and the one that
    // answers is taken.
    EXPECT_EQ (search(), 1);
    EXPECT_EQ (pick.address, juce::String ("10.77.1.2"));
    EXPECT_EQ (pick.serial, juce::String ("VLM0000002"));
    expectNothingPublished ({});
}

TEST_F (DeviceFinderSearch, SeveralUnitsPickTheSavedSerial)
{
    Unit first ("10.77.0.2", "VLM0000001", true);
    Unit second ("10.77.1.2", "VLM0000002", true);
    state.setProperty (IDs::SERIAL, "VLM0000002", nullptr);

    // The saved serial chooses between units that both answer.
    EXPECT_EQ (search(), 1);
    EXPECT_EQ (pick.address, juce::String ("10.77.1.2"));
    EXPECT_EQ (pick.serial, juce::String ("VLM0000002"));
}

TEST_F (DeviceFinderSearch, SeveralUnitsWithOtherSerialsAreRecorded)
{
    Unit first ("10.77.0.2", "VLM0000001", true);
    Unit second ("10.77.1.2", "VLM0000002", true);
    state.setProperty (IDs::SERIAL, "SAVED00000", nullptr);

    // Several answering units, none with the saved serial, give 12. Each is recorded as its own
    // SERIAL_ARRAY child, and none is selected.
    EXPECT_EQ (search(), 12);
    EXPECT_EQ (serialArrays().size(), 2u);
    const std::vector<juce::String> expected { "VLM0000001", "VLM0000002" };
    EXPECT_EQ (serialArrays(), expected);
    EXPECT_EQ (state[IDs::DEVICE_IP].toString(), juce::String()) << "no unit taken";
}

TEST_F (DeviceFinderSearch, SeveralUnitsWithoutUsableSerialGiveTen)
{
    Unit first ("10.77.0.2", "VLM0000001", false);
    Unit second ("10.77.1.2", "VLM0000002", false);

    // Several units that answer discovery but serve no HTTP, with no saved serial, give 10.
    EXPECT_EQ (search(), 10);
}

TEST_F (DeviceFinderSearch, PoolStopEndsTheSearchQuickly)
{
    Unit unit ("10.77.0.2", "VLM0000001", true);
    juce::ThreadPool pool (1);
    std::atomic<int> result { 0 };
    pool.addJob ([&]
                 { result = finder.doABroadcast(); });

    // Waits until the discovery peer has seen a probe, so the job is inside the search.
    // removeAllJobs (true, 2000) then asks it to stop and waits; the search must end within 300 ms
    // and return -1.
    ASSERT_TRUE (pumpUntil ([&]
                            { return unit.discovery.probesSeen() > 0; },
                            3000));
    const Stopwatch watch;
    EXPECT_TRUE (pool.removeAllJobs (true, 2000));
    EXPECT_LT (watch.elapsedMs(), 300);
    EXPECT_EQ (result.load(), -1);
}
} // namespace
