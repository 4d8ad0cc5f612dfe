#include "editor/DesktopOpener.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XdgOpenStandIn.h"

#include <gtest/gtest.h>

namespace
{
using ORV::DesktopOpener;

// Targets a shell would have run parts of; each must arrive as one unchanged argument.
TEST (DesktopOpener, HandsEveryTargetOverAsOneArgumentWithoutAShell)
{
    ORV::test::XdgOpenStandIn xdgOpen;
    const auto marker = ORV::test::testHome().getChildFile ("shell-ran");

    const juce::StringArray targets {
        "http://10.77.0.5",
        "/home/user/Documents/Orvane Audio Kalvander/VELMORC/Presets",
        "/tmp/a \"quoted\" 'name'",
        "/tmp/$(touch " + marker.getFullPathName() + ")",
        "/tmp/`touch " + marker.getFullPathName() + "`; touch " + marker.getFullPathName(),
        juce::String::fromUTF8 ("/tmp/Gr\xc3\xbc\xc3\x9f"
                                "e & <Lärm>|x"),
    };

    for (const auto& target : targets)
        EXPECT_TRUE (DesktopOpener::open (target)) << target;

    // Wait until there is one recorded call per target before the calls are read.
    ASSERT_TRUE (xdgOpen.waitForCalls (static_cast<size_t> (targets.size())));

    juce::StringArray received;
    for (const auto& call : xdgOpen.calls())
    {
        EXPECT_EQ (call.size(), 1) << call.joinIntoString ("|");
        received.addArray (call);
    }

    // Both lists are sorted, so the comparison does not depend on the order in which the calls
    // were recorded.
    received.sort (false);
    auto expected = targets;
    expected.sort (false);
    EXPECT_EQ (received.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    // The marker would exist only if part of a target had been run as a command.
    EXPECT_FALSE (marker.exists());
}

TEST (DesktopOpener, RefusesTargetsThatCannotBeAPlainArgument)
{
    ORV::test::XdgOpenStandIn xdgOpen;

    // These are refused before anything starts, because a leading dash could be read as an option
    // rather than a target.
    EXPECT_FALSE (DesktopOpener::open ({}));
    EXPECT_FALSE (DesktopOpener::open ("--help"));
    EXPECT_FALSE (DesktopOpener::open ("-x"));

    // A call that is started afterwards is the only one the stand-in sees.
    ASSERT_TRUE (DesktopOpener::openFile (juce::File ("/tmp")));
    ASSERT_TRUE (xdgOpen.waitForCalls (1));
    // Keep pumping after the first call arrives, so a late call from one of the refused targets
    // would still be counted.
    ORV::test::pumpFor (100);
    ASSERT_EQ (xdgOpen.calls().size(), 1u);
    EXPECT_EQ (xdgOpen.calls().front(), juce::StringArray ("/tmp"));
}

TEST (DesktopOpener, ReportsAMissingProgram)
{
    const auto savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const juce::TemporaryFile emptyFolder;
    emptyFolder.getFile().createDirectory();
    setenv ("PATH", emptyFolder.getFile().getFullPathName().toRawUTF8(), 1);

    EXPECT_FALSE (DesktopOpener::open ("/tmp"));

    // Restore PATH and remove the folder so later tests find their programs again.
    setenv ("PATH", savedPath.toRawUTF8(), 1);
    emptyFolder.getFile().deleteRecursively();
}
} // namespace
