#include "editor/WrappedVelmoEditor.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace
{
using ORV::WrappedVelmoEditor;

juce::File settingsFile()
{
    return ORV::EditorSettings::options().getDefaultFile();
}

void writeStoredScale (const juce::String& text)
{
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"scaleFactor\" val=\"" + text + "\"/></PROPERTIES>\n");
}

TEST (WrappedVelmoEditor, OpensAtTheRememberedScaleAndKeepsTheAspectRatio)
{
    settingsFile().deleteFile();
    ORV::PluginProcessor processor;
    EXPECT_FALSE (processor.editorCreated.load());

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        EXPECT_TRUE (processor.editorCreated.load());
        EXPECT_EQ (editor->getWidth(), 2465);
        EXPECT_EQ (editor->getHeight(), 450);
        EXPECT_TRUE (editor->isResizable());
        EXPECT_NEAR (editor->getConstrainer()->getFixedAspectRatio(), 2465.0 / 450.0, 1e-9);

        editor->setSize (1232, 225);
    }

    // The settings are written at the latest when the editor closes.
    ASSERT_TRUE (settingsFile().existsAsFile());
    std::unique_ptr<juce::AudioProcessorEditor> reopened (processor.createEditor());
    EXPECT_EQ (reopened->getWidth(), static_cast<int> (2465.0 * (1232.0f / 2465.0f)));
    EXPECT_EQ (reopened->getHeight(), static_cast<int> (450.0 * (1232.0f / 2465.0f)));
}

TEST (WrappedVelmoEditor, SettingsFolderCanBeGivenByTheEnvironment)
{
    const juce::TemporaryFile folder;
    const auto testFolder = ORV::test::testHome().getChildFile ("editor-settings");

    const auto previous = juce::SystemStats::getEnvironmentVariable (ORV::EditorSettings::folderVariable, {});
    ORV::EditorSettings::setBaseFolderOverride ({});
    setenv (ORV::EditorSettings::folderVariable, folder.getFile().getFullPathName().toRawUTF8(), 1);
    const auto fromEnvironment = settingsFile();
    setenv (ORV::EditorSettings::folderVariable, "relative/folder", 1);
    const auto relative = settingsFile();
    setenv (ORV::EditorSettings::folderVariable, previous.toRawUTF8(), 1);
    ORV::EditorSettings::setBaseFolderOverride (testFolder);

    EXPECT_EQ (fromEnvironment, folder.getFile().getChildFile (".VELMORC/VELMORC.settings"));
    EXPECT_FALSE (relative.getFullPathName().contains ("relative")) << "only an absolute folder counts";
}

//==============================================================================
/** Shows this thread a folder of the test's own in place of "/var", in a mount namespace of its
    own, so that the editor's file for all users (which the framework keeps under "/var") is read
    and written there and nowhere else. The rest of the process, and the machine, keep the real
    "/var". Made read-only, the folder cannot be written even by root, as "/var" is for an
    ordinary user. */
class PrivateVarFolder
{
public:
    PrivateVarFolder (const juce::File& folder, bool readOnly)
    {
        const auto marker = folder.getChildFile (markerName);

        if (! marker.create())
        {
            problem = "cannot write " + marker.getFullPathName();
            return;
        }

        if (::unshare (CLONE_NEWNS) != 0)
        {
            problem = juce::String ("no mount namespace of our own: ") + juce::String (std::strerror (errno));
            return;
        }

        // Nothing mounted below may reach the mounts this namespace was copied from.
        if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            problem = juce::String ("cannot make the mounts private: ") + juce::String (std::strerror (errno));
            return;
        }

        if (::mount (folder.getFullPathName().toRawUTF8(), "/var", nullptr, MS_BIND, nullptr) != 0)
        {
            problem = juce::String ("cannot put the folder at /var: ") + juce::String (std::strerror (errno));
            return;
        }

        mounted = true;

