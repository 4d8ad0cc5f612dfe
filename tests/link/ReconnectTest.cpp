// The reconnect job and the commit against simulated units: one instance finding its unit once
// an editor exists, the question before another unit's settings replace the held ones, and the
// selection of a unit by address.

#include "editor/orv_info_window.h"
#include "link/HttpGet.h"
#include "link/orv_tcp_ip.h"
#include "tests/link/ConnectionFixture.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestEnvironment.h"

#include <optional>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

// The message thread may wait for the reachability probe of a typed address, which gives up after
// TcpIp::probeTimeoutMs (a unit that takes the connection answers it within milliseconds). A wait
// for the unit's page as well would last at least until the page's idle time-out, which is twice
// as long. Halfway between the two, the bound leaves half a second either way: a loaded machine
// does not reach it with the probe, and a wait for a page that hangs always passes it.
constexpr int typedAddressWaitBoundMs = (TcpIp::probeTimeoutMs + HttpGet::Limits {}.idleMs) / 2;
static_assert (typedAddressWaitBoundMs - TcpIp::probeTimeoutMs >= 500 && HttpGet::Limits {}.idleMs - typedAddressWaitBoundMs >= 500);

bool isKnobRequest (const sim::RequestRecord& r)
{
    return r.kind == "http" && r.target.rfind ("/knob?", 0) == 0;
}

class Reconnect : public ConnectionFixture
{
};

TEST_F (Reconnect, OneInstanceFindsItsUnitOnceAnEditorExistsAndFollowsIt)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    unit.turnKnob (3, 77.0, false);
    unit.turnKnob (11, 1.0, false);

    auto& p = addInstance();
    openEditor (p);
    ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));

    const auto& state = p.apvts.state;
    EXPECT_EQ (state[IDs::SERIAL].toString(), "VLM0000001");
    EXPECT_EQ (static_cast<int> (state[IDs::DEVICE_PORT]), unit.streamPort());
    EXPECT_TRUE (state[LocalIDs::ARBITRATION_REASON].toString().isEmpty());

    // The unit's values come in and end the pull phase; nothing went back meanwhile.
    ASSERT_TRUE (pumpUntil ([&]
                            { return real (p, 3) == 77.0f && real (p, 11) == 1.0f && ! static_cast<bool> (state[IDs::PLUGIN_INIT]); },
                            withinMs));
    unit.turnKnob (5, 33.0, false);
    EXPECT_TRUE (pumpUntil ([&]
                            { return real (p, 5) == 33.0f; },
                            withinMs));

    const auto requests = unit.requests();
    EXPECT_EQ (std::count_if (requests.begin(), requests.end(), isKnobRequest), 0);

    // A host change reaches the unit (once the mirror guard of the unit's last value has run out).
    pumpFor (2 * static_cast<int> (PluginProcessor::mirrorGuardMs));
    setReal (p, 1, 127.5f);
    EXPECT_TRUE (pumpUntil ([&]
                            { return unit.controls()[1] == 127.5; },
                            withinMs));
}

TEST_F (Reconnect, InstanceWithoutEditorSendsNothing)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    auto& p = addInstance();
    const auto attempts = tcpConnectAttempts();

    // Past the first timer ticks, whose kicks must stay without effect.
    ASSERT_TRUE (pumpUntil ([&]
                            { return p.ready.load(); },
                            withinMs));
    p.kickReconnect();
    pumpFor (1500);

    EXPECT_FALSE (p.reconnectInFlight.load());
    EXPECT_TRUE (unit.requests().empty()) << "no discovery probe, no HTTP request";
    EXPECT_EQ (tcpConnectAttempts(), attempts);
    EXPECT_TRUE (static_cast<bool> (p.apvts.state[IDs::DEVICE_FINDER_SEARCHING]));
}

