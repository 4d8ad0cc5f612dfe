#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace ORV
{
/** Where the editor keeps its own settings ("scaleFactor"): the properties file "VELMORC.settings"
    in the folder ".VELMORC", the file for all users when it can be written, else the user's own.
    When another folder is given (see folderVariable), one file below it takes the place of both. */
struct EditorSettings
{
    /** [message] The storage options of the editor settings file. */
    static juce::PropertiesFile::Options options();

    /** [message] Replaces both files (all users and the user's own) by one file below the given
        folder, ".VELMORC/VELMORC.settings", which then serves as either; an empty file restores the
        normal places. Takes precedence over folderVariable. For tests, which may run as root and
        must not write under "/var". */
    static void setBaseFolderOverride (const juce::File& folder);

    /** Environment variable naming a folder (absolute path) whose one file replaces both, as
        setBaseFolderOverride does (unless that gave a folder): demos and tests run the programs
        with it, so that nothing is written for the whole machine or the user. */
    static constexpr const char* folderVariable = "ORV_EDITOR_SETTINGS_FOLDER";

    /** [message] Whether the settings files of these options (the file for all users and the
        user's own, which ApplicationProperties opens together) may be given to the framework's
        reader, which trusts what it reads: each is absent, or passes the checks that host states
        and presets get (readUntrustedXmlFile) and holds no "scaleFactor" text that the framework's
        number reader cannot take. */
    static bool filesCanBeRead (const juce::PropertiesFile::Options& options);

    /** Key of the editor's last scale. */
    static constexpr const char* scaleFactorKey = "scaleFactor";
};
} // namespace ORV