        if (readOnly && ::mount (nullptr, "/var", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        {
            problem = juce::String ("cannot make /var read-only: ") + juce::String (std::strerror (errno));
            return;
        }

        if (! juce::File ("/var").getChildFile (markerName).existsAsFile())
            problem = "/var is not the test's folder";
    }

    ~PrivateVarFolder()
    {
        if (mounted)
            ::umount2 ("/var", MNT_DETACH);
    }

    /** Empty when "/var" shows the folder; else why it does not. */
    juce::String problem;

private:
    static constexpr const char* markerName = "orv-test-var-folder";
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (PrivateVarFolder)
};

/** The framework's own places for the settings files for as long as it lives: no folder override
    and no folder variable. Puts both back afterwards. */
class FrameworkSettingsPlaces
{
public:
    FrameworkSettingsPlaces()
        : overrideBase (settingsFile().getParentDirectory().getParentDirectory())
        , variable (juce::SystemStats::getEnvironmentVariable (ORV::EditorSettings::folderVariable, {}))
    {
        ORV::EditorSettings::setBaseFolderOverride ({});
        unsetenv (ORV::EditorSettings::folderVariable);
    }

    ~FrameworkSettingsPlaces()
    {
        if (variable.isNotEmpty())
            setenv (ORV::EditorSettings::folderVariable, variable.toRawUTF8(), 1);

        ORV::EditorSettings::setBaseFolderOverride (overrideBase);
    }

private:
    const juce::File overrideBase;
    const juce::String variable;

    JUCE_DECLARE_NON_COPYABLE (FrameworkSettingsPlaces)
};

juce::String propertiesText (std::optional<double> scale)
{
    juce::String values ("<VALUE name=\"other\" val=\"kept\"/>");

    if (scale.has_value())
        values << "<VALUE name=\"scaleFactor\" val=\"" << juce::String (*scale) << "\"/>";

    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values + "</PROPERTIES>\n";
}

std::optional<double> storedScaleIn (const juce::File& file)
{
    if (const auto xml = juce::XmlDocument::parse (file))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == ORV::EditorSettings::scaleFactorKey)
                return value->getDoubleAttribute ("val");

    return std::nullopt;
}

struct SettingsPlacesCase
{
    const char* name;
    bool allUsersWritable;
    std::optional<double> userScale; // the user's file holds the key, or not
    double openScale; // the scale the editor opens at
    bool resizeGoesToAllUsers; // which file takes the scale of a resize
};

