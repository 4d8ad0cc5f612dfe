// Another unit at the address the held unit was last seen at: after a power cut the network may
// hand the studio's units their addresses anew, so VLM0000002 comes up where VLM0000001 was. A unit
// is known by its serial; its address only says where it was seen last. Simulated units on the
// test namespace's subnets.

#include "link/UdpStreamHub.h"
#include "tests/link/ConnectionFixture.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

/** Counts the datagrams that reach a port of the stream hub from one address and show a text,
    beside the receivers of the instances that listen on that port. */
class StreamTap : private UdpStreamHub::Listener
{
public:
    /** [message] Joins the port at once. */
    StreamTap (int portToTap, juce::String senderToCount, juce::String textToCount)
        : port (portToTap)
        , sender (std::move (senderToCount))
        , text (std::move (textToCount))
    {
        hub->addListener (port, this);
    }

    /** [message] Leaves the port; nothing is counted afterwards. */
    ~StreamTap() override { hub->removeListener (port, this); }

    /** [any] How many such datagrams arrived so far. */
    int count() const { return counted.load(); }

private:
    void hubPacketReceived (const juce::String& senderIP, const juce::String& payload) override
    {
        if (senderIP == sender && payload.contains (text))
            ++counted;
    }

    void hubTick() override {}

    juce::SharedResourcePointer<UdpStreamHub> hub;
    const int port;
    const juce::String sender, text;
    std::atomic<int> counted { 0 };

    JUCE_DECLARE_NON_COPYABLE (StreamTap)
};

/** When VLM0000002 takes the address. */
enum class Arrival
{
    afterTheLetGo, // the instances have let VLM0000001 go (its stream and pages were gone)
    atOnce // as VLM0000001 goes: the probe after the stream's loss finds something answering there
};

/** Milliseconds of std::chrono::steady_clock, the time base of the units' request records. */
int64_t steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TakeoverCase
{
    const char* name;
    Arrival arrival;
    int instances; // all of them hold VLM0000001, each with its editor open
};

void PrintTo (const TakeoverCase& c, std::ostream* out) { *out << c.name; }

class AddressTakenOver : public ConnectionFixture
    , public ::testing::WithParamInterface<TakeoverCase>
{
protected:
    /** [any] The targets of the "/knob?" requests the unit logged after the time (steadyNowMs),
        oldest first. */
    static std::vector<std::string> knobRequestsTo (const sim::SimulatedUnit& unit, int64_t afterMs)
    {
        std::vector<std::string> targets;

        for (const auto& r : unit.requests())
            if (r.kind == "http" && r.target.rfind ("/knob?", 0) == 0 && r.steadyMs > afterMs)
                targets.push_back (r.target);

        return targets;
    }

    /** [any] The targets as one text, each after a blank. */
    static std::string listed (const std::vector<std::string>& targets)
    {
        std::string text;

        for (const auto& t : targets)
            text += " " + t;

        return text;
    }

    /** [message] No instance has a reconnect job queued or running. */
    bool allIdle() const
    {
        return std::all_of (processors.begin(), processors.end(), [] (PluginProcessor* p)
                            { return ! p->reconnectInFlight.load() && p->connectionPool.getNumJobs() == 0; });
    }

    std::vector<PluginProcessor*> processors;
};

