// The front plate: the enabling rule, the banner and address label, the needle's target, the
// layout, the mouse, a replaced state tree and closures that outlive the plate.

#include "core/Identifiers.h"
#include "editor/BackgroundImage.h"
#include "editor/PictureCache.h"
#include "editor/VUMeterComponent.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using ORV::SliderWithOverrideLED;
using ORV::VelmoMeterNeedle;
using ORV::test::childrenOfType;
using ORV::test::PlateFixture;
namespace IDs = ORV::IDs;

// One state of four root properties, and what the plate must then show: enabled controls, the
// banner, and the address label.
struct ConnectionCase
{
    const char* name;
    // Held as vars, so cases can use bools, integers, strings and void, as the tree may hold them.
    juce::var address, connection, udpConnected, searching;
    bool enabled, banner;
    const char* labelText; // "=" stands for the address
};

// The bool runs each case twice: once with the state set before the plate opens and once with it
// set while the plate is open.
class EnablingRule : public ::testing::TestWithParam<std::tuple<ConnectionCase, bool>>
{
protected:
    void SetUp() override
    {
        // The processor probes the unit's HTTP port on every change of the stream flag.
        unit = ORV::test::startAnsweringUnit();
        // Without an answering unit the test stops here.
        ASSERT_NE (unit, nullptr);
    }

    void applyState (const ConnectionCase& c)
    {
        auto& root = f.root();
        root.setProperty (IDs::DEVICE_IP, c.address, nullptr);
        root.setProperty (IDs::CONNECTION, c.connection, nullptr);
        root.setProperty (IDs::UDP_CONNECTED, c.udpConnected, nullptr);
        root.setProperty (IDs::DEVICE_FINDER_SEARCHING, c.searching, nullptr);
    }

    // Declared before f, so the unit is destroyed after the plate and processor, since members are
    // destroyed in reverse order.
    std::unique_ptr<ORV::sim::SimulatedUnit> unit;
    PlateFixture f;
};

TEST_P (EnablingRule, ControlsBannerAndAddressFollowTheConnection)
{
    const auto& [c, openFirst] = GetParam();

    if (openFirst)
    {
        f.open();
        applyState (c);
    }
    else
    {
        applyState (c);
        f.open();
    }

    auto& plate = *f.plate;
    // The framework keeps a component's alpha in eight bits.
    const auto alpha = c.enabled ? 1.0f : 0.5f;
    // One step of eight-bit alpha. A stored 0.5 comes back as the nearest byte value, so
    // comparisons allow this much.
    constexpr auto alphaStep = 1.0f / 255.0f;

    const auto knobs = childrenOfType<SliderWithOverrideLED> (plate);
    // Nine knobs and four switches are expected.
    ASSERT_EQ (knobs.size(), 9u);
    for (auto* knob : knobs)
    {
        EXPECT_EQ (knob->isEnabled(), c.enabled);
        EXPECT_NEAR (knob->getAlpha(), alpha, alphaStep);
    }

    const auto switches = f.switches();
    ASSERT_EQ (switches.size(), 4u);
    for (auto* button : switches)
    {
        EXPECT_EQ (button->isEnabled(), c.enabled);
        // Switches follow the enabling rule but are never dimmed, unlike the knobs.
        EXPECT_EQ (button->getAlpha(), 1.0f);
    }

    auto* meter = childrenOfType<VUMeterComponent> (plate).at (0);
    auto* needle = childrenOfType<VelmoMeterNeedle> (plate).at (0);
    auto* picture = childrenOfType<ORV::BackgroundImage> (plate).at (0);
    EXPECT_EQ (meter->isEnabled(), c.enabled);
    EXPECT_NEAR (meter->getAlpha(), alpha, alphaStep);
    EXPECT_EQ (needle->isEnabled(), c.enabled);
    EXPECT_NEAR (needle->getAlpha(), alpha, alphaStep);
    // The picture follows only the enabled flag; its alpha is not checked.
    EXPECT_EQ (picture->isEnabled(), c.enabled);

    EXPECT_EQ (f.label ("searching").isVisible(), c.banner);
    // The banner text is the same whether the banner shows or not.
    EXPECT_EQ (f.label ("searching").getText(), juce::String (juce::CharPointer_UTF8 ("Searching for device\xe2\x80\xa6")));

    // "=" means the label must show the case's address; otherwise it must show the case's text,
    // read as UTF-8.
    const auto expectedLabel = std::string (c.labelText) == "=" ? c.address.toString() : juce::String (juce::CharPointer_UTF8 (c.labelText));
    EXPECT_EQ (f.label ("deviceIp").getText(), expectedLabel);

    // Never disabled or dimmed.
    auto* menuButton = ORV::test::childNamed (plate, "MenuButton");
    EXPECT_TRUE (menuButton->isEnabled());
    EXPECT_EQ (menuButton->getAlpha(), 1.0f);
    EXPECT_TRUE (f.label ("deviceIp").isEnabled());
}