void PrintTo (const SettingsPlacesCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsPlaces : public ::testing::TestWithParam<SettingsPlacesCase>
{
};

// The all-users file (here 0.5) beside the user's own in the home folder. The all-users file is
// used when it can be written; else the user's, which takes a missing key from the all-users file.
TEST_P (SettingsPlaces, AllUsersFileWhenWritableElseTheUsersOwn)
{
    const auto& c = GetParam();
    const auto allUsersFolder = ORV::test::testHome().getChildFile ("all-users-var");
    const auto allUsersFile = allUsersFolder.getChildFile (".VELMORC/VELMORC.settings");
    const auto userFile = ORV::test::testHome().getChildFile (".VELMORC/VELMORC.settings");
    ASSERT_TRUE (allUsersFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (allUsersFile.replaceWithText (propertiesText (0.5)));
    ASSERT_TRUE (userFile.replaceWithText (propertiesText (c.userScale)));

    const PrivateVarFolder var (allUsersFolder, ! c.allUsersWritable);

    if (var.problem.isNotEmpty())
        GTEST_SKIP() << var.problem;

    const FrameworkSettingsPlaces places;
    auto userOptions = ORV::EditorSettings::options();
    userOptions.commonToAllUsers = false;
    ASSERT_EQ (userOptions.getDefaultFile().getFullPathName(), userFile.getFullPathName()) << "the user's file is in the test's home folder";

    {
        ORV::PluginProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        EXPECT_EQ (editor->getWidth(), static_cast<int> (2465 * c.openScale));
        EXPECT_EQ (editor->getHeight(), static_cast<int> (450 * c.openScale));

        editor->setSize (986, 180); // scale 0.4
    }

    // Written at the latest when the editor closes.
    const auto resized = c.resizeGoesToAllUsers ? allUsersFile : userFile;
    const auto untouched = c.resizeGoesToAllUsers ? userFile : allUsersFile;
    const auto untouchedScale = c.resizeGoesToAllUsers ? c.userScale : std::optional<double> (0.5);

    ASSERT_TRUE (storedScaleIn (resized).has_value()) << resized.loadFileAsString();
    EXPECT_NEAR (*storedScaleIn (resized), 0.4, 1e-6);
    EXPECT_EQ (storedScaleIn (untouched), untouchedScale) << untouched.loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    SettingsPlaces,
    ::testing::Values (SettingsPlacesCase { "AllUsersReadOnlyUserWithoutTheKey", false, std::nullopt, 0.5, false },
                       SettingsPlacesCase { "AllUsersReadOnlyUserWithTheKey", false, 0.8, 0.8, false },
                       SettingsPlacesCase { "AllUsersWritable", true, 0.8, 0.5, true }),
    [] (const ::testing::TestParamInfo<SettingsPlacesCase>& testCase)
    { return std::string (testCase.param.name); });

class StoredScale : public ::testing::TestWithParam<const char*>
{
};

TEST_P (StoredScale, UnusableValuesGiveTheNativeSize)
{
    writeStoredScale (GetParam());
    ORV::PluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_EQ (editor->getWidth(), 2465);
    EXPECT_EQ (editor->getHeight(), 450);
}

INSTANTIATE_TEST_SUITE_P (Damaged, StoredScale, ::testing::Values ("1e9", "-2", "0", "nan", "inf", "banana"));

struct SizeCase
{
    const char* name;
    int width, height;
};

void PrintTo (const SizeCase& c, std::ostream* out)
{
    *out << c.name << " " << c.width << " x " << c.height;
}

class SizeLimits : public ::testing::TestWithParam<SizeCase>
{
};

// However a size comes (the host, a caller, the corner resizer), the plate is scaled within the
// range of scales the settings file may hold, and the size it closes at is the one it reopens at.
TEST_P (SizeLimits, EverySizeGivesAScaleInTheAcceptedRange)
{
    const auto c = GetParam();
    settingsFile().deleteFile();
    ORV::PluginProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& plate = dynamic_cast<WrappedVelmoEditor&> (*editor).getFrontPlate();

    const std::vector<std::pair<const char*, std::function<void()>>> ways {
        { "setSize", [&]
          { editor->setSize (c.width, c.height); } },
        { "setBounds", [&]
          { editor->setBounds (0, 0, c.width, c.height); } },
        { "corner resizer", [&]
          { editor->getConstrainer()->setBoundsForComponent (editor.get(), { 0, 0, c.width, c.height }, false, false, true, true); } },
    };

    for (const auto& [way, apply] : ways)
    {
        SCOPED_TRACE (way);
        editor->setSize (2465, 450);
        apply();

        EXPECT_GE (editor->getWidth(), 247);
        EXPECT_LE (editor->getWidth(), 9860);
        EXPECT_GE (editor->getHeight(), 45);
        EXPECT_LE (editor->getHeight(), 1800);

        const auto transform = plate.getTransform();
        EXPECT_FALSE (transform.isSingularity());
        EXPECT_GE (transform.mat00, static_cast<float> (WrappedVelmoEditor::minimumScale));
        EXPECT_LE (transform.mat00, static_cast<float> (WrappedVelmoEditor::maximumScale));
    }

    const auto closedWidth = editor->getWidth(), closedHeight = editor->getHeight();
    editor.reset();
    editor.reset (processor.createEditor());
    EXPECT_EQ (editor->getWidth(), closedWidth);
    EXPECT_EQ (editor->getHeight(), closedHeight);
}

INSTANTIATE_TEST_SUITE_P (Extremes,
                          SizeLimits,
                          ::testing::Values (SizeCase { "Nothing", 0, 0 },
                                             SizeCase { "NoWidth", 0, 450 },
                                             SizeCase { "NoHeight", 2465, 0 },
                                             SizeCase { "Tiny", 3, 1 },
                                             SizeCase { "JustBelowTheSmallest", 246, 44 },
                                             SizeCase { "JustAboveTheLargest", 9861, 1801 },
                                             SizeCase { "Huge", 1 << 20, 1 << 18 }),
                          [] (const auto& p)
                          { return std::string (p.param.name); });
} // namespace
