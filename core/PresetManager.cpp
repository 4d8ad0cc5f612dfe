/*
 * Keeps presets as XML files with the "fxb" extension in a fixed folder under the user's documents
 * directory, and moves them to and from the plugin's live parameter tree. Saving copies the live
 * state, drops session and connection data and non-automatable parameters, and writes the result.
 * Loading reads the file, removes text nodes, optionally migrates a tree of the wrong root type,
 * and fits it to the live state before replaceState applies it. Names are '/'-separated paths
 * checked by isValidPresetName and getPresetFile, so each file resolves inside the preset folder.
 * The current name is a Value bound to a root property, cleared when DEVICE_IP changes and rebound
 * when the tree is redirected.
 */
#include "core/PresetManager.h"

#include "core/Identifiers.h"
#include "core/SafeXml.h"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>

namespace Service
{
namespace
{
namespace IDs = ORV::IDs;

// Child types holding the current session's connection data; saving drops them and loading takes
// them from the live state instead of the file.
const std::vector<juce::Identifier>& runtimeChildren()
{
    static const std::vector<juce::Identifier> list { IDs::DEVICE_IP_LIST, IDs::SERIAL_ARRAY, IDs::DNAME_ARRAY };
    return list;
}

// Root properties holding session or connection state; saving removes them, and loading copies
// each from the live state, or removes it when the live state lacks it.
const std::vector<juce::Identifier>& runtimeProperties()
{
    static const std::vector<juce::Identifier> list {
        IDs::SERIAL,
        IDs::SERIAL_ALERT_WRONG_SERIAL,
        IDs::DEVICE_IP,
        IDs::DEVICE_PORT,
        IDs::SLAVE_CONNECTED_IP,
        IDs::SLAVE_INDEX,
        IDs::DEVICE_COUNT,
        IDs::DEVICE_CHECKER,
        IDs::DEVICE_FINDER,
        IDs::DEVICE_FINDER_RESULT,
        IDs::DEVICE_FINDER_SEARCHING,
        IDs::DEVICE_NAME,
        IDs::DEVICE_ORV_TYPE,
        IDs::CONNECTION,
        IDs::BROADCAST,
        IDs::BROADCAST_DOWN,
        IDs::SEARCHING_DEVICE_NUMBER,
        IDs::UDP_CONNECTED,
        IDs::UDP_CONNECTION_REASON,
        IDs::UDP_JSON_DATA,
        IDs::UDP_JSON_DATA_KNOBS,
        IDs::UDP_JSON_DATA_COMP,
        IDs::PLUGIN_INIT,
        IDs::MOUSE_DRAG,
        IDs::APPDATA_PATH,
        IDs::HTTP_PORT,
        IDs::MANUAL_OVERRIDE,
    };
    return list;
}

const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// getChildWithName finds only the first MANUAL_OVERRIDE child, so one is removed from each direct
// child; a child without one hands removeChild an invalid tree.
void stripParamOverrides (juce::ValueTree tree)
{
    for (auto child : tree)
        child.removeChild (child.getChildWithName (IDs::MANUAL_OVERRIDE), nullptr);
}

// An id that names no parameter gives false, so callers can tell unknown ids from non-automatable
// ones.
bool isAutomatableParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* parameter = state.getParameter (id);
    return parameter != nullptr && parameter->isAutomatable();
}

void sanitizeForSave (juce::ValueTree tree, juce::AudioProcessorValueTreeState& state)
{
    for (const auto& type : runtimeChildren())
        tree.removeChild (tree.getChildWithName (type), nullptr);

    for (const auto& property : runtimeProperties())
        tree.removeProperty (property, nullptr);

    stripParamOverrides (tree);

    // Counting down keeps the indices still to visit valid after child i is removed.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        const auto id = child[idProperty].toString();

        // Only PARAM children naming a known, non-automatable parameter are dropped; a PARAM child
        // with an unknown id stays in the file.
        if (child.hasType (paramType) && state.getParameter (id) != nullptr && ! isAutomatableParameter (state, id))
            tree.removeChild (i, nullptr);
    }
}

