// The test main owns the message thread: the GUI initialiser is created on this thread before any
// test runs, so tests pump the real message loop with pumpUntil.

#include "editor/EditorSettings.h"
#include "tests/support/TestEnvironment.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>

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

    // The editor's settings for all users would otherwise go under /var (the tests may run as
    // root). Through the environment, so that the plug-in modules this process loads (each with
    // its own copy of the settings code) and the programs it starts keep them here too.
    const auto settingsFolder = home.getChildFile ("editor-settings");
    set (ORV::EditorSettings::folderVariable, settingsFolder);
    ORV::EditorSettings::setBaseFolderOverride (settingsFolder);
}

/** One entry of a folder: its path, then its inode, size and time of change (to the nanosecond,
    so that a rewrite within the same second shows). */
juce::String describeEntry (const juce::File& entry)
{
    struct stat info
    {
    };

    if (lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
        return entry.getFullPathName() + " (gone)";

    return entry.getFullPathName() + " " + juce::String (static_cast<juce::int64> (info.st_ino)) + " "
           + juce::String (static_cast<juce::int64> (info.st_size)) + " " + juce::String (static_cast<juce::int64> (info.st_mtim.tv_sec)) + "."
           + juce::String (static_cast<juce::int64> (info.st_mtim.tv_nsec));
}

/** What the editor's settings folder for all users holds, one line per entry; empty when the
    folder is absent. */
juce::String allUsersSettingsSnapshot()
{
    auto options = ORV::EditorSettings::options();
    options.folderName = {};
    options.commonToAllUsers = true;
    const auto folder = options.getDefaultFile().getParentDirectory();

    if (! folder.exists())
        return {};

    juce::StringArray entries { describeEntry (folder) };

    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        entries.add (describeEntry (entry));

    entries.sort (false);
    return entries.joinIntoString ("\n");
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

    const auto allUsersBefore = allUsersSettingsSnapshot();

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    // Nothing this process ran (tests, plug-in modules, programs) may write the editor's settings
    // for every user of the machine.
    if (const auto allUsersAfter = allUsersSettingsSnapshot(); allUsersAfter != allUsersBefore)
    {
        std::cerr << "The editor's settings folder for all users changed during this run.\nBefore:\n"
                  << (allUsersBefore.isEmpty() ? juce::String ("(absent)") : allUsersBefore) << "\nAfter:\n"
                  << (allUsersAfter.isEmpty() ? juce::String ("(absent)") : allUsersAfter) << std::endl;
        result = 1;
    }

    juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})).deleteRecursively();
    return result;
}