const juce::var none;

// Controls are enabled only with a non-blank address, CONNECTION true or 1, UDP_CONNECTED true and
// no search. The banner shows while searching, or when connected to an address without a stream.
// While searching, the label is empty. The suffix names which order the bool chose.
INSTANTIATE_TEST_SUITE_P (
    States,
    EnablingRule,
    ::testing::Combine (
        ::testing::Values (
            ConnectionCase { "StartUpSearching", "", false, none, true, false, true, "" },
            ConnectionCase { "ConnectedWithoutStream", "127.0.0.2", true, false, false, false, true, "=" },
            ConnectionCase { "NoAddressNorStream", "", true, false, false, false, false, "\xe2\x80\x94" },
            ConnectionCase { "Connected", "127.0.0.2", true, true, false, true, false, "=" },
            ConnectionCase { "ConnectedAsIntegerOne", "127.0.0.2", 1, true, false, true, false, "=" },
            ConnectionCase { "ConnectedButSearching", "127.0.0.2", true, true, true, false, true, "" },
            ConnectionCase { "StreamWithoutConnection", "127.0.0.2", false, true, false, false, false, "=" },
            ConnectionCase { "NoAddress", "", true, true, false, false, false, "\xe2\x80\x94" },
            ConnectionCase { "BlankAddress", "  \t", true, true, false, false, false, "\xe2\x80\x94" }),
        ::testing::Bool()),
    [] (const auto& p)
    { return std::string (std::get<0> (p.param).name) + (std::get<1> (p.param) ? "_ChangedWhileOpen" : "_OpenedInState"); });

TEST (FrontPlate, LaysOutItsPartsAtTheirRectangles)
{
    PlateFixture f;
    auto& plate = f.open();

    // The picture starts 50 down, below the preset bar's strip.
    EXPECT_EQ (childrenOfType<ORV::BackgroundImage> (plate).at (0)->getBounds(), juce::Rectangle<int> (0, 50, 2465, 405));
    EXPECT_EQ (childrenOfType<VUMeterComponent> (plate).at (0)->getBounds(), juce::Rectangle<int> (1746, 28, 288, 298));
    EXPECT_EQ (childrenOfType<VelmoMeterNeedle> (plate).at (0)->getBounds(), juce::Rectangle<int> (1797, 89, 188, 96));
    EXPECT_EQ (ORV::test::childNamed (plate, "MenuButton")->getBounds(), juce::Rectangle<int> (15, 8, 52, 37));
    EXPECT_EQ (f.label ("searching").getBounds(), juce::Rectangle<int> (0, 50, 2465, 80));
    EXPECT_EQ (f.label ("deviceIp").getBounds(), juce::Rectangle<int> (2044, 55, 401, 40));

    const auto knobs = childrenOfType<SliderWithOverrideLED> (plate);
    for (size_t i = 0; i < knobs.size(); ++i)
        EXPECT_EQ (knobs[i]->getBounds(), f.processor.knobParameters[static_cast<int> (i)]->bounds);

    const auto switches = f.switches();
    for (size_t i = 0; i < switches.size(); ++i)
        EXPECT_EQ (switches[i]->getBounds(), f.processor.buttonParameters[static_cast<int> (i)]->bounds);

    EXPECT_EQ (plate.getChildren().getLast(), ORV::test::childNamed (plate, "MenuButton")) << "the menu button is in front";
}