// Removes text nodes at every depth so ValueTree::fromXml sees only elements.
void stripTextElements (juce::XmlElement& element)
{
    for (auto* child = element.getFirstChildElement(); child != nullptr;)
    {
        // The next sibling is taken first because removeChildElement with true deletes the child.
        auto* next = child->getNextElement();

        if (child->isTextElement())
            element.removeChildElement (child, true);

        child = next;
    }

    for (auto* child : element.getChildIterator())
        stripTextElements (*child);
}

/** The folder's path with every symbolic link resolved, or empty when it cannot be resolved. */
std::string realPathOf (const juce::File& folder)
{
    std::string result;

    // With a null buffer realpath allocates its result, which must be released with free; when it
    // fails the result stays empty.
    if (auto* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        result = resolved;
        std::free (resolved);
    }

    return result;
}
} // namespace

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state)
    , presetFolder (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                        .getChildFile ("Orvane Audio Kalvander")
                        .getChildFile ("VELMORC")
                        .getChildFile ("Presets"))
    , extension ("fxb")
{
    if (presetFolder.getFullPathName().isEmpty() || ! presetFolder.exists())
        presetFolder.createDirectory();

    // Listening lets a DEVICE_IP change clear the name and a redirect rebind currentPreset.
    valueTreeState.state.addListener (this);
    // Assigning currentPreset from here on writes the root's preset name property.
    currentPreset.referTo (valueTreeState.state.getPropertyAsValue (presetNameProperty, nullptr));
}

PresetManager::~PresetManager()
{
    valueTreeState.state.removeListener (this);
}

//==============================================================================
bool PresetManager::isValidPresetName (const juce::String& name)
{
    // A juce::String ends at its first zero character, so a NUL cannot reach a path from here.
    if (name.isEmpty() || name.containsChar ('\\') || name.startsWithChar ('/') || name.startsWithChar ('~'))
        return false;

    // Splitting on '/' exposes empty, "." and ".." segments, so "a//b" and "a/../b" are refused
    // while "Bass/Warm" passes.
    for (const auto& segment : juce::StringArray::fromTokens (name, "/", {}))
        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;

    return true;
}

juce::File PresetManager::getPresetFile (const juce::String& name) const
{
    if (! isValidPresetName (name))
        return {};

    // For "Bass/Warm" this is Bass/Warm.fxb inside the preset folder.
    const auto file = presetFolder.getChildFile (name + "." + extension);

    // The name checks already keep the file inside; this guards against a folder path that the
    // framework's path joining would treat differently.
    return file.isAChildOf (presetFolder) ? file : juce::File();
}

juce::StringArray PresetManager::getAllPresets() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray names;
    const auto suffix = "." + extension;

    // Each real folder is listed once, under the first path that reaches it: the folders
    // themselves come before any symbolic link to them, and otherwise it is breadth first in
    // name order, so a folder reached twice is always listed under the same name.
    std::set<std::string> visited;
    // Plain subfolders wait in folders and symbolic links in linkedFolders; a link is taken only
    // once no plain folder is waiting.
    std::deque<juce::File> folders { presetFolder }, linkedFolders;

    while (! folders.empty() || ! linkedFolders.empty())
    {
        auto& queue = folders.empty() ? linkedFolders : folders;
        const auto folder = queue.front();
        queue.pop_front();

        // Comparing resolved paths stops a link loop, or two links to one folder, from listing
        // files twice; a folder whose path cannot be resolved is skipped.
        const auto real = realPathOf (folder);

        if (real.empty() || ! visited.insert (real).second)
            continue;

        juce::Array<juce::File> entries;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            entries.add (entry.getFile());

        // Sorting fixes the visiting order, and so which path wins for a shared folder, on every
        // run.
        entries.sort();

        for (const auto& entry : entries)
        {
            if (entry.isDirectory())
            {
                (entry.isSymbolicLink() ? linkedFolders : folders).push_back (entry);
                continue;
            }

            const auto fileName = entry.getFileName();

            if (! fileName.endsWith (suffix))
                continue;

            // For Bass/Warm.fxb below the preset folder this gives "Bass/Warm".
            const auto name = entry.getRelativePathFrom (presetFolder).dropLastCharacters (suffix.length());

            // Keeps only names that lead back to this same file, so any listed name can be handed
            // to loadPreset.
            if (isValidPresetName (name) && getPresetFile (name) == entry)
                names.add (name);
        }
    }

    // Natural order puts "Preset 2" before "Preset 10".
    names.sortNatural();
    return names;
}

