// Results that come back to the message thread after what they were about has changed: a
// stream-loss probe from before a commit, a reconnect job kicked before a selection, and a typed
// address whose serial is answered after such a job ended. Simulated units on the test
// namespace's subnets.

#include "link/PosixSocket.h"
#include "tests/link/ConnectionFixture.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/AddressOutage.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

class StaleResults : public ConnectionFixture
{
protected:
    /** [message] One instance bound to the unit at 10.77.0.2, held from a restored session, with
        the scheduler frozen and no sweep due. */
    PluginProcessor& instanceOnTheUnit()
    {
        auto& p = addInstance ("VLM0000001", "10.77.0.2");
        freezeScheduler (p);
        openEditor (p);
        EXPECT_TRUE (waitUntilSettledOn (p, "10.77.0.2"));
        p.lastSweepMs = schedulerNow.load() + 3600 * 1000;
        return p;
    }
};

// The unit is switched off: the stream is lost and the probes wait for it. Their result, "not
// reachable", is still on its way to the message thread when the unit is back and committed
// again at the same address. The commit makes that result stale: the working unit is not let go.
TEST_F (StaleResults, ProbeResultFromBeforeACommitOfTheSameAddressIsDropped)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    auto& p = instanceOnTheUnit();
    ASSERT_FALSE (HasFailure());

    {
        unit.stop();
        const AddressOutage outage ("10.77.0.2");
        ASSERT_TRUE (outage.isActive()) << outage.failure();

        ASSERT_TRUE (pumpUntil ([&]
                                { return ! streaming (p); },
                                3000 + withinMs));

        // The probes run out with the message loop held: their result waits in its queue.
        ASSERT_TRUE (waitForIdlePoolOffTheMessageLoop (p));
    }

    unit.setFault (sim::Fault::stopStream);
    ASSERT_TRUE (unit.start()) << unit.lastError();

    RootHistory history (p.apvts.state, { IDs::CONNECTION, IDs::DEVICE_FINDER_SEARCHING });
    p.commitDeviceConnection ("10.77.0.2", "VLM0000001", unit.streamPort());
    ASSERT_TRUE (static_cast<bool> (p.apvts.state[IDs::CONNECTION]));

    drainMessageQueue();
    EXPECT_FALSE (history.everHeld (IDs::CONNECTION, false)) << "a probe result from before the commit let the unit go";
    EXPECT_FALSE (history.everHeld (IDs::DEVICE_FINDER_SEARCHING, true));
    EXPECT_EQ (p.apvts.state[IDs::DEVICE_IP].toString(), "10.77.0.2");
}

// A job kicked while the instance is on VLM0000001, whose page has stopped answering, is still
// asking it when the user selects VLM0000002. The job has gone stale: none of its writes reach
// the tree, so the new selection is not emptied, and the instance ends on the unit selected.
TEST_F (StaleResults, JobKickedBeforeASelectionWritesNothing)
{
    auto& old = addUnit ("10.77.0.2", "VLM0000001", false);
    addUnit ("10.77.1.2", "VLM0000002", false);
    auto& p = instanceOnTheUnit();
    ASSERT_FALSE (HasFailure());

    old.setFault (sim::Fault::hangHttp);
    old.clearRequests();
    p.kickReconnect();
    ASSERT_TRUE (p.reconnectInFlight.load());

    // The job has asked the held unit and is now checking the unit at DEVICE_IP: both wait.
    ASSERT_TRUE (pumpUntil ([&]
                            { return httpRequestsFor (old, "/dinfo") >= 2; },
                            connectWithinMs));

    RootHistory history (p.apvts.state, { IDs::DEVICE_IP });
    p.setIPAddress ("10.77.1.2");
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.apvts.state[IDs::DEVICE_IP].toString() == "10.77.1.2"; },
                            withinMs));

    ASSERT_TRUE (waitForConnection (p, "10.77.1.2"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                            connectWithinMs));
    drainMessageQueue();

    EXPECT_FALSE (history.everHeld (IDs::DEVICE_IP, "")) << "the stale job emptied the address selected after its kick";
    EXPECT_TRUE (connectedTo (p, "10.77.1.2"));

    const std::lock_guard<std::mutex> lock (p.heldLock);
    EXPECT_EQ (p.heldSerial, "VLM0000002");
}

// The instance has lost its unit (not connected, searching, the address kept) and the user types
// that same address. A job kicked before ends while the unit's serial is still being asked for,
// and its outcome is dropped. When the serial comes back the selection is made, and it kicks a
// job of its own even though DEVICE_IP does not change: the instance connects without waiting for
// the scheduler.
TEST_F (StaleResults, TypedAddressEqualToTheCurrentOneGetsItsJob)
{
    addUnit ("10.77.0.2", "VLM0000001", false); // not listed: its serial is asked for
    auto& p = instanceOnTheUnit();
    ASSERT_FALSE (HasFailure());
    p.lastKickMs = schedulerNow.load(); // only the test kicks

    auto& state = p.apvts.state;
    state.setProperty (IDs::CONNECTION, false, nullptr);
    state.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);

    // The pool's threads are taken and one more job waits before the serial query, so the query
    // runs only once the test lets it: the job's end reaches the message thread first. Each
    // blocker holds the gate it reads, however late it reads it; should the test end before it
    // opens, the processor's end stops them.
    const auto gate = std::make_shared<std::atomic<bool>> (false);

    const auto blocker = [gate]
    {
        while (! gate->load() && ! detail::currentWorkShouldStop())
            juce::Thread::sleep (5);
    };

    {
        HeldJob job (p);
        ASSERT_TRUE (job.started());

        for (int i = 0; i < 3; ++i)
            p.connectionPool.addJob (blocker);

        p.setIPAddress ("10.77.0.2");
        ASSERT_NE (p.pendingSelection, 0) << "the typed address was not asked for its serial";
    }

    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.reconnectInFlight.load(); },
                            connectWithinMs));
    drainMessageQueue();
    ASSERT_FALSE (static_cast<bool> (state[IDs::CONNECTION])) << "the job's outcome was taken while the serial was asked for";
    ASSERT_NE (p.pendingSelection, 0);
    gate->store (true);

    ASSERT_TRUE (pumpUntil ([&]
                            { return p.pendingSelection == 0; },
                            connectWithinMs));
    EXPECT_TRUE (waitForConnection (p, "10.77.0.2", withinMs)) << "the selection of the same address kicked no job";
}
} // namespace