// A candidate that shows no serial is never taken; a foreign device answering the discovery
// probe does not count as a unit either, so the instance keeps searching.
TEST_F (Reconnect, UnitWithoutSerialOrForeignDeviceIsNeverCommitted)
{
    auto& broken = addUnit ("10.77.0.2", "VLM0000001");
    broken.setFault (sim::Fault::shortPages);
    auto& foreign = addUnit ("10.77.1.2", "VLM0000002");
    foreign.setFault (sim::Fault::otherDeviceType);

    auto& p = addInstance();
    RootHistory history (p.apvts.state, { IDs::CONNECTION, IDs::DEVICE_IP, IDs::SERIAL });
    openEditor (p);
    ASSERT_TRUE (runOneJob (p));
    drainMessageQueue();

    EXPECT_FALSE (history.everHeld (IDs::CONNECTION, true));
    EXPECT_FALSE (history.everHeld (IDs::CONNECTION, 1));
    EXPECT_TRUE (p.apvts.state[IDs::DEVICE_IP].toString().isEmpty());
    EXPECT_FALSE (static_cast<bool> (p.apvts.state[IDs::CONNECTION]));
    EXPECT_TRUE (static_cast<bool> (p.apvts.state[IDs::DEVICE_FINDER_SEARCHING]));
}

TEST_F (Reconnect, CommitToAUnitThatRefusesLeavesTheInstanceSearching)
{
    auto& p = addInstance();
    p.commitDeviceConnection ("127.0.0.9", "VLM0000009", 45000);

    const auto& state = p.apvts.state;
    EXPECT_TRUE (state[IDs::DEVICE_IP].toString().isEmpty());
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_TRUE (static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]));
    EXPECT_FALSE (p.reconnectInFlight.load());
}

TEST_F (Reconnect, CommitWhileTheHostBypassesChangesNothing)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");
    auto& p = addInstance();
    p.applyBypassChange (true);

    p.commitDeviceConnection ("10.77.0.2", "VLM0000001", unit.streamPort());

    const auto& state = p.apvts.state;
    EXPECT_TRUE (state[IDs::DEVICE_IP].toString().isEmpty());
    EXPECT_TRUE (state[IDs::SERIAL].toString().isEmpty());
    EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
    EXPECT_FALSE (static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]));
}

//==============================================================================
// An address typed in the editor whose unit is not listed is held with the serial the unit
// shows, so the next job stays on it instead of going back to the old unit. The unit is asked on
// the connection pool: the message thread waits for the probe only, never for the page, and an
// answer that comes after another selection or a bypass selects nothing. A reconnect job that
// ends meanwhile, having found the old unit, does not take the instance back to it, whether it
// was kicked before the address was typed or while its unit is asked. A unit whose
// page hangs shows no serial: its address is tried, and as it cannot be confirmed the search
// takes the held unit back.
enum class Between
{
    nothing,
    anotherSelection,
    bypass,
    jobEnds, // kicked before the address was typed
    jobKickedAndEnds // kicked while the unit is asked
};

struct TypedCase
{
    const char* name;
    sim::Fault fault; // of the typed unit
    Between between; // what happens while its serial is asked for
    bool selected; // whether the typed address is selected (DEVICE_IP takes it)
    const char* settlesOn; // the unit the instance ends on ("": none, released)
};

