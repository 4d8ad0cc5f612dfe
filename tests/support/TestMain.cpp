// The test main owns the message thread: the GUI initialiser is created on this thread before any
// test runs, so tests pump the real message loop with pumpUntil.

#include "editor/EditorSettings.h"
#include "tests/support/TestEnvironment.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace
{
// Every run gets its own home and XDG folders, so nothing is read from or written to the user's.
void useTemporaryHome()
{
    // Made atomically: test processes start in parallel, and a name that was merely free when
    // looked at could be taken by two of them, which would then share (and delete) one home.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orv-test-home-XXXXXX").getFullPathName().toStdString();

    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::cerr << "Cannot make a temporary home folder" << std::endl;
        std::exit (2);
    }

    const juce::File home (pattern);

    const auto set = [] (const char* name, const juce::File& folder)
    {
        folder.createDirectory();
        setenv (name, folder.getFullPathName().toRawUTF8(), 1);
    };

    set ("HOME", home);
    set ("XDG_CONFIG_HOME", home.getChildFile (".config"));
    set ("XDG_DATA_HOME", home.getChildFile (".local/share"));
    set ("XDG_CACHE_HOME", home.getChildFile (".cache"));
    set ("XDG_STATE_HOME", home.getChildFile (".local/state"));
    set ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents"));

    // Without DISPLAY the framework connects to ":0", which on a shared machine may be another
    // test run's virtual server: it can vanish mid-test and take this process with it. Tests
    // that need a screen start their own (TestDesktop, XvfbDisplay), which sets DISPLAY anew.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        setenv ("DISPLAY", ":29999", 1);

    // The editor's settings for all users would otherwise go under /var (the tests may run as root).
    ORV::EditorSettings::setBaseFolderOverride (home.getChildFile ("editor-settings"));
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing tests (done by CTest's discovery at build time) opens no socket.
    if (! ::testing::GTEST_FLAG (list_tests))
    {
        const auto outside = ORV::test::addressesOutsideTestNetwork();

        if (! outside.isEmpty())
        {
            std::cerr << "Refusing to run: the tests must run inside their own network namespace "
                         "(tests/run-in-netns.sh), but these interfaces reach other networks: "
                      << outside.joinIntoString (", ") << std::endl;
            return 2;
        }
    }

    useTemporaryHome();

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})).deleteRecursively();
    return result;
}