//==============================================================================
bool PresetManager::loadPreset (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto file = getPresetFile (name);

    // An invalid name comes back from getPresetFile as the empty File.
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    // When the file cannot be read as XML the tree is invalid and is handled below like a wrong
    // root type.
    auto loaded = [&]
    {
        if (auto xml = ORV::readUntrustedXmlFile (file))
        {
            stripTextElements (*xml);
            return juce::ValueTree::fromXml (*xml);
        }

        return juce::ValueTree();
    }();

    const auto liveType = valueTreeState.state.getType();

    if (! loaded.isValid() || ! loaded.hasType (liveType))
    {
        if (migrator != nullptr)
        {
            // The migrator gets the file and a copy of the live state; a valid result is saved as
            // a new "(migrated)" preset, and the load goes on whether or not that write succeeds.
            if (auto migrated = migrator (file, valueTreeState.copyState()); migrated.isValid())
            {
                // A name that is valid stays valid with this suffix.
                (void) writePreset (name + " (migrated)", migrated);
                loaded = migrated;
            }
        }

        // Checked again because a migrated tree may still have another root type.
        if (! loaded.isValid() || ! loaded.hasType (liveType))
        {
            reportLoadFailure (name);
            return false;
        }
    }

    // The file's tree is never applied as read; replaceState redirects the state, whose listener
    // call rebinds currentPreset, so the name set next lands in the new tree.
    valueTreeState.replaceState (fitToLiveState (loaded));
    currentPreset = name;
    return true;
}

juce::ValueTree PresetManager::fitToLiveState (const juce::ValueTree& loaded) const
{
    const auto& live = valueTreeState.state;
    // Works on a copy so the caller's tree is untouched.
    auto fitted = loaded.createCopy();

    for (const auto& property : runtimeProperties())
    {
        if (live.hasProperty (property))
            fitted.setProperty (property, live[property], nullptr);
        else
            fitted.removeProperty (property, nullptr);
    }

    for (const auto& type : runtimeChildren())
        fitted.removeChild (fitted.getChildWithName (type), nullptr);

    // A file may hold further found-unit lists (this system never saves one): none may stand in
    // front of the live list, where the connection logic and the menu would take it for the units
    // found on the network.
    for (auto list = fitted.getChildWithName (IDs::DEVICE_IP_LIST); list.isValid(); list = fitted.getChildWithName (IDs::DEVICE_IP_LIST))
        fitted.removeChild (list, nullptr);

    stripParamOverrides (fitted);

    // Each non-automatable parameter keeps its live PARAM child: the file's first child with that
    // id is removed and a copy of the live one appended.
    for (const auto& liveChild : live)
    {
        const auto id = liveChild[idProperty].toString();

        if (! liveChild.hasType (paramType) || valueTreeState.getParameter (id) == nullptr || isAutomatableParameter (valueTreeState, id))
            continue;

        fitted.removeChild (fitted.getChildWithProperty (idProperty, id), nullptr);
        fitted.appendChild (liveChild.createCopy(), nullptr);
    }

    // A value that is not a finite number ("nan", "inf", or an exponent too long for the
    // framework's reader) must reach neither the host nor the unit: such a parameter keeps its
    // live value. The framework reads the value of every child that carries a parameter's id,
    // whatever its type, so every such child is checked.
    for (auto child : fitted)
    {
        if (! child.hasProperty (valueProperty))
            continue;

        auto* parameter = valueTreeState.getParameter (child[idProperty].toString());

        // The text check runs first; "0.5" passes both tests, "nan" fails, and the replacement is
        // the current value in the parameter's own range.
        if (parameter != nullptr
            && (! ORV::isReadableNumberText (child[valueProperty].toString()) || ! std::isfinite (static_cast<float> (child[valueProperty]))))
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }

    // A parameter the file does not mention keeps its live value (the framework would reset it).
    for (auto* parameter : valueTreeState.processor.getParameters())
    {
        // Only ranged parameters have an id and range to write; a file lacking "gain", say, gets a
        // PARAM child with gain's current value.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ! fitted.getChildWithProperty (idProperty, ranged->getParameterID()).isValid())
        {
            fitted.appendChild (juce::ValueTree (paramType, { { idProperty, ranged->getParameterID() }, { valueProperty, ranged->convertFrom0to1 (ranged->getValue()) } }),
                                nullptr);
        }
    }

    // The live found-unit list is appended after every copy from the file was removed, so it is
    // the only one left.
    if (const auto list = live.getChildWithName (IDs::DEVICE_IP_LIST); list.isValid())
        fitted.appendChild (list.createCopy(), nullptr);

    return fitted;
}