void PrintTo (const TypedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedAddress : public ConnectionFixture
    , public ::testing::WithParamInterface<TypedCase>
{
};

TEST_P (TypedAddress, UnitIsAskedForItsSerialOffTheMessageThread)
{
    const auto& c = GetParam();
    addUnit ("10.77.0.2", "VLM0000001");
    auto& typed = addUnit ("10.77.1.2", "VLM0000002", false);

    auto& p = addInstance();
    freezeScheduler (p);
    openEditor (p);
    ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                            ConnectionFixture::connectWithinMs));

    typed.setFault (c.fault);
    RootHistory history (p.apvts.state, { IDs::DEVICE_IP });

    std::optional<HeldJob> job;

    if (c.between == Between::jobEnds)
    {
        job.emplace (p);
        ASSERT_TRUE (job->started());
    }

    const Stopwatch watch;
    p.setIPAddress ("10.77.1.2");
    EXPECT_LT (watch.elapsedMs(), typedAddressWaitBoundMs) << "the message thread waited for the unit's page";

    switch (c.between)
    {
        case Between::nothing:
            break;
        case Between::jobEnds:
            job.reset();
            break;
        case Between::jobKickedAndEnds:
            // The job searches for the unit held before, finds it and ends while the page hangs.
            p.kickReconnect();
            ASSERT_TRUE (p.reconnectInFlight.load());
            ASSERT_TRUE (pumpUntil ([&]
                                    { return ! p.reconnectInFlight.load(); },
                                    ConnectionFixture::connectWithinMs));
            ASSERT_NE (p.pendingSelection, 0) << "the serial was answered before the job ended";
            break;
        case Between::anotherSelection:
            p.setIPAddress ("10.77.0.2");
            break;
        case Between::bypass:
            p.applyBypassChange (true);
            break;
    }

    if (! c.selected)
    {
        // The typed unit's late answer changes nothing: once the jobs have settled the instance
        // shows what the other selection or the bypass left.
        const auto settled = [&]
        { return p.connectionPool.getNumJobs() == 0 && ! p.reconnectInFlight.load(); };
        ASSERT_TRUE (pumpUntil (settled, ConnectionFixture::connectWithinMs));
        drainMessageQueue();
        ASSERT_TRUE (settled());
        EXPECT_FALSE (history.everHeld (IDs::DEVICE_IP, "10.77.1.2"));

        const auto& state = p.apvts.state;
        EXPECT_EQ (state[IDs::SERIAL].toString(), "VLM0000001");

        if (c.between == Between::bypass)
        {
            // Released: no unit, not connected, not searching, and a kick starts no job.
            EXPECT_TRUE (state[IDs::DEVICE_IP].toString().isEmpty());
            EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
            EXPECT_FALSE (static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]));
            p.kickReconnect();
            EXPECT_FALSE (p.reconnectInFlight.load());
        }
        else
        {
            // Still on the old unit, and further jobs stay there.
            EXPECT_TRUE (connectedTo (p, "10.77.0.2"));
            ASSERT_TRUE (runOneJob (p));
            EXPECT_TRUE (connectedTo (p, "10.77.0.2"));
        }

        const std::lock_guard<std::mutex> lock (p.heldLock);
        EXPECT_EQ (p.heldSerial, "VLM0000001");
        EXPECT_EQ (p.heldAddress, "10.77.0.2");
        return;
    }

    ASSERT_TRUE (pumpUntil ([&]
                            { return history.everHeld (IDs::DEVICE_IP, "10.77.1.2"); },
                            ConnectionFixture::connectWithinMs));

    if (juce::String (c.settlesOn) != "10.77.1.2")
    {
        // Tried, never confirmed: the instance ends on the held unit again, connected and
        // streaming, holding it as before, and nobody is asked anything.
        ASSERT_TRUE (pumpUntil ([&]
                                { return connectedTo (p, c.settlesOn) && p.connectionPool.getNumJobs() == 0 && ! p.reconnectInFlight.load(); },
                                2 * ConnectionFixture::connectWithinMs));
        drainMessageQueue();
        EXPECT_TRUE (connectedTo (p, c.settlesOn));
        EXPECT_EQ (p.apvts.state[IDs::SERIAL].toString(), "VLM0000001");
        EXPECT_EQ (openPrompt(), nullptr);

        const std::lock_guard<std::mutex> lock (p.heldLock);
        EXPECT_EQ (p.heldSerial, "VLM0000001");
        EXPECT_EQ (p.heldAddress, c.settlesOn);
        return;
    }

    {
        const std::lock_guard<std::mutex> lock (p.heldLock);
        EXPECT_EQ (p.heldSerial, "VLM0000002");
        EXPECT_EQ (p.heldAddress, "10.77.1.2");
    }

    // Committed: the new unit's stream port is in place.
    ASSERT_TRUE (pumpUntil ([&]
                            { return static_cast<int> (p.apvts.state[IDs::DEVICE_PORT]) == typed.streamPort() && connectedTo (p, "10.77.1.2"); },
                            ConnectionFixture::connectWithinMs));
    EXPECT_EQ (p.apvts.state[IDs::SERIAL].toString(), "VLM0000002");

    // Further jobs stay on the selected unit.
    ASSERT_TRUE (runOneJob (p));
    EXPECT_EQ (p.apvts.state[IDs::DEVICE_IP].toString(), "10.77.1.2");
}

