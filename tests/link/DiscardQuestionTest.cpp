// "Discard current settings?" while what it says stops being true: the held unit comes back, the
// user selects a unit by other means, the host bypasses the plug-in or restores a state. Two
// simulated units on the test namespace's subnets (a third takes the address the held one left).

#include "editor/WrappedVelmoEditor.h"
#include "editor/orv_info_window.h"
#include "tests/link/ConnectionFixture.h"
#include "tests/link/StreamTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <thread>

namespace
{
using namespace ORV;
using namespace ORV::test;

constexpr int withinMs = 5000;

enum class Meanwhile
{
    heldUnitReturns, // and the instance follows it again
    heldUnitStreamsAgain, // its stream comes back while no job runs (two instances)
    otherUnitSelected, // "Change Device" picks the unit the question offers
    hostBypasses
};

class QuestionPremiseGone : public ConnectionFixture
    , public ::testing::WithParamInterface<Meanwhile>
{
};

// The instance holds VLM0000001's settings and is bound to it; the unit goes, and the question
// offers VLM0000002 while saying that the held unit "isn't on the network right now". Once that
// no longer holds, the question closes without an answer, and nothing it offered is taken.
TEST_P (QuestionPremiseGone, QuestionClosesAndOffersNothingMore)
{
    // With a second instance in the process (it has no editor and contacts nothing) the searches
    // listen to announcements: no broadcast search reads the port of the unit that is away, so
    // the instance still listens where that unit streams once it is back.
    const bool twoInstances = GetParam() == Meanwhile::heldUnitStreamsAgain;
    auto& held = addUnit ("10.77.0.2", "VLM0000001");
    addUnit ("10.77.1.2", "VLM0000002", true, twoInstances);
    auto& p = addInstance ("VLM0000001", "10.77.0.2", { { 3, 50.0f } });

    if (twoInstances)
        addInstance();

    freezeScheduler (p);
    openEditor (p);
    ASSERT_TRUE (waitUntilSettledOn (p, "10.77.0.2"));
    p.lastSweepMs = schedulerNow.load() + 3600 * 1000;

    // The held unit goes: its stream stops, its page no longer answers, the search finds the
    // other unit, and the user is asked.
    held.stop();
    ASSERT_TRUE (pumpUntil ([&]
                            { return openPrompt() != nullptr && ! p.reconnectInFlight.load(); },
                            3000 + connectWithinMs));
    ASSERT_TRUE (openPrompt()->getName() == "Discard current settings?");

    switch (GetParam())
    {
        case Meanwhile::heldUnitReturns:
            ASSERT_TRUE (held.start()) << held.lastError();
            schedulerNow += 5000; // the next kick of a searching instance
            break;
        case Meanwhile::heldUnitStreamsAgain:
            // Once the timer's kick of the searching instance has run its job, no job runs
            // until the scheduler's time moves: only the stream of the returning unit, which
            // goes where it went before, can have the instance read the serial at that address,
            // find the held unit and close the question.
            ASSERT_TRUE (pumpUntil ([&]
                                    { return p.lastKickMs.load() != 0 && ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                                    connectWithinMs));
            ASSERT_TRUE (held.start()) << held.lastError();
            break;
        case Meanwhile::otherUnitSelected:
            p.setIPAddress ("10.77.1.2");
            break;
        case Meanwhile::hostBypasses:
            p.applyBypassChange (true);
            break;
    }

    ASSERT_TRUE (pumpUntil ([&]
                            { return openPrompt() == nullptr; },
                            connectWithinMs))
        << "the question stays open after its premise has gone";
    EXPECT_EQ (p.promptWindows.getNumOpen(), 0);

    auto& state = p.apvts.state;

    switch (GetParam())
    {
        case Meanwhile::heldUnitReturns:
        case Meanwhile::heldUnitStreamsAgain:
        {
            ASSERT_TRUE (waitForConnection (p, "10.77.0.2"));
            held.turnKnob (6, 66.0, false);
            EXPECT_TRUE (pumpUntil ([&]
                                    { return real (p, 6) == 66.0f; },
                                    withinMs))
                << "the returned unit is not followed";
            break;
        }
        case Meanwhile::otherUnitSelected:
            ASSERT_TRUE (waitForConnection (p, "10.77.1.2"));
            break;
        case Meanwhile::hostBypasses:
            EXPECT_TRUE (state[IDs::DEVICE_IP].toString().isEmpty());
            EXPECT_FALSE (static_cast<bool> (state[IDs::CONNECTION]));
            break;
    }

    // Nothing more is asked while the jobs that follow settle.
    ASSERT_TRUE (pumpUntil ([&]
                            { return ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                            connectWithinMs));
    pumpFor (300);
    EXPECT_EQ (openPrompt(), nullptr);

    const auto heldSerial = [&]
    {
        const std::lock_guard<std::mutex> lock (p.heldLock);
        return p.heldSerial;
    }();

    EXPECT_EQ (heldSerial, GetParam() == Meanwhile::otherUnitSelected ? "VLM0000002" : "VLM0000001");

    if (GetParam() != Meanwhile::otherUnitSelected)
    {
        EXPECT_NE (state[IDs::SERIAL].toString(), "VLM0000002") << "the offered unit was taken";
    }
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          QuestionPremiseGone,
                          ::testing::Values (Meanwhile::heldUnitReturns, Meanwhile::heldUnitStreamsAgain, Meanwhile::otherUnitSelected, Meanwhile::hostBypasses),
                          [] (const auto& testInfo)
                          {
                              switch (testInfo.param)
                              {
                                  case Meanwhile::heldUnitReturns:
                                      return std::string ("heldUnitReturns");
                                  case Meanwhile::heldUnitStreamsAgain:
                                      return std::string ("heldUnitStreamsAgain");
                                  case Meanwhile::otherUnitSelected:
                                      return std::string ("otherUnitSelected");
                                  case Meanwhile::hostBypasses:
                                      break;
                              }
                              return std::string ("hostBypasses");
                          });

//==============================================================================
// What else goes on while the question is open: another window of the instance, a host restore.
class OpenQuestion : public ConnectionFixture
{
protected:
    /** [message] The instance holds VLM0000001's settings (control 3 at 50) and was bound to it at
        10.77.0.2; that unit has gone, and the question offers VLM0000002 at 10.77.1.2. */
    PluginProcessor& instanceAskedAboutTheOtherUnit()
    {
        auto& held = addUnit ("10.77.0.2", "VLM0000001");
        offered = &addUnit ("10.77.1.2", "VLM0000002");
        auto& p = addInstance ("VLM0000001", "10.77.0.2", { { 3, 50.0f } });
        freezeScheduler (p);
        openEditor (p);
        EXPECT_TRUE (waitUntilSettledOn (p, "10.77.0.2"));
        p.lastSweepMs = schedulerNow.load() + 3600 * 1000;

        held.stop();
        EXPECT_TRUE (pumpUntil ([&]
                                { return question() != nullptr && ! p.reconnectInFlight.load(); },
                                3000 + connectWithinMs));
        return p;
    }

    static InfoWindow* question() { return openWindowTitled ("Discard current settings?"); }

    /** The unit the question offers. */
    sim::SimulatedUnit* offered = nullptr;
};

// The user has opened the "Identify Device" confirmation too, then picks the offered unit by
// "Change Device": the question is withdrawn, the confirmation is no part of it and stays, and
// its "OK" still starts the blink.
TEST_F (OpenQuestion, ItsWithdrawalLeavesTheIdentifyConfirmationOpen)
{
    auto& p = instanceAskedAboutTheOtherUnit();
    ASSERT_FALSE (HasFailure());

    dynamic_cast<WrappedVelmoEditor&> (*p.getActiveEditor()).getFrontPlate().handleMenuResult (VelmoEditor::identifyId);
    const juce::Component::SafePointer<InfoWindow> identify (openWindowTitled ("Identify Device"));
    ASSERT_NE (identify, nullptr);

    p.setIPAddress ("10.77.1.2");
    EXPECT_EQ (question(), nullptr);
    ASSERT_NE (identify, nullptr) << "withdrawing the question closed the Identify Device confirmation";
    EXPECT_EQ (p.identifyWindows.getNumOpen(), 1);

    ASSERT_TRUE (waitForConnection (p, "10.77.1.2"));
    ASSERT_TRUE (clickButtonShowing (*identify, "OK"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return identify == nullptr; },
                            withinMs));
    ASSERT_NE (p.identifyBlinker, nullptr);
    EXPECT_TRUE (p.identifyBlinker->isBlinking());
}

enum class RestoreOn
{
    messageThread,
    hostThread // with "Connect anyway" clicked just before: the click reaches the message thread after the restore
};

std::string nameOf (RestoreOn on)
{
    return on == RestoreOn::messageThread ? "onTheMessageThread" : "onAHostThreadAfterAClick";
}

void PrintTo (RestoreOn on, std::ostream* os)
{
    *os << nameOf (on);
}

class RestoreDuringQuestion : public OpenQuestion
    , public ::testing::WithParamInterface<RestoreOn>
{
};

// The host restores a session made with VLM0000003 (control 3 at 33) while the question is open.
// The question speaks of settings the instance no longer holds: it closes, and an answer to it
// changes nothing. The restored values stay, and go to VLM0000003 once it is found (at the
// address the held unit left).
TEST_P (RestoreDuringQuestion, RestoredValuesStayAndGoToTheRestoredUnit)
{
    auto& p = instanceAskedAboutTheOtherUnit();
    ASSERT_FALSE (HasFailure());

    const auto block = hostStateBlock ("VLM0000003", "10.77.0.2", { { 3, 33.0f } });
    const auto restore = [&p, &block]
    { p.setStateInformation (block.getData(), static_cast<int> (block.getSize())); };

    if (GetParam() == RestoreOn::messageThread)
    {
        restore();
        EXPECT_EQ (question(), nullptr) << "the question stays open after the restore";

        // What the user would answer, were it still there.
        if (auto* stillOpen = question())
        {
            ASSERT_TRUE (clickButtonShowing (*stillOpen, "Connect anyway"));
        }
    }
    else
    {
        ASSERT_TRUE (clickButtonShowing (*question(), "Connect anyway"));
        std::thread host (restore);
        host.join();
    }

    ASSERT_TRUE (pumpUntil ([&]
                            { return question() == nullptr; },
                            withinMs));
    EXPECT_EQ (p.promptWindows.getNumOpen(), 0);
    EXPECT_EQ (real (p, 3), 33.0f);

    auto& restoredUnit = addUnit ("10.77.0.2", "VLM0000003");
    schedulerNow += 5000; // the next kick of a searching instance

    ASSERT_TRUE (pumpUntil ([&]
                            { return connectedTo (p, "10.77.0.2") && p.apvts.state[IDs::SERIAL].toString() == "VLM0000003"; },
                            connectWithinMs))
        << "the instance is not on the restored unit; it is on " << p.apvts.state[IDs::SERIAL].toString();
    EXPECT_TRUE (pumpUntil ([&]
                            { return restoredUnit.controls()[3] == 33.0; },
                            withinMs))
        << "the restored values were not pushed to the restored unit";
    EXPECT_EQ (real (p, 3), 33.0f);
    EXPECT_EQ (question(), nullptr);

    const auto offeredRequests = offered->requests();
    EXPECT_TRUE (std::none_of (offeredRequests.begin(), offeredRequests.end(), [] (const sim::RequestRecord& r)
                               { return r.target.rfind ("/knob", 0) == 0; }))
        << "the unit the question offered was sent values";

    const std::lock_guard<std::mutex> lock (p.heldLock);
    EXPECT_EQ (p.heldSerial, "VLM0000003");
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          RestoreDuringQuestion,
                          ::testing::Values (RestoreOn::messageThread, RestoreOn::hostThread),
                          [] (const auto& testInfo)
                          { return nameOf (testInfo.param); });
} // namespace
