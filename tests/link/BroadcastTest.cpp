/*
 * Tests the unit search of Broadcast against scripted peers on the test namespace's interfaces.
 * Each test builds a link state tree and runs broadcastToAllInterfaces on a worker thread while
 * this thread's message loop stays idle. It then runs the posted messages, so that what the search
 * published lands in the tree. PropertyHistory records the values BROADCAST takes along the way,
 * and listedUnits reads the DEVICE_IP_LIST child that construction appended. The cases cover the
 * time taken with no reply, duplicate and foreign replies, floods, the two kinds of stop,
 * destruction with a snapshot still queued, and a state tree replaced between searches.
 */
#include "link/orv_broadcast.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/ScriptedDiscoveryPeer.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

// These tests run in the test namespace, whose non-loopback interfaces are orvt0 .. orvt3 on
// 10.77.0.0/24 and 10.77.1.0/24: a search sends four probes, two to each broadcast address.

namespace
{
using namespace ORV;
using namespace ORV::test;
using Peer = ScriptedDiscoveryPeer;

/** Records the values a root property takes, in order. */
class PropertyHistory : private juce::ValueTree::Listener
{
public:
    // Holds a reference to the caller's tree, so the tree must outlive the history. Only changes
    // made after construction are recorded.
    PropertyHistory (juce::ValueTree& treeToWatch, juce::Identifier propertyToRecord)
        : tree (treeToWatch)
        , property (propertyToRecord)
    {
        tree.addListener (this);
    }

    // Unregisters so that a tree outliving the history never calls into a destroyed listener.
    ~PropertyHistory() override { tree.removeListener (this); }

    std::vector<juce::var> values;

private:
    // Comparing changed with tree keeps only changes on the watched root; a child setting a
    // property of the same name is ignored. The value is read after the change, so each change
    // adds one entry.
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& id) override
    {
        if (changed == tree && id == property)
            values.push_back (tree[property]);
    }

    juce::ValueTree& tree;
    juce::Identifier property;
};

/** [message] Runs every message posted before this call. */
void drainMessages()
{
    // Shared ownership keeps the flag alive for the callback even if pumpUntil gives up and this
    // function returns before the message runs.
    auto done = std::make_shared<std::atomic<bool>> (false);
    // Messages run in posting order, so once this one has run, every message posted earlier has
    // run too.
    juce::MessageManager::callAsync ([done]
                                     { done->store (true); });
    // A timeout records a failure and returns from this helper only; the calling test keeps
    // running.
    ASSERT_TRUE (pumpUntil ([done]
                            { return done->load(); },
                            5000));
}

class BroadcastTest : public ::testing::Test
{
protected:
    juce::ValueTree state = makeLinkState (80);
    // Declared after state, so it is built on an existing tree and appends its empty device list
    // there.
    std::unique_ptr<Broadcast> broadcast = std::make_unique<Broadcast> (state, "VELMORC");

    /** Runs a search on a worker without running the message loop meanwhile, then applies
        what it posted. */
    int searchAndSettle()
    {
        int result = 0;
        // The search runs on its own thread so that nothing posted during it is applied until
        // drainMessages; join makes the write to result visible before it is read.
        std::thread ([&]
                     { result = broadcast->broadcastToAllInterfaces(); })
            .join();
        drainMessages();
        return result;
    }

    // Gives an invalid tree when the state has no list child, which the replaced-tree test relies
    // on.
    juce::ValueTree list() const { return state.getChildWithName (IDs::DEVICE_IP_LIST); }

    // Keeps the list's order, so tests can check the order of the replies as well as the content.
    std::vector<std::pair<juce::String, juce::String>> listedUnits() const
    {
        std::vector<std::pair<juce::String, juce::String>> units;

        for (const auto& child : list())
            units.emplace_back (child[IDs::DEVICE_IP].toString(), child[IDs::SERIAL].toString());

        return units;
    }

    // An entry no peer answers for: a search that finds no unit must leave it in place.
    void putStaleEntryIntoList()
    {
        juce::ValueTree stale (IDs::DEVICE_IP);
        stale.setProperty (IDs::DEVICE_IP, "10.77.9.9", nullptr);
        stale.setProperty (IDs::SERIAL, "STALE00000", nullptr);
        list().appendChild (stale, nullptr);
    }
};

TEST_F (BroadcastTest, ConstructionAppendsAnEmptyDeviceList)
{
    ASSERT_TRUE (list().isValid());
    EXPECT_EQ (list().getNumChildren(), 0);
    // The list is appended, so it is the last child of the root.
    EXPECT_EQ (state.indexOf (list()), state.getNumChildren() - 1);
    EXPECT_EQ (broadcast->getDeviceCount(), 0);
}

