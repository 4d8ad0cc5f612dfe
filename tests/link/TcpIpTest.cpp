/*
 * Tests the TcpIp HTTP client against a ScriptedHttpPeer on loopback, with the unit's address and
 * HTTP port taken from a link state tree. Each test sets the peer's script, calls getSite,
 * fetchPage or checkSocketConnection, and then checks the result code, the stored last response,
 * the exact request bytes the peer recorded, and how long the caller was held. Two tables add
 * cases: malformed unit addresses, which must fail before any connect, and hostile peers, which
 * must release the caller within fixed bounds. The remaining tests cover concurrent requests,
 * stopping a thread pool, and how DEVICE_IP, SLAVE_CONNECTED_IP, TCP_QUIT and HTTP_PORT in the
 * tree drive the client.
 */
#include "link/orv_tcp_ip.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/ScriptedHttpPeer.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace ORV;
using namespace ORV::test;
using Mode = ScriptedHttpPeer::Mode;

/** A client whose unit is a scripted peer on 127.0.0.1. */
class TcpIpTest : public ::testing::Test
{
protected:
    // Declared first because members initialise in declaration order: the state reads the peer's
    // port, and the client reads the state.
    ScriptedHttpPeer peer { "127.0.0.1", 0, { Mode::answerAndClose, httpAnswer ("HTTP/1.1 200 OK", "hello") } };
    juce::ValueTree state = makeLinkState (peer.port());
    // The client reads HTTP_PORT from the tree when it is built (see TcpIpPort below), so the tree
    // must already hold the peer's port.
    TcpIp client { state, "VELMORC" };
};

TEST_F (TcpIpTest, GetSiteSendsTheRequestAndKeepsTheWholeAnswer)
{
    ASSERT_TRUE (peer.isListening());

    // Longer than one read of 4096 bytes, and ended by the peer's close.
    const auto answer = httpAnswer ("HTTP/1.1 200 OK", std::string (10000, 'x') + "end");
    // Replaces the fixture's short default answer for this call only.
    peer.setScript ({ Mode::answerAndClose, answer });

    const Stopwatch watch;
    // The test expects 1 on success.
    EXPECT_EQ (client.getSite (0, "/dinfo", "127.0.0.1", false), 1);
    // If the read ended only on an idle wait, it would take the 2000 ms that the silent cases
    // below show. Finishing well under that proves the close ended it.
    EXPECT_LT (watch.elapsedMs(), 1500) << "the peer's close ends the read";
    // The last response is the whole answer, headers included, and is not cut at the first
    // 4096-byte read.
    EXPECT_EQ (client.getLastResponse(), juce::String (answer));

    ASSERT_EQ (peer.requests().size(), 1u);
    // The request is fixed byte for byte. "Connection: close" asks the peer to end the answer by
    // closing.
    EXPECT_EQ (peer.requests()[0], "GET /dinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST_F (TcpIpTest, FetchPageReturnsItsOwnAnswerAndEmptyAnswersCount)
{
    // An empty answer still counts as success (1), and its text is empty.
    peer.setScript ({ Mode::answerAndClose, "" });
    const auto empty = client.fetchPage ("/info", "127.0.0.1");
    EXPECT_EQ (empty.code, 1);
    EXPECT_TRUE (empty.text.isEmpty());

    // The bytes after the header are not ASCII. The expected text reads the same bytes as UTF-8,
    // so the client must decode the answer that way.
    peer.setScript ({ Mode::answerAndClose, "HTTP/1.1 200 OK\r\n\r\n\xc3\xa9" });
    const auto utf8 = client.fetchPage ("/info", "127.0.0.1");
    EXPECT_EQ (utf8.code, 1);
    EXPECT_EQ (utf8.text, juce::String (juce::CharPointer_UTF8 ("HTTP/1.1 200 OK\r\n\r\n\xc3\xa9")));
    // fetchPage returns its own answer and also updates the last response that getSite keeps.
    EXPECT_EQ (client.getLastResponse(), utf8.text);
}

TEST_F (TcpIpTest, EmptyPathOrHostFailsWithoutConnecting)
{
    // A first successful call stores an answer, so the test can check that the failures leave it
    // untouched.
    ASSERT_EQ (client.getSite (0, "/dinfo", "127.0.0.1", false), 1);
    const auto before = client.getLastResponse();
    const auto connections = peer.connectionCount();

    // An empty path or an empty host gives -3.
    EXPECT_EQ (client.getSite (0, "", "127.0.0.1", false), -3);
    EXPECT_EQ (client.getSite (0, "/dinfo", "", false), -3);
    // An unchanged connection count shows that neither empty argument opened a connection.
    EXPECT_EQ (peer.connectionCount(), connections);
    EXPECT_EQ (client.getLastResponse(), before);
}

TEST_F (TcpIpTest, FailuresKeepTheLastAnswer)
{
    ASSERT_EQ (client.getSite (0, "/dinfo", "127.0.0.1", false), 1);
    const auto before = client.getLastResponse();

    // Nothing listens on 127.0.0.3 at that port: refused at once.
    const Stopwatch watch;
    // A refused connection gives -6. It returns at once, because nothing listens at 127.0.0.3.
    EXPECT_EQ (client.getSite (0, "/dinfo", "127.0.0.3", false), -6);
    EXPECT_LT (watch.elapsedMs(), 1000);
    // A failure does not overwrite the stored answer.
    EXPECT_EQ (client.getLastResponse(), before);
}

//==============================================================================
/** Texts that glibc's inet_addr would have turned into some address; each must fail before any
    connection is tried. */
class BadUnitAddress : public TcpIpTest
    , public ::testing::WithParamInterface<const char*>
{
};

// Each text must be rejected by getSite and fetchPage (-6), by checkSocketConnection (-1), and
// when it arrives through DEVICE_IP or setIP.
TEST_P (BadUnitAddress, IsRefusedByEveryEntryPoint)
{
    const auto text = juce::String (GetParam());

    EXPECT_EQ (client.getSite (0, "/dinfo", text, false), -6);
    EXPECT_EQ (client.fetchPage ("/dinfo", text).code, -6);
    EXPECT_EQ (client.checkSocketConnection (text), -1);

    // Storing the text as the selected unit covers the path where checkSocketConnection gets an
    // empty address and reads the tree.
    state.setProperty (IDs::DEVICE_IP, text, nullptr);
    EXPECT_EQ (client.checkSocketConnection ({}), -1) << "the selected address is checked as well";
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String()) << "not copied as an address";

    client.setIP (text);
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String());

    // Zero connections over all five calls shows that each rejection happened before any connect.
    EXPECT_EQ (peer.connectionCount(), 0);
}