// The instances hold VLM0000001 at 10.77.0.2 and owe it a value its pages refused. It leaves, and
// VLM0000002 comes up at the same address, streaming to the port the instances listen on. Once an
// instance has let VLM0000001 go, nothing of it goes to VLM0000002 (neither the owed value nor a
// new host change), nothing of VLM0000002's stream reaches its plate, and the user is asked about
// VLM0000002 as about any other unit; the instances still hold VLM0000001. (Until an instance has
// noticed that its unit left, what it sends goes to the address: with VLM0000002 there at once,
// the retries of that time reach it.)
TEST_P (AddressTakenOver, OtherUnitAtTheAddressIsNotTheHeldUnit)
{
    const auto& c = GetParam();
    auto& held = addUnit ("10.77.0.2", "VLM0000001");

    for (int i = 0; i < c.instances; ++i)
        processors.push_back (&addInstance ("VLM0000001", "10.77.0.2"));

    for (auto* p : processors)
    {
        freezeScheduler (*p);
        openEditor (*p);
    }

    for (auto* p : processors)
    {
        ASSERT_TRUE (waitUntilSettledOn (*p, "10.77.0.2"));
        p->lastSweepMs = schedulerNow.load() + 3600 * 1000;
        ASSERT_EQ (static_cast<int> (p->apvts.state[IDs::DEVICE_PORT]), held.streamPort());
        ASSERT_NE (real (*p, 6), 66.0f);
    }

    auto& p = *processors.front();
    ASSERT_NE (real (p, 4), 44.0f);

    // A change the held unit's pages refuse: the knob sender owes it to that unit.
    held.setFault (sim::Fault::refuseHttp);
    setReal (p, 3, 140.0f);
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.knobBatchProcessor.isOwed ("3", "10.77.0.2"); },
                            withinMs))
        << "the refused change never became owed to VLM0000001";

    // When the first instance let VLM0000001 go: from then on it sends nothing to the address.
    std::atomic<int64_t> letGoMs { -1 };
    RootHistory history (p.apvts.state, { IDs::CONNECTION });
    history.onChange = [&letGoMs] (const juce::Identifier&, const juce::var& value)
    {
        if (! static_cast<bool> (value) && letGoMs.load() < 0)
            letGoMs.store (steadyNowMs());
    };

    held.stop();

    if (c.arrival == Arrival::afterTheLetGo)
    {
        // Its stream and its pages are gone: each instance lets it go and searches.
        for (auto* instance : processors)
            ASSERT_TRUE (pumpUntil ([&]
                                    {
                                        const auto& state = instance->apvts.state;
                                        return ! static_cast<bool> (state[IDs::CONNECTION]) && static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]) && allIdle(); },
                                    3000 + connectWithinMs))
                << "the unit that left was never let go";
    }

    // Same model, same stream port: once a job has read its "/info", VLM0000002 streams to the
    // port the instances listen on.
    auto& other = addUnit ("10.77.0.2", "VLM0000002", true, true);
    other.setStreamPort (held.streamPort());

    // A searching instance kicks a job each time the scheduler's time moves on; one that still
    // counts as connected kicks its own after the stream's loss.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                if (! allIdle())
                                    return false;

                                if (httpRequestsFor (other, "/info") >= c.instances)
                                    return true;

                                if (std::all_of (processors.begin(), processors.end(), [this] (PluginProcessor* instance)
                                                 { return instance->lastKickMs.load() == schedulerNow.load(); }))
                                    schedulerNow += 5000;

                                return false; },
                            3000 + 2 * connectWithinMs))
        << "no job of the instances read VLM0000002's stream port";

    // Counted at the hub, whatever the receivers make of the datagrams: the check on the plates
    // below can fail only once the datagrams have come.
    StreamTap sixtySixes (held.streamPort(), "10.77.0.2", "[66,0,0,0,0]");
    other.turnKnob (6, 66.0, false);
    ASSERT_TRUE (pumpUntil ([&]
                            { return sixtySixes.count() >= 10; },
                            withinMs))
        << "VLM0000002's stream does not reach the port the instances listen on";
    ASSERT_TRUE (drainMessageQueue());

    for (size_t i = 0; i < processors.size(); ++i)
        EXPECT_NE (real (*processors[i], 6), 66.0f) << "instance " << i << ": the plate follows VLM0000002's knobs";

    for (auto* instance : processors)
        ASSERT_FALSE (static_cast<bool> (instance->apvts.state[IDs::CONNECTION])) << "VLM0000001 was never let go";

    ASSERT_GE (letGoMs.load(), 0);

    // A host change now. The observation lasts several retry periods of the value owed to
    // VLM0000001, and ends early once both that and the host change have reached VLM0000002.
    setReal (p, 4, 44.0f);
    pumpUntil ([&]
               { return ! knobRequestsTo (other, letGoMs.load()).empty() && other.controls()[4] == 44.0; },
               3 * KnobBatchProcessor::owedRetryMs + 1000);

    const auto sentToOther = knobRequestsTo (other, letGoMs.load());
    EXPECT_TRUE (sentToOther.empty()) << "VLM0000002 was sent values of the instances that hold VLM0000001:" << listed (sentToOther);
    EXPECT_NE (other.controls()[4], 44.0) << "the host change reached VLM0000002";

    for (size_t i = 0; i < processors.size(); ++i)
    {
        SCOPED_TRACE ("instance " + std::to_string (i));
        auto& instance = *processors[i];
        const auto& state = instance.apvts.state;

        EXPECT_EQ (instance.promptWindows.getNumOpen(), 1) << "no \"Discard current settings?\" about VLM0000002 is open";
        EXPECT_EQ (instance.lastPromptedSerial.toStdString(), "VLM0000002") << "the question asked last was not about VLM0000002";
        EXPECT_EQ (state[IDs::SERIAL].toString().toStdString(), "VLM0000001") << "the instance names another unit than the one it holds";

        const std::lock_guard<std::mutex> lock (instance.heldLock);
        EXPECT_EQ (instance.heldSerial.toStdString(), "VLM0000001") << "the instance holds another unit";
    }

    // "Change Device" to an address where nothing answers leaves no address and starts a pull
    // phase, which applies the last stored knobs text: what VLM0000002 streamed meanwhile is none.
    p.setIPAddress ("10.77.1.1");
    ASSERT_TRUE (p.apvts.state[IDs::DEVICE_IP].toString().isEmpty());
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_NE (real (p, 6), 66.0f) << "the plate took VLM0000002's knobs after the address was emptied";
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          AddressTakenOver,
                          ::testing::Values (TakeoverCase { "afterTheLetGoOneInstance", Arrival::afterTheLetGo, 1 },
                                             TakeoverCase { "afterTheLetGoTwoInstances", Arrival::afterTheLetGo, 2 },
                                             TakeoverCase { "atOnceOneInstance", Arrival::atOnce, 1 }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