void PresetManager::reportLoadFailure (const juce::String& name) const
{
    // With no handler set, a failure shows only in the false return.
    if (onError != nullptr)
        onError ("Preset could not be loaded",
                 name.quoted() + " could not be loaded. The file may be corrupted or saved by an incompatible version of the plugin.");
}

//==============================================================================
juce::String PresetManager::presetNameFor (const juce::File& chosenFile) const
{
    if (chosenFile.getFullPathName().isEmpty())
        return {};

    auto name = chosenFile.getFileName();
    const auto suffix = "." + extension;

    // Matching ignores case, so "Warm.FXB" gives "Warm", while "Warm.xml" keeps its extension in
    // the name.
    if (name.endsWithIgnoreCase (suffix))
        name = name.dropLastCharacters (suffix.length());

    if (name.isEmpty())
        return {};

    const auto folder = chosenFile.getParentDirectory();

    // A file in a subfolder keeps that path, e.g. Bass/Warm.fxb gives "Bass/Warm"; a file outside
    // the folder keeps only its file name and is saved into the preset folder.
    if (chosenFile.isAChildOf (presetFolder) && folder.getFullPathName() != presetFolder.getFullPathName())
        name = folder.getRelativePathFrom (presetFolder).replaceCharacter ('\\', '/') + "/" + name;

    return name;
}

juce::Result PresetManager::savePreset (const juce::File& chosenFile)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto name = presetNameFor (chosenFile);

    if (name.isEmpty())
        return juce::Result::fail ("The chosen file gives no preset name.");

    if (! isValidPresetName (name))
        return juce::Result::fail (name.quoted() + " cannot be used as a preset name.");

    // The preset goes to getPresetFile(name), not to the chosen file's own path.
    const auto result = writePreset (name, valueTreeState.copyState());

    // The name changes only after a successful write.
    if (result.wasOk())
        currentPreset = name;

    return result;
}

juce::Result PresetManager::writePreset (const juce::String& name, const juce::ValueTree& state) const
{
    const auto file = getPresetFile (name);

    if (file == juce::File())
        return juce::Result::fail (name.quoted() + " cannot be used as a preset name.");

    // Sanitizing a copy leaves the caller's tree untouched.
    auto content = state.createCopy();
    sanitizeForSave (content, valueTreeState);
    content.setProperty (presetNameProperty, name, nullptr);

    // A name such as "Bass/Warm" needs its Bass subfolder created first.
    if (const auto created = file.getParentDirectory().createDirectory(); created.failed())
        return juce::Result::fail ("The folder " + file.getParentDirectory().getFullPathName().quoted() + " could not be created: "
                                   + created.getErrorMessage());

    const auto xml = content.createXml();

    // Written aside and renamed over the old file, so a failed write leaves the old preset whole.
    if (xml == nullptr || ! xml->writeTo (file))
        return juce::Result::fail ("The file " + file.getFullPathName().quoted() + " could not be written.");

    return juce::Result::ok();
}

//==============================================================================
void PresetManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The root listener also hears child trees, so a DEVICE_IP change anywhere below reaches here.
    if (property != IDs::DEVICE_IP)
        return;

    // Clears the name on the changed tree, which may be a child, and through currentPreset on the
    // root; the nested property change returns at the check above.
    tree.setProperty (presetNameProperty, juce::String(), nullptr);
    currentPreset = juce::String();
}

void PresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    // Without this the Value would keep pointing at the old tree's property after replaceState.
    currentPreset.referTo (tree.getPropertyAsValue (presetNameProperty, nullptr));
}
} // namespace Service
