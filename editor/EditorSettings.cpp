#include "editor/EditorSettings.h"

#include "core/SafeXml.h"

namespace ORV
{
namespace
{
juce::File& baseFolderOverride()
{
    static juce::File folder;
    return folder;
}

bool canBeRead (const juce::File& file)
{
    // The framework reads a file only when one exists at the path (after symbolic links).
    if (! file.exists())
        return true;

    const auto xml = readUntrustedXmlFile (file);

    if (xml == nullptr)
        return false;

    // Each value the framework would take for the key, found the way it finds them: the text of
    // a child element when there is one, else the attribute.
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (value->getStringAttribute ("name") != EditorSettings::scaleFactorKey)
            continue;

        const auto* child = value->getFirstChildElement();
        const auto text = child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                           : value->getStringAttribute ("val");

        if (! isReadableNumberText (text))
            return false;
    }

    return true;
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

bool EditorSettings::filesCanBeRead (const juce::PropertiesFile::Options& options)
{
    auto o = options;

    for (const auto commonToAllUsers : { false, true })
    {
        o.commonToAllUsers = commonToAllUsers;

        if (! canBeRead (o.getDefaultFile()))
            return false;
    }

    return true;
}

void EditorSettings::setBaseFolderOverride (const juce::File& folder)
{
    baseFolderOverride() = folder;
}
} // namespace ORV