TEST_F (BroadcastTest, NoUnitCostsAboutOneSecondPerInterfaceAndChangesNoResult)
{
    state.setProperty (IDs::CONNECTION, false, nullptr);
    putStaleEntryIntoList();
    PropertyHistory broadcasting (state, IDs::BROADCAST);

    const Stopwatch watch;
    // The four probes each wait firstReplyMs in turn, so the search takes about four times that,
    // with 100 ms slack below and 2000 ms above.
    EXPECT_EQ (searchAndSettle(), 1);
    EXPECT_GE (watch.elapsedMs(), 4 * Broadcast::firstReplyMs - 100);
    EXPECT_LE (watch.elapsedMs(), 4 * Broadcast::firstReplyMs + 2000);

    ASSERT_FALSE (broadcasting.values.empty());
    // The first recorded value shows the search raised BROADCAST before clearing it at the end.
    EXPECT_TRUE (static_cast<bool> (broadcasting.values.front()));
    EXPECT_FALSE (static_cast<bool> (state[IDs::BROADCAST]));
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_COUNT]), 0);
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_EQ (listedUnits().size(), 1u) << "a search without any reply leaves the list alone";
}

// The units found are listed and nothing else about them is published: the reconnect job decides
// on a unit, and its commit writes it.
TEST_F (BroadcastTest, OneUnitReplyingRepeatedlyThroughTwoInterfacesIsListedOnce)
{
    const auto reply = Peer::unitReply ("VLM0000001");
    // The peer's script holds the same reply twice, so the unit is heard repeatedly and must still
    // be listed once.
    Peer unit ("10.77.0.2", { { reply, reply } });
    ASSERT_TRUE (unit.isReady());
    state.setProperty (IDs::CONNECTION, false, nullptr);

    const Stopwatch watch;
    EXPECT_EQ (searchAndSettle(), 1);
    EXPECT_LE (watch.elapsedMs(), 6000);
    EXPECT_GE (unit.probesSeen(), 2) << "both interfaces on the unit's subnet sent a probe";

    const auto results = broadcast->getResults();
    EXPECT_EQ (results.addresses, juce::StringArray ("10.77.0.2"));
    EXPECT_EQ (results.serials, juce::StringArray ("VLM0000001"));

    // The search only lists units; SERIAL stays unset until the reconnect job commits one.
    EXPECT_FALSE (state.hasProperty (IDs::SERIAL));
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_COUNT]), 1);
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_FALSE (static_cast<bool> (state[IDs::BROADCAST]));

    const std::vector<std::pair<juce::String, juce::String>> expected { { "10.77.0.2", "VLM0000001" } };
    EXPECT_EQ (listedUnits(), expected);
}

TEST_F (BroadcastTest, TwoUnitsAreBothListedAndALaterSearchListsOnlyWhatItFound)
{
    auto first = std::make_unique<Peer> ("10.77.0.2", Peer::Script { { Peer::unitReply ("VLM0000001") } });
    auto second = std::make_unique<Peer> ("10.77.1.2", Peer::Script { { Peer::unitReply ("VLM0000002") } });

    EXPECT_EQ (searchAndSettle(), 1);
    auto results = broadcast->getResults();
    ASSERT_EQ (results.addresses.size(), 2);

    std::vector<std::pair<juce::String, juce::String>> found;
    for (int i = 0; i < results.addresses.size(); ++i)
        found.emplace_back (results.addresses[i], results.serials[i]);

    // The reply order can vary between runs, so a sorted copy is compared with the fixed expected
    // pairs.
    EXPECT_EQ (listedUnits(), found) << "the list follows the order of the replies";
    std::sort (found.begin(), found.end());
    const std::vector<std::pair<juce::String, juce::String>> expected { { "10.77.0.2", "VLM0000001" }, { "10.77.1.2", "VLM0000002" } };
    EXPECT_EQ (found, expected);

    // Destroying the peer takes the second unit off the network; the next search replaces the list
    // with only what it found.
    second.reset();
    EXPECT_EQ (searchAndSettle(), 1);
    results = broadcast->getResults();
    EXPECT_EQ (results.addresses, juce::StringArray ("10.77.0.2"));
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_COUNT]), 1);
    EXPECT_EQ (listedUnits().size(), 1u);
}

// Another device answering on the discovery port is no unit: it neither marks the instance as
// connected (which would stop the reconnect attempts) nor changes the list.
TEST_F (BroadcastTest, ForeignReplyNeitherConnectsNorListsAUnit)
{
    // Neither reply counts as a unit: the device text differs in the first, and the prefix differs
    // in the second.
    Peer other ("10.77.0.2", { { Peer::unitReply ("OTHER00001", "OTHERDEV"), "VELMORCX SNR: \"OTHER00002\"" } });
    state.setProperty (IDs::CONNECTION, false, nullptr);
    putStaleEntryIntoList();

    EXPECT_EQ (searchAndSettle(), 1);
    EXPECT_GE (other.probesSeen(), 1);
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_EQ (broadcast->getDeviceCount(), 0);
    EXPECT_FALSE (state.hasProperty (IDs::SERIAL));
    EXPECT_EQ (listedUnits().size(), 1u) << "a search that found no unit leaves the list alone";
}