TEST (FrontPlate, MeterFrameAndNeedleTakeNoClicks)
{
    PlateFixture f;
    auto& plate = f.open();
    auto* meter = childrenOfType<VUMeterComponent> (plate).at (0);
    auto* needle = childrenOfType<VelmoMeterNeedle> (plate).at (0);

    // (1850, 40): the meter frame over the preset bar's ">" button; (1850, 150): the needle.
    for (auto point : { juce::Point<int> (1850, 40), juce::Point<int> (1850, 150) })
    {
        // The plate returns the component that takes a click at the point; the meter and the
        // needle must let clicks through.
        auto* hit = plate.getComponentAt (point);
        ASSERT_NE (hit, nullptr) << point.toString();
        EXPECT_NE (hit, meter) << point.toString();
        EXPECT_NE (hit, needle) << point.toString();
    }

    auto* bar = childrenOfType<Gui::PresetPanel> (plate).at (0);
    auto* hit = plate.getComponentAt (juce::Point<int> (1850, 40));
    ASSERT_NE (hit, nullptr);
    // At (1850, 40) the click lands inside the preset bar, on its ">" button.
    ASSERT_TRUE (bar->isParentOf (hit)) << "the preset bar's button takes the click";
    auto* button = dynamic_cast<juce::Button*> (hit);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getButtonText(), ">");
}

TEST (FrontPlate, PresetBarIsReplacedWhenTheAddressGoes)
{
    PlateFixture f;
    auto& plate = f.open();
    EXPECT_EQ (plate.getChildren().getFirst(), childrenOfType<Gui::PresetPanel> (plate).at (0)) << "built first, at the back";

    const auto barNow = [&plate]
    {
        const auto bars = childrenOfType<Gui::PresetPanel> (plate);
        // Each call also checks that exactly one bar exists.
        EXPECT_EQ (bars.size(), 1u);
        return juce::Component::SafePointer<juce::Component> (bars.at (0));
    };

    auto first = barNow();
    f.root().setProperty (IDs::DEVICE_IP, "10.77.0.9", nullptr);
    EXPECT_EQ (barNow(), first) << "a new address keeps the bar";

    // A whitespace-only address counts as no address. The bar is deleted and a new one is built,
    // placed in front rather than at the back.
    f.root().setProperty (IDs::DEVICE_IP, "  ", nullptr);
    EXPECT_EQ (first, nullptr) << "the old bar is gone";
    auto second = barNow();
    EXPECT_EQ (second->getBounds(), juce::Rectangle<int> (80, 0, 2385, 50));
    EXPECT_EQ (plate.getChildren().getLast(), second.getComponent()) << "a replacing bar goes in front";

    // An empty address replaces the bar again, still leaving exactly one.
    f.root().setProperty (IDs::DEVICE_IP, "", nullptr);
    EXPECT_EQ (second, nullptr);
    EXPECT_EQ (childrenOfType<Gui::PresetPanel> (plate).size(), 1u);
}

TEST (FrontPlate, NeedleFollowsCompAlsoWhileDisabled)
{
    PlateFixture f;
    auto& plate = f.open();
    auto* needle = childrenOfType<VelmoMeterNeedle> (plate).at (0);
    // The plate opens unconnected, so the needle is disabled; its target must still follow COMP.
    ASSERT_FALSE (needle->isEnabled());

    f.root().setProperty (IDs::COMP, 200, nullptr);
    EXPECT_EQ (needle->getTargetValue(), 200.0f);
    f.root().setProperty (IDs::COMP, 0, nullptr);
    EXPECT_EQ (needle->getTargetValue(), 0.0f);
}

TEST (FrontPlate, NeedleTargetWrittenOnAnotherThreadWhileTheNeedleMoves)
{
    PlateFixture f;
    auto& plate = f.open();
    auto* needle = childrenOfType<VelmoMeterNeedle> (plate).at (0);
    // The timer is stopped, so the test runs the ticks itself.
    needle->stopTimer();

    // A worker changes COMP while the message thread runs the needle's ticks (the thread
    // sanitizer build reports a target that is not safe to share).
    std::atomic<bool> done { false };
    std::thread worker ([&]
                        {
                            // 51 writes, from 0 to 250 in steps of 5.
                            for (int v = 0; v <= 250; v += 5)
                                f.root().setProperty (IDs::COMP, v, nullptr);
                            done = true; });

    // Ticks run until the worker is done, with a 10 s limit.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! done.load() && juce::Time::getMillisecondCounter() < deadline)
        needle->timerCallback();

    worker.join();
    EXPECT_TRUE (done.load());
    EXPECT_EQ (needle->getTargetValue(), 250.0f);

    // 200 more ticks let the needle settle within 0.01 of the last target.
    for (int i = 0; i < 200; ++i)
        needle->timerCallback();

    EXPECT_NEAR (needle->getCurrentValue(), 250.0f, 0.01f);
}

