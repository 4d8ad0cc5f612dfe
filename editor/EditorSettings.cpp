#include "editor/EditorSettings.h"

namespace ORV
{
namespace
{
juce::File& baseFolderOverride()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::PropertiesFile::Options EditorSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "VELMORC";
    o.filenameSuffix = "settings";
    o.folderName = {};
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = true;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;

    // The framework resolves the folder name against "/var" or the home folder; an absolute
    // folder name replaces both.
    auto base = baseFolderOverride();

    if (base == juce::File())
        if (const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (folderVariable, {}); juce::File::isAbsolutePath (fromEnvironment))
            base = juce::File (fromEnvironment);

    if (base != juce::File())
        o.folderName = base.getChildFile (".VELMORC").getFullPathName();

    return o;
}

void EditorSettings::setBaseFolderOverride (const juce::File& folder)
{
    baseFolderOverride() = folder;
}
} // namespace ORV
