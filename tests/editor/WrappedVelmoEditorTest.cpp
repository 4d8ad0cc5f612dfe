#include "editor/WrappedVelmoEditor.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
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

TEST (WrappedVelmoEditor, SettingsStayOutsideSystemFolders)
{
    const auto file = settingsFile().getFullPathName();
    EXPECT_TRUE (file.startsWith (juce::SystemStats::getEnvironmentVariable ("HOME", "?"))) << file;
    EXPECT_TRUE (file.endsWith ("/.VELMORC/VELMORC.settings")) << file;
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
