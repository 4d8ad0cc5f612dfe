// The knob's override lamp: what a knob shows when it is built, how it follows its marker, and a
// marker changed on another thread while the message thread is busy.

#include "editor/SliderWithOverrideLED.h"
#include "core/Identifiers.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace
{
using ORV::SliderWithOverrideLED;
namespace IDs = ORV::IDs;

juce::ValueTree paramNode (const char* id = "3")
{
    juce::ValueTree node ("PARAM");
    node.setProperty ("id", id, nullptr);
    node.setProperty ("value", 0.0, nullptr);
    return node;
}

juce::ValueTree addMarker (juce::ValueTree node, bool overridden)
{
    juce::ValueTree marker (IDs::MANUAL_OVERRIDE);
    marker.setProperty (IDs::MANUAL_OVERRIDE, overridden, nullptr);
    node.appendChild (marker, nullptr);
    return marker;
}

bool lampShows (const SliderWithOverrideLED& knob)
{
    return knob.getOverrideLED().isVisible();
}

struct BuildCase
{
    const char* name;
    int marker; // -1: none, 0: false, 1: true
    bool lamp;
};

class KnobBuiltWithMarker : public ::testing::TestWithParam<BuildCase>
{
};

TEST_P (KnobBuiltWithMarker, ShowsTheMarkersStateAtOnce)
{
    auto node = paramNode();

    if (GetParam().marker >= 0)
        addMarker (node, GetParam().marker == 1);

    SliderWithOverrideLED knob (node);
    knob.setBounds (0, 0, 194, 179);
    EXPECT_EQ (lampShows (knob), GetParam().lamp);
    EXPECT_EQ (knob.slider.isEnabled(), ! GetParam().lamp);

    if (GetParam().lamp)
    {
        EXPECT_EQ (knob.getOverrideLED().getBounds(), juce::Rectangle<int> (182, 167, 10, 10));
    }
}

INSTANTIATE_TEST_SUITE_P (Markers,
                          KnobBuiltWithMarker,
                          ::testing::Values (BuildCase { "none", -1, false },
                                             BuildCase { "false", 0, false },
                                             BuildCase { "true", 1, true }),
                          [] (const auto& p)
                          { return std::string (p.param.name); });

TEST (OverrideLamp, FollowsTheMarkersFlagAndNothingElse)
{
    auto node = paramNode();
    SliderWithOverrideLED knob (node);
    knob.setBounds (0, 0, 194, 179);

    // The first report creates the marker with its flag already set.
    auto marker = addMarker (node, true);
    EXPECT_TRUE (lampShows (knob));
    EXPECT_FALSE (knob.slider.isEnabled());
    EXPECT_EQ (knob.getOverrideLED().getBounds(), juce::Rectangle<int> (182, 167, 10, 10));

    knob.setBounds (0, 0, 100, 80);
    EXPECT_EQ (knob.getOverrideLED().getBounds(), juce::Rectangle<int> (88, 68, 10, 10));

    marker.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    EXPECT_FALSE (lampShows (knob));
    EXPECT_TRUE (knob.slider.isEnabled());

    // The PARAM node's value and other properties do not touch the lamp.
    node.setProperty ("value", 12.0, nullptr);
    node.setProperty (IDs::MANUAL_OVERRIDE, true, nullptr);
    marker.setProperty ("other", true, nullptr);
    EXPECT_FALSE (lampShows (knob));
    EXPECT_TRUE (knob.slider.isEnabled());

    marker.setProperty (IDs::MANUAL_OVERRIDE, true, nullptr);
    EXPECT_TRUE (lampShows (knob));
}

TEST (OverrideLamp, FollowsANewNode)
{
    auto oldNode = paramNode();
    SliderWithOverrideLED knob (oldNode);

    auto newNode = paramNode();
    auto newMarker = addMarker (newNode, true);
    knob.setParamNode (newNode);
    EXPECT_TRUE (lampShows (knob));

    addMarker (oldNode, false);
    EXPECT_TRUE (lampShows (knob)) << "the old node no longer counts";

    newMarker.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    EXPECT_FALSE (lampShows (knob));
}

TEST (OverrideLamp, AMarkerChangedOnAnotherThreadNeverWaitsForTheMessageThread)
{
    auto node = paramNode();
    auto marker = addMarker (node, false);
    SliderWithOverrideLED knob (node);

    // The message thread is busy (here: waiting for the worker) while a host thread changes the
    // marker; the change must not wait for the message thread.
    std::atomic<bool> done { false };
    std::thread worker ([&]
                        {
                            marker.setProperty (IDs::MANUAL_OVERRIDE, true, nullptr);
                            done = true; });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    EXPECT_TRUE (done.load()) << "the marker change waited for the message thread";

    // Let a blocked worker finish before joining it, whatever happened.
    ORV::test::pumpUntil ([&]
                          { return done.load(); },
                          5000);
    worker.join();

    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return lampShows (knob); },
                                       5000));
    EXPECT_FALSE (knob.slider.isEnabled());
}

TEST (OverrideLamp, AnUpdatePostedForAKnobThatIsGoneDoesNothing)
{
    auto node = paramNode();
    auto marker = addMarker (node, false);
    auto knob = std::make_unique<SliderWithOverrideLED> (node);

    std::thread worker ([&]
                        { marker.setProperty (IDs::MANUAL_OVERRIDE, true, nullptr); });
    worker.join();
    knob.reset();

    // The knob's update is queued before this one; once this has run, so has the update (which
    // the sanitizer builds would catch touching the deleted knob).
    std::atomic<bool> queueDrained { false };
    juce::MessageManager::callAsync ([&]
                                     { queueDrained = true; });
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return queueDrained.load(); },
                                       5000));
}
} // namespace