INSTANTIATE_TEST_SUITE_P (
    Selections,
    TypedAddress,
    ::testing::Values (
        TypedCase { "goodUnit", sim::Fault::none, Between::nothing, true, "10.77.1.2" },
        TypedCase { "pageHangs", sim::Fault::hangHttp, Between::nothing, true, "10.77.0.2" },
        TypedCase { "pageHangsAnotherUnitSelectedMeanwhile", sim::Fault::hangHttp, Between::anotherSelection, false, "10.77.0.2" },
        TypedCase { "pageHangsHostBypassesMeanwhile", sim::Fault::hangHttp, Between::bypass, false, "" },
        TypedCase { "pageHangsAJobForTheOldUnitEndsMeanwhile", sim::Fault::hangHttp, Between::jobEnds, true, "10.77.0.2" },
        TypedCase { "pageHangsAJobKickedMeanwhileEnds", sim::Fault::hangHttp, Between::jobKickedAndEnds, true, "10.77.0.2" }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
// The instance holds the settings of VLM0000001 from a restored session; only VLM0000002 is on
// the network.
struct PromptCase
{
    const char* name;
    bool editorOpen;
    const char* answer; // a button of the prompt, or "" for none
    bool bypassBeforeAnswer = false; // the host bypasses while the prompt is open
};

void PrintTo (const PromptCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldUnitMissing : public ConnectionFixture
    , public ::testing::WithParamInterface<PromptCase>
{
protected:
    int serialQueriesTo (const sim::SimulatedUnit& unit) const
    {
        const auto requests = unit.requests();
        return static_cast<int> (std::count_if (requests.begin(), requests.end(), [] (const sim::RequestRecord& r)
                                                { return r.kind == "http" && r.target == "/dinfo"; }));
    }
};

TEST_P (HeldUnitMissing, OtherUnitReplacesTheHeldSettingsOnlyWhenTheUserSaysSo)
{
    const auto& c = GetParam();
    auto& unit = addUnit ("10.77.0.2", "VLM0000002");
    unit.turnKnob (3, 200.0, false);

    auto& p = addInstance ("VLM0000001", "127.0.0.9", { { 3, 50.0f } });
    auto& state = p.apvts.state;
    ASSERT_EQ (real (p, 3), 50.0f);

    // Nothing about the other unit may reach the tree while the question is open or unanswered.
    bool promptOpen = false;
    bool publishedBeforeAnswer = false;
    RootHistory history (state, { IDs::DEVICE_IP, IDs::SERIAL, IDs::DEVICE_PORT, IDs::CONNECTION });
    history.onChange = [&] (const juce::Identifier& property, const juce::var& value)
    {
        const bool aboutOtherUnit = (property == IDs::DEVICE_IP && value.toString() == "10.77.0.2")
                                    || (property == IDs::SERIAL && value.toString() == "VLM0000002")
                                    || (property == IDs::DEVICE_PORT && static_cast<int> (value) == unit.streamPort())
                                    || (property == IDs::CONNECTION && static_cast<bool> (value));

        if (aboutOtherUnit && ! promptOpen)
            publishedBeforeAnswer = true;
    };

    openEditor (p);

    if (! c.editorOpen)
    {
        // The editor existed once, so the instance searches, but there is nobody to ask.
        closeEditor (p);
        ASSERT_TRUE (runOneJob (p));
        ASSERT_GT (serialQueriesTo (unit), 0) << "the job looked at the other unit";
        pumpFor (300);
        EXPECT_EQ (openPrompt(), nullptr);
        EXPECT_FALSE (publishedBeforeAnswer);
        EXPECT_EQ (real (p, 3), 50.0f);
        return;
    }

    ASSERT_TRUE (pumpUntil ([&]
                            { return openPrompt() != nullptr; },
                            ConnectionFixture::connectWithinMs));
    EXPECT_FALSE (publishedBeforeAnswer);
    EXPECT_EQ (openPrompt()->getName(), "Discard current settings?");
    EXPECT_EQ (p.promptWindows.getNumOpen(), 1);

    // While it is open, further jobs that choose the same unit ask nothing more.
    ASSERT_TRUE (runOneJob (p));
    EXPECT_EQ (p.promptWindows.getNumOpen(), 1);

    if (c.bypassBeforeAnswer)
    {
        // The release takes the question's premise with it: it closes without an answer, and
        // the instance stays released, connecting nothing and replacing nothing.
        p.applyBypassChange (true);
        EXPECT_EQ (openPrompt(), nullptr);
        pumpFor (300);
        EXPECT_FALSE (publishedBeforeAnswer);
        EXPECT_TRUE (state[IDs::DEVICE_IP].toString().isEmpty());
        EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
        EXPECT_EQ (real (p, 3), 50.0f);

        {
            const std::lock_guard<std::mutex> lock (p.heldLock);
            EXPECT_EQ (p.heldSerial, "VLM0000001");
        }

        // Once the bypass ends the held unit is still away, and the question comes again.
        p.applyBypassChange (false);
        EXPECT_TRUE (pumpUntil ([&]
                                { return openPrompt() != nullptr; },
                                ConnectionFixture::connectWithinMs));
        EXPECT_FALSE (publishedBeforeAnswer);
        return;
    }

    promptOpen = true;
    ASSERT_TRUE (clickButtonShowing (*openPrompt(), c.answer));
    ASSERT_TRUE (pumpUntil ([&]
                            { return openPrompt() == nullptr; },
                            withinMs));

    if (juce::String (c.answer) == "Cancel")
    {
        promptOpen = false;
        const auto queries = serialQueriesTo (unit);
        ASSERT_TRUE (runOneJob (p));
        EXPECT_GT (serialQueriesTo (unit), queries);
        pumpFor (300);
        EXPECT_EQ (openPrompt(), nullptr) << "the user is asked once per unit";
        EXPECT_FALSE (publishedBeforeAnswer);
        EXPECT_EQ (real (p, 3), 50.0f);

        const std::lock_guard<std::mutex> lock (p.heldLock);
        EXPECT_EQ (p.heldSerial, "VLM0000001");
        return;
    }

    ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));
    EXPECT_EQ (state[IDs::SERIAL].toString(), "VLM0000002");
    EXPECT_TRUE (pumpUntil ([&]
                            { return real (p, 3) == 200.0f; },
                            withinMs))
        << "the unit's own values are pulled in";
    EXPECT_EQ (unit.controls()[3], 200.0) << "the held values are not pushed";

    const std::lock_guard<std::mutex> lock (p.heldLock);
    EXPECT_EQ (p.heldSerial, "VLM0000002");
}

INSTANTIATE_TEST_SUITE_P (
    Answers,
    HeldUnitMissing,
    ::testing::Values (
        PromptCase { "noEditor", false, "" },
        PromptCase { "cancel", true, "Cancel" },
        PromptCase { "connectAnyway", true, "Connect anyway" },
        PromptCase { "hostBypassesWhileAsked", true, "", true }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (Reconnect, RestoredSessionReconnectsToItsUnitAndPushesItsValues)
{
    auto& unit = addUnit ("10.77.0.2", "VLM0000001");

    // The thirteen values of the session: every knob away from the unit's, every switch on.
    std::map<int, float> values;

    for (int index = 0; index <= 12; ++index)
        values[index] = (index >= 1 && index <= 9) ? static_cast<float> (20 * index + 3) : 1.0f;

    auto& p = addInstance ("VLM0000001", "10.77.0.2", values);
    openEditor (p);
    ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));

    ASSERT_TRUE (pumpUntil ([&]
                            {
                                const auto controls = unit.controls();

                                for (const auto& [index, value] : values)
                                    if (controls[static_cast<size_t> (index)] != value)
                                        return false;

                                return true; },
                            withinMs));

    // One request carried all thirteen.
    const auto requests = unit.requests();
    const auto push = std::find_if (requests.begin(), requests.end(), isKnobRequest);
    ASSERT_NE (push, requests.end());
    EXPECT_EQ (juce::StringArray::fromTokens (juce::String (push->target.substr (6)), "/", {}).size(), 26);

    // The unit's older reports do not undo the session's values.
    pumpFor (500);

    for (const auto& [index, value] : values)
        EXPECT_EQ (real (p, index), value) << index;
}
} // namespace
