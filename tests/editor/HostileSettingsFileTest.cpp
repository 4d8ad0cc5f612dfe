// The editor's settings file is outside input: a file the checks of host states and presets refuse
// never reaches the framework's reader. Each file below names the scale 0.5 in a way that reader
// would take (or crashes it); the editor opens at its native size instead and leaves the file
// and its folder as they were.

#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace
{
juce::File settingsFile()
{
    return ORV::EditorSettings::options().getDefaultFile();
}

const char* const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

juce::MemoryBlock text (const juce::String& t)
{
    return { t.toRawUTF8(), t.getNumBytesAsUTF8() };
}

struct FileCase
{
    const char* name;
    std::function<juce::MemoryBlock()> contents;
};

void PrintTo (const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileSettingsFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P (HostileSettingsFile, GivesTheNativeSizeAndLeavesEverythingAsItWas)
{
    const auto file = settingsFile();
    const auto folder = file.getParentDirectory();
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    // A file beside it that an external document type could pull in.
    ASSERT_TRUE (folder.getChildFile ("elsewhere.dtd").replaceWithText ("<!ENTITY s \"0.5\">"));

    const auto contents = GetParam().contents();
    ASSERT_TRUE (file.replaceWithData (contents.getData(), contents.getSize()));
    const auto filesBefore = folder.findChildFiles (juce::File::findFilesAndDirectories, true);

    ORV::PluginProcessor processor;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        EXPECT_EQ (editor->getWidth(), 2465);
        EXPECT_EQ (editor->getHeight(), 450);

        // A stored scale would be written when the editor closes.
        editor->setSize (1000, 183);
    }

    juce::MemoryBlock after;
    EXPECT_TRUE (file.loadFileAsData (after));
    EXPECT_TRUE (after == contents) << "the file was rewritten";
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, true), filesBefore);
}

juce::MemoryBlock binaryProperties()
{
    // The framework's binary form, which its reader tries before XML whatever the format chosen.
    juce::MemoryOutputStream out;
    out.writeInt (static_cast<int> (juce::ByteOrder::littleEndianInt ("PROP")));
    out.writeInt (1);
    out.writeString ("scaleFactor");
    out.writeString ("0.5");
    return out.getMemoryBlock();
}

juce::MemoryBlock deeplyNested()
{
    juce::String nested;
    nested.preallocateBytes (800000);

    for (int i = 0; i < 100000; ++i)
        nested << "<a>";

    for (int i = 0; i < 100000; ++i)
        nested << "</a>";

    return text (header + juce::String ("<PROPERTIES><VALUE name=\"scaleFactor\" val=\"0.5\"/>") + nested + "</PROPERTIES>\n");
}

juce::MemoryBlock oversized()
{
    juce::MemoryOutputStream out;
    out << header << "<PROPERTIES><VALUE name=\"scaleFactor\" val=\"0.5\"/><!--";

    for (int i = 0; i < 9 * 1024; ++i)
        out << juce::String::repeatedString (" ", 1024);

    out << "--></PROPERTIES>\n";
    return out.getMemoryBlock();
}

INSTANTIATE_TEST_SUITE_P (
    Files,
    HostileSettingsFile,
    ::testing::Values (
        FileCase { "InternalEntity", []
                   { return text (header + juce::String ("<!DOCTYPE PROPERTIES [<!ENTITY s \"0.5\">]><PROPERTIES><VALUE name=\"scaleFactor\" val=\"&s;\"/></PROPERTIES>\n")); } },
        FileCase { "ExternalDocumentType", []
                   { return text (header + juce::String ("<!DOCTYPE PROPERTIES SYSTEM \"elsewhere.dtd\"><PROPERTIES><VALUE name=\"scaleFactor\" val=\"&s;\"/></PROPERTIES>\n")); } },
        FileCase { "ExponentBeyondTheNumberReader", []
                   { return text (header + juce::String ("<PROPERTIES><VALUE name=\"scaleFactor\" val=\"5e4294967295\"/></PROPERTIES>\n")); } },
        FileCase { "BinaryForm", binaryProperties },
        FileCase { "NestedTooDeep", deeplyNested },
        FileCase { "TooLarge", oversized },
        FileCase { "Truncated", []
                   { return text (header + juce::String ("<PROPERTIES><VALUE name=\"scaleFactor\" val=\"0.5\"/")); } }),
    [] (const auto& p)
    { return std::string (p.param.name); });
} // namespace