// The texts cover the wildcard and broadcast addresses, octets with leading zeros or in octal or
// hex form, short forms, a bare integer, surrounding blanks, a port suffix, a host name and an
// octet above 255.
INSTANTIATE_TEST_SUITE_P (Table,
                          BadUnitAddress,
                          ::testing::Values ("0.0.0.0",
                                             "255.255.255.255",
                                             "127.000.0.1",
                                             "0177.0.0.1",
                                             "0x7f.0.0.1",
                                             "127.1",
                                             "2130706433",
                                             " 127.0.0.1",
                                             "127.0.0.1 ",
                                             "127.0.0.1:80",
                                             "localhost",
                                             "300.1.1.1"));

//==============================================================================
struct HostileCase
{
    // Used as the test's name suffix and in failure output.
    const char* name;
    Mode mode;
    // Lower and upper bounds, in milliseconds, on how long one fetchPage call may take against
    // this peer.
    long long minMs;
    long long maxMs;
    int expectedLength; // -1: a prefix of the script's answer, not checked by length
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo (const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostilePeer : public TcpIpTest
    , public ::testing::WithParamInterface<HostileCase>
{
};

// The answer is fixed, so only the peer's behaviour and the time limits differ between cases.
TEST_P (HostilePeer, HoldsTheCallerOnlyBoundedTime)
{
    const auto& c = GetParam();
    const std::string answer = httpAnswer ("HTTP/1.1 200 OK", "SNR: \"VLM0000001\"");
    // The third value is the gap between bytes for the trickling peer (40 ms in the table).
    peer.setScript ({ c.mode, answer, 40 });

    const Stopwatch watch;
    const auto result = client.fetchPage ("/dinfo", "127.0.0.1");
    const auto took = watch.elapsedMs();

    // A call cut short by a timeout or the size cap still returns 1 with whatever arrived.
    EXPECT_EQ (result.code, 1);
    EXPECT_GE (took, c.minMs);
    EXPECT_LE (took, c.maxMs);

    if (c.expectedLength >= 0)
    {
        // Only cases with a length that can be known in advance check it exactly.
        EXPECT_EQ (result.text.getNumBytesAsUTF8(), static_cast<size_t> (c.expectedLength));
    }

    // The 32 KiB cap holds in every case.
    EXPECT_LE (result.text.getNumBytesAsUTF8(), 32u * 1024u);
    // A trickling or flooding peer may send the answer more than once. So the first 100 characters
    // (fewer if the text is shorter) are compared with the start of three copies.
    EXPECT_TRUE (juce::String (answer + answer + answer).startsWith (result.text.substring (0, 100)));
}

// The silent and never-closing peers are bounded by the 2000 ms idle wait, the trickling peer by
// the 3000 ms total, and the flooding peer by size alone, so it must finish quickly.
INSTANTIATE_TEST_SUITE_P (
    Table,
    HostilePeer,
    ::testing::Values (
        // Accepts and never answers: the read waits 2000 ms for the first byte.
        HostileCase { "silent", Mode::acceptSilently, 1900, 3000, 0 },
        // Answers and never closes: 2000 ms after the last byte.
        HostileCase { "neverCloses", Mode::answerAndStayOpen, 1900, 3000, static_cast<int> (httpAnswer ("HTTP/1.1 200 OK", "SNR: \"VLM0000001\"").size()) },
        // One byte every 40 ms for ever: the whole answer may take 3000 ms, no more.
        HostileCase { "trickles", Mode::trickle, 2900, 4000, -1 },
        // Sends without end: cut at 32 KiB.
        HostileCase { "floods", Mode::flood, 0, 1500, 32 * 1024 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

// No fixture here: port 80 and no peer, because the addresses used are never reached.
TEST (TcpIpUnreachable, ConnectAndProbeGiveUpInTime)
{
    // 10.77.0.99 is on the test subnet but nobody owns it: the handshake never completes.
    auto state = makeLinkState (80);
    TcpIp client (state, "VELMORC");

    const Stopwatch connectWatch;
    EXPECT_EQ (client.getSite (0, "/dinfo", "10.77.0.99", false), -6);
    // The connect attempt must give up about 2000 ms in (1900 to 3000).
    EXPECT_GE (connectWatch.elapsedMs(), 1900);
    EXPECT_LE (connectWatch.elapsedMs(), 3000);

    // Another unowned address, so the first attempt's failed address resolution plays no part.
    const Stopwatch probeWatch;
    EXPECT_EQ (client.checkSocketConnection ("10.77.1.99"), -1);
    // The probe has a shorter limit than the connect, about 1000 ms (900 to 2000).
    EXPECT_GE (probeWatch.elapsedMs(), 900);
    EXPECT_LE (probeWatch.elapsedMs(), 2000);
}

//==============================================================================
TEST_F (TcpIpTest, ProbeReachesListeningPortAndRefusedPortFailsFast)
{
    // A probe of a listening port returns 1. waitForConnections confirms that the peer really saw
    // it.
    EXPECT_EQ (client.checkSocketConnection ("127.0.0.1"), 1);
    EXPECT_TRUE (peer.waitForConnections (1, 2000));

    const Stopwatch watch;
    EXPECT_EQ (client.checkSocketConnection ("127.0.0.4"), -1);
    EXPECT_LT (watch.elapsedMs(), 500);
}

TEST_F (TcpIpTest, ProbeWithEmptyAddressUsesTheSelectedUnitFromAnyThread)
{
    // With no DEVICE_IP in the tree, an empty address has nothing to probe and gives -1.
    EXPECT_EQ (client.checkSocketConnection ({}), -1) << "no unit selected";

    state.setProperty (IDs::DEVICE_IP, "127.0.0.1", nullptr);
    EXPECT_EQ (client.getSelectedAddress(), juce::String ("127.0.0.1"));
    // runOnWorker makes the call from a thread other than the message thread, so the selected
    // address must be readable from there.
    EXPECT_EQ (runOnWorker ([this]
                            { return client.checkSocketConnection ({}); }),
               1);

    // A preset load replaces the whole tree; the client follows the new one.
    auto replacement = makeLinkState (peer.port());
    replacement.setProperty (IDs::DEVICE_IP, "127.0.0.5", nullptr);
    // Assigning to the same ValueTree object the client was given makes that object refer to the
    // replacement. The next checks show the client reads the new tree's DEVICE_IP.
    state = replacement;
    EXPECT_EQ (client.getSelectedAddress(), juce::String ("127.0.0.5"));
    EXPECT_EQ (runOnWorker ([this]
                            { return client.checkSocketConnection ({}); }),
               -1);
}

TEST_F (TcpIpTest, ConcurrentRequestsEachGetTheirOwnAnswer)
{
    // The second peer reuses the first peer's port, because the client uses one HTTP port for
    // every host.
    ScriptedHttpPeer second ("127.0.0.2", peer.port(), { Mode::answerAndClose, httpAnswer ("HTTP/1.1 200 OK", "second") });
    ASSERT_TRUE (second.isListening());
    const auto firstAnswer = juce::String (httpAnswer ("HTTP/1.1 200 OK", "hello"));
    const auto secondAnswer = juce::String (httpAnswer ("HTTP/1.1 200 OK", "second"));

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;

    // Eight threads alternate between the two hosts, five requests each. Any answer that fails, or
    // that carries the other host's text, counts as a mismatch.
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back ([&, t]
                              {
                                  const auto host = juce::String (t % 2 == 0 ? "127.0.0.1" : "127.0.0.2");
                                  const auto& expected = t % 2 == 0 ? firstAnswer : secondAnswer;

                                  for (int i = 0; i < 5; ++i)
                                  {
                                      const auto answer = client.fetchPage ("/dinfo", host);

                                      if (answer.code != 1 || answer.text != expected)
                                          ++mismatches;
                                  } });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (mismatches.load(), 0);
    const auto last = client.getLastResponse();
    // Whichever request finished last, the stored response must be one complete answer, never a
    // mix of both.
    EXPECT_TRUE (last == firstAnswer || last == secondAnswer);
}

TEST_F (TcpIpTest, PoolJobIsReleasedSoonAfterTheStopRequest)
{
    // A silent peer keeps fetchPage waiting in its read. The second job connects to an address
    // that never answers, so it waits in connect.
    peer.setScript ({ Mode::acceptSilently, {} });
    juce::ThreadPool pool (2);
    std::atomic<int> started { 0 };
    std::atomic<int> finished { 0 };

    pool.addJob ([&]
                 { ++started; client.fetchPage ("/dinfo", "127.0.0.1"); ++finished; });
    pool.addJob ([&]
                 { ++started; client.checkSocketConnection ("10.77.0.99"); ++finished; });
    // Waits until the peer has accepted, so the first job is surely inside its read and not still
    // connecting.
    ASSERT_TRUE (peer.waitForConnections (1, 2000));
    ASSERT_TRUE (pumpUntil ([&]
                            { return started.load() == 2; },
                            2000));

    const Stopwatch watch;
    // The blocked calls have their own 2000 ms and 1000 ms limits. The test expects both to return
    // within 500 ms once the pool asks its jobs to stop.
    EXPECT_TRUE (pool.removeAllJobs (true, 1500));
    EXPECT_LT (watch.elapsedMs(), 500);
    EXPECT_EQ (finished.load(), 2);
}

//==============================================================================
TEST_F (TcpIpTest, SelectedAddressIsCopiedIntoSlaveConnectedIp)
{
    // Setting the root's DEVICE_IP copies it to SLAVE_CONNECTED_IP at once.
    state.setProperty (IDs::DEVICE_IP, "10.77.0.2", nullptr);
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String ("10.77.0.2"));

    // A DEVICE_IP change on a child node copies the root's DEVICE_IP.
    juce::ValueTree list (IDs::DEVICE_IP_LIST);
    state.appendChild (list, nullptr);
    // A different value here makes any copy from the child's change visible.
    state.setProperty (IDs::SLAVE_CONNECTED_IP, "something else", nullptr);
    list.setProperty (IDs::DEVICE_IP, "10.77.1.2", nullptr);
    // The value copied is the root's DEVICE_IP, not the child's, even though the child's change
    // triggered it.
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String ("10.77.0.2"));

    // An empty DEVICE_IP also clears SLAVE_CONNECTED_IP.
    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String());

    EXPECT_FALSE (state.hasProperty (IDs::TCP_EXIT));
    // Setting TCP_QUIT is expected to set TCP_EXIT to true.
    state.setProperty (IDs::TCP_QUIT, 1, nullptr);
    EXPECT_TRUE (static_cast<bool> (state[IDs::TCP_EXIT]));
}

TEST_F (TcpIpTest, SetIpWritesAtOnceOnTheMessageThreadAndPostsFromWorkers)
{
    // On the message thread, setIP writes to the tree before it returns.
    client.setIP ("10.77.0.2");
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String ("10.77.0.2"));

    // An empty address keeps the property, but with an empty value.
    client.setIP ({});
    EXPECT_TRUE (state.hasProperty (IDs::SLAVE_CONNECTED_IP));
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String());

    // From another thread the write is only posted, so the tree stays unchanged until the message
    // loop runs.
    std::thread ([this]
                 { client.setIP ("10.77.1.2"); })
        .join();
    EXPECT_EQ (state[IDs::SLAVE_CONNECTED_IP].toString(), juce::String()) << "applied on the message thread only";
    EXPECT_TRUE (pumpUntil ([this]
                            { return state[IDs::SLAVE_CONNECTED_IP].toString() == "10.77.1.2"; },
                            2000));
}

TEST (TcpIpPort, ReadsTheHttpPortOnceAtConstruction)
{
    auto state = makeLinkState (8080);
    TcpIp client (state, "VELMORC");
    // A change after construction is not seen: the port stays 8080.
    state.setProperty (IDs::HTTP_PORT, 9090, nullptr);
    EXPECT_EQ (client.getHttpPort(), 8080);

    juce::ValueTree bare ("VELMORC");
    // A tree without HTTP_PORT gives the default port 80.
    TcpIp defaultClient (bare, "VELMORC");
    EXPECT_EQ (defaultClient.getHttpPort(), 80);
}
} // namespace