TEST (FrontPlate, MeterImageNumberIsWrittenOnlyWhenAbsent)
{
    // Opening writes the integer 0 only when the property is absent; a stored 3 is kept.
    const juce::Identifier number ("meterImageNumber");
    {
        PlateFixture f;
        ASSERT_FALSE (f.root().hasProperty (number));
        f.open();
        EXPECT_TRUE (f.root()[number].isInt());
        EXPECT_EQ (static_cast<int> (f.root()[number]), 0);
    }
    {
        PlateFixture f;
        f.root().setProperty (number, 3, nullptr);
        f.open();
        EXPECT_EQ (static_cast<int> (f.root()[number]), 3);
    }
}

TEST (FrontPlate, AReplacedTreeDrivesKnobsAndMouseFlag)
{
    PlateFixture f;
    auto& plate = f.open();

    // A preset load swaps the tree; the new tree's marker for parameter "3" says override.
    auto replacement = f.processor.apvts.copyState();
    juce::ValueTree marker (IDs::MANUAL_OVERRIDE);
    marker.setProperty (IDs::MANUAL_OVERRIDE, true, nullptr);
    replacement.getChildWithProperty ("id", "3").appendChild (marker, nullptr);
    // replaceState swaps the live tree, and the knobs must follow the new one.
    f.processor.apvts.replaceState (replacement);

    const auto knobs = childrenOfType<SliderWithOverrideLED> (plate);
    // Only the knob whose parameter id is "3" shows its lamp.
    for (int i = 0; i < static_cast<int> (knobs.size()); ++i)
        EXPECT_EQ (knobs[static_cast<size_t> (i)]->getOverrideLED().isVisible(), f.processor.knobParameters[i]->paramID == "3") << i;

    // The marker is taken from the live tree after the swap, so clearing it shows that the knobs
    // listen to that tree.
    auto liveMarker = f.root().getChildWithProperty ("id", "3").getChildWithName (IDs::MANUAL_OVERRIDE);
    liveMarker.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    for (auto* knob : knobs)
        EXPECT_FALSE (knob->getOverrideLED().isVisible());

    // A drag on the plate's own surface reaches the live tree.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // A drag to (5, 440) from a press at (5, 430), with the plate itself as both event and
    // originating component.
    const juce::MouseEvent drag (source, { 5.0f, 440.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &plate, &plate, juce::Time::getCurrentTime(), { 5.0f, 430.0f }, juce::Time::getCurrentTime(), 1, false);
    plate.mouseDrag (drag);
    EXPECT_TRUE (static_cast<bool> (f.root()[IDs::MOUSE_DRAG]));
    plate.mouseUp (drag);
    EXPECT_FALSE (static_cast<bool> (f.root()[IDs::MOUSE_DRAG]));
}

TEST (FrontPlate, UpdatesPostedFromAnotherThreadDoNotReachAClosedPlate)
{
    PlateFixture f;
    f.open();

    // Both writes come from a worker, so the plate's reactions are posted to the message thread,
    // and the plate is deleted before they can run.
    std::thread worker ([&]
                        {
                            f.root().setProperty (IDs::CONNECTION, true, nullptr);
                            f.root().setProperty (ORV::LocalIDs::ARBITRATION_REASON, "taken", nullptr); });
    worker.join();
    f.plate.reset();

    // Both updates are queued before this one; once it has run, so have they (the sanitizer
    // builds catch one that touches the deleted plate).
    std::atomic<bool> queueDrained { false };
    juce::MessageManager::callAsync ([&]
                                     { queueDrained = true; });
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return queueDrained.load(); },
                                       5000));
    // Neither posted update opened a window, including the Device unavailable window that a reason
    // would open.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0) << "no window opened for a closed plate";
}

TEST (FrontPlate, KnobsGetTheirFilmStripWhenItsDecodeEndsBeforeThePlateListens)
{
    // A fresh cache whose background decode ends within the call that starts it: the strip is
    // finished, and its change message sent, while the plate is still being built.
    ORV::PictureCache::deleteInstance();
    auto* cache = ORV::PictureCache::getInstance();
    // The starter runs the decode inline, so the strip is done before the call that starts it
    // returns.
    cache->setDecodeStarter ([] (std::function<void()> decode)
                             { decode(); });

    PlateFixture f;
    f.open();
    EXPECT_FALSE (cache->isDecoding());

    const auto arrived = f.waitForFilmStrip();
    // Clears the inline starter before the expectation is checked, so later tests in the process
    // do not inherit it.
    cache->setDecodeStarter ({});
    EXPECT_TRUE (arrived) << "the knobs stay blank";
}
} // namespace