TEST_F (BroadcastTest, FloodOfRepliesIsBoundedInTimeAndCount)
{
    Peer flooder ("10.77.0.2", { {}, 6000 });

    const Stopwatch watch;
    EXPECT_EQ (searchAndSettle(), 1);
    // Each of the four jobs is capped at maxJobMs however many replies arrive, plus 1500 ms slack.
    EXPECT_LE (watch.elapsedMs(), 4 * Broadcast::maxJobMs + 1500);

    // The reply count is capped, so both the count and the list stop at maxUnits.
    EXPECT_EQ (broadcast->getDeviceCount(), Broadcast::maxUnits);
    EXPECT_EQ (static_cast<int> (listedUnits().size()), Broadcast::maxUnits);
}

TEST_F (BroadcastTest, StopSearchReleasesTheCallerWhileJobsFinish)
{
    Peer unit ("10.77.0.2", { { Peer::unitReply ("VLM0000001") } });
    std::atomic<bool> returned { false };
    std::atomic<long long> returnedAfterStopMs { -1 };
    std::atomic<int> result { 0 };

    std::thread caller ([&]
                        {
                            result = broadcast->broadcastToAllInterfaces();
                            returned = true; });

    ASSERT_TRUE (pumpUntil ([&]
                            { return unit.probesSeen() > 0; },
                            3000));
    const Stopwatch watch;
    // Stopping from this thread while the caller is blocked inside the search.
    broadcast->stopSearch();
    caller.join();
    // The caller is released within 200 ms and still sees 1, even though the jobs have not
    // finished.
    EXPECT_LE (watch.elapsedMs(), 200);
    EXPECT_EQ (result.load(), 1);

    // The jobs still run to their end and publish.
    EXPECT_TRUE (pumpUntil ([&]
                            { return state.hasProperty (IDs::BROADCAST) && ! static_cast<bool> (state[IDs::BROADCAST]) && list().getNumChildren() == 1; },
                            8000));
}

TEST_F (BroadcastTest, RequestStopEndsJobsAtOnceAndRefusesLaterSearches)
{
    Peer unit ("10.77.0.2", { {} }); // hears probes, never answers
    std::thread caller ([&]
                        { broadcast->broadcastToAllInterfaces(); });
    ASSERT_TRUE (pumpUntil ([&]
                            { return unit.probesSeen() > 0; },
                            3000));

    // Unlike stopSearch, this ends the jobs themselves and marks the Broadcast as refusing further
    // searches.
    broadcast->requestStop();
    caller.join();

    const auto probes = unit.probesSeen();
    int later = 0;
    std::thread ([&]
                 { later = broadcast->broadcastToAllInterfaces(); })
        .join();
    // A refused search returns -1 without sending a probe.
    EXPECT_EQ (later, -1);

    // The jobs were waiting for replies; destruction must not wait out their full time.
    const Stopwatch watch;
    broadcast.reset();
    EXPECT_LE (watch.elapsedMs(), 300);
    EXPECT_EQ (unit.probesSeen(), probes) << "no probe after the stop request";
}

TEST_F (BroadcastTest, SnapshotQueuedAtDestructionChangesNothing)
{
    Peer unit ("10.77.0.2", { { Peer::unitReply ("VLM0000001") } });

    int result = 0;
    std::thread ([&]
                 { result = broadcast->broadcastToAllInterfaces(); })
        .join();
    EXPECT_EQ (result, 1);

    // Reset before draining, so the snapshot the search queued runs after its Broadcast is gone.
    broadcast.reset();
    drainMessages();

    EXPECT_EQ (list().getNumChildren(), 0) << "the snapshot holds only a weak reference";
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_COUNT]), 1) << "property changes hold the tree and still apply";
    EXPECT_FALSE (static_cast<bool> (state[IDs::BROADCAST]));
}

TEST_F (BroadcastTest, SnapshotFillsTheListOfTheLiveTreeAfterItWasReplaced)
{
    Peer unit ("10.77.0.2", { { Peer::unitReply ("VLM0000001") } });
    const auto originalList = list();

    // A preset load: the new tree carries a copy of the live list.
    auto replacement = makeLinkState (80);
    // The copy is a different list object: the later check that originalList stays empty shows the
    // snapshot finds the list in the live tree rather than the one it started from.
    replacement.appendChild (originalList.createCopy(), nullptr);
    state = replacement;
    ASSERT_NE (list(), originalList);

    EXPECT_EQ (searchAndSettle(), 1);
    const std::vector<std::pair<juce::String, juce::String>> expected { { "10.77.0.2", "VLM0000001" } };
    EXPECT_EQ (listedUnits(), expected);
    EXPECT_EQ (originalList.getNumChildren(), 0);

    // A tree without a list gets one.
    state = makeLinkState (80);
    ASSERT_FALSE (list().isValid());
    EXPECT_EQ (searchAndSettle(), 1);
    EXPECT_EQ (listedUnits(), expected);
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_COUNT]), 1) << "the count goes to the new tree";
}

TEST_F (BroadcastTest, TcpQuitRaisesBroadcastDown)
{
    EXPECT_FALSE (state.hasProperty (IDs::BROADCAST_DOWN));
    state.setProperty (IDs::TCP_QUIT, true, nullptr);
    // Set within setProperty itself, with no message pump in between.
    EXPECT_TRUE (static_cast<bool> (state[IDs::BROADCAST_DOWN]));
}
} // namespace
