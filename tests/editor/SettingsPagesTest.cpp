// What the hidden settings pages do to the state tree while a front plate exists.

#include "core/Identifiers.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using ORV::test::PlateFixture;
namespace IDs = ORV::IDs;

// True only when the var holds a double equal to expected. An int with the same value fails, so
// the tests use the double type to tell a value written by the settings pages from one stored
// earlier as an int.
bool holdsDouble (const juce::var& v, double expected)
{
    return v.isDouble() && static_cast<double> (v) == expected;
}

TEST (SettingsPages, OpeningAPlateSetsTheBrightnessToTenOnce)
{
    PlateFixture f;
    // The fixture's tree starts at 0.5, so a later 10.0 can only come from opening the plate.
    ASSERT_EQ (static_cast<double> (f.root()[IDs::BRIGHTNESS_SCREEN_AND_LED]), 0.5);

    f.open();
    // The write is looked for through the message loop, which is pumped for up to 2000 ms until
    // the double 10.0 is there.
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return holdsDouble (f.root()[IDs::BRIGHTNESS_SCREEN_AND_LED], 10.0); },
                                       2000));

    juce::MemoryBlock saved;
    // The saved binary state is read back as XML, so the 10 must also be in what the processor
    // stores, not only in the live tree.
    f.processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getDoubleAttribute ("BRIGHTNESS_SCREEN_LED"), 10.0);

    // A second plate finds 10 already and writes nothing.
    int writes = 0;
    // Counts changes to the brightness property only. It holds a reference, so the count is kept
    // in the test's own variable.
    struct Counter : juce::ValueTree::Listener
    {
        int& writes;
        explicit Counter (int& w)
            : writes (w)
        {
        }
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override
        {
            if (p == IDs::BRIGHTNESS_SCREEN_AND_LED)
                ++writes;
        }
    } counter (writes);
    f.root().addListener (&counter);
    // The first plate is deleted before the second opens, so only the second plate's opening falls
    // inside the window the listener watches.
    f.plate.reset();
    f.open();
    // A fixed 100 ms wait, since nothing is expected to arrive and there is no condition to pump
    // until.
    ORV::test::pumpFor (100);
    f.root().removeListener (&counter);
    EXPECT_EQ (writes, 0);
}

// A LIMIT_FPS value stored before the plate opens, and what the tree must hold afterwards.
struct StoredCase
{
    const char* name;
    juce::var stored;
    juce::var expected; // void: nothing is written, the property stays as it was
};

class LimitFpsAtOpening : public ::testing::TestWithParam<StoredCase>
{
};

TEST_P (LimitFpsAtOpening, IsClampedIntoTheSlidersRange)
{
    PlateFixture f;
    // A void stored value leaves the property unset, which gives the Absent case.
    if (! GetParam().stored.isVoid())
        f.root().setProperty (IDs::LIMIT_FPS, GetParam().stored, nullptr);

    f.open();
    const auto& expected = GetParam().expected;

    if (expected.isVoid())
    {
        // Nothing is expected. After 100 ms the property exists only if it was stored, and it is
        // not a double, which a write by the plate would leave.
        ORV::test::pumpFor (100);
        const auto& now = f.root()[IDs::LIMIT_FPS];
        EXPECT_EQ (f.root().hasProperty (IDs::LIMIT_FPS), ! GetParam().stored.isVoid());
        EXPECT_FALSE (now.isDouble()) << "written again";
        return;
    }

    // On timeout, the message prints the value actually held.
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return holdsDouble (f.root()[IDs::LIMIT_FPS], expected); },
                                       2000))
        << f.root()[IDs::LIMIT_FPS].toString();
}

// Examples: 60 is above the range and ends as 10.0; 5 is kept but rewritten as the double 5.0; 0
// and an absent value get no write. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P (Values,
                          LimitFpsAtOpening,
                          ::testing::Values (StoredCase { "AboveRange", 60, 10.0 },
                                             StoredCase { "InRange", 5, 5.0 },
                                             StoredCase { "Zero", 0, {} },
                                             StoredCase { "Absent", {}, {} }),
                          [] (const auto& p)
                          { return std::string (p.param.name); });

TEST (SettingsPages, PluginSizeIsWrittenBackClampedWhileAPlateIsOpen)
{
    PlateFixture f;
    f.open();

    // 4 lies in range, so it comes back unchanged but as the double 4.0.
    f.root().setProperty (IDs::PLUGIN_SIZE, 4, nullptr);
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return holdsDouble (f.root()[IDs::PLUGIN_SIZE], 4.0); },
                                       2000));

    // -3 is below the range and is clamped to 0.0.
    f.root().setProperty (IDs::PLUGIN_SIZE, -3, nullptr);
    EXPECT_TRUE (ORV::test::pumpUntil ([&]
                                       { return holdsDouble (f.root()[IDs::PLUGIN_SIZE], 0.0); },
                                       2000));

    // The slider shows 0 already: -3 stays as it was written.
    f.root().setProperty (IDs::PLUGIN_SIZE, -3, nullptr);
    ORV::test::pumpFor (100);
    // Read as an int, because the -3 written last is an int that nothing replaced.
    EXPECT_EQ (static_cast<int> (f.root()[IDs::PLUGIN_SIZE]), -3);
}

TEST (SettingsPages, NoSettingsWindowReachesTheScreen)
{
    PlateFixture f;
    f.open();
    ORV::test::pumpFor (50);
    // No desktop component exists after opening, so the settings pages stay off the screen.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);

    // Any top-level windows that do exist must not be showing.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        EXPECT_FALSE (juce::TopLevelWindow::getTopLevelWindow (i)->isShowing());
}
} // namespace
