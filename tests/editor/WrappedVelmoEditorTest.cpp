#include "editor/WrappedVelmoEditor.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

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

    ORV::EditorSettings::setBaseFolderOverride ({});
    setenv (ORV::EditorSettings::folderVariable, folder.getFile().getFullPathName().toRawUTF8(), 1);
    const auto fromEnvironment = settingsFile();
    setenv (ORV::EditorSettings::folderVariable, "relative/folder", 1);
    const auto relative = settingsFile();
    unsetenv (ORV::EditorSettings::folderVariable);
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
} // namespace
