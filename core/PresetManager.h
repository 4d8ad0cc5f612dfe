#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Service
{
/** The preset service of one processor: lists, loads and saves the user's presets, XML files
    with the extension "fxb" below the documents folder (sub-folders allowed; a preset's name is
    its path relative to the preset folder, "/" between folders, without the extension), and keeps
    the current preset's name in the state property "presetName", which it empties whenever the
    unit address DEVICE_IP changes.

    A preset holds the parameters and the state's other non-runtime properties and children; the
    27 runtime properties and the found-unit list belong to the live connection and are neither
    saved nor replaced by a load.

    Preset names and files are outside input: a name that could leave the preset folder is
    refused, listing never loops on symbolic links, and a file is read size-capped and checked
    before it is parsed.

    Threading: everything runs on the message thread. The state-tree callbacks run on the thread
    that changes the tree, which is always the message thread: a host-state restore on another
    thread writes no tree property there, it posts its PLUGIN_INIT change to the message thread
    (PluginProcessor::setStateInformation). The callback ignores every property but DEVICE_IP.
    The service takes no lock; the parameter state's own lock guards the swap of a load.
*/
class PresetManager : private juce::ValueTree::Listener
{
public:
    /** The root property that holds the current preset's name. */
    static constexpr const char* presetNameProperty = "presetName";

    /** [message] Keeps the parameter state, creates the preset folder when nothing is at its
        path, listens to the state tree and binds currentPreset to "presetName". */
    explicit PresetManager (juce::AudioProcessorValueTreeState& state);

    /** [message] Stops listening to the state tree. */
    ~PresetManager() override;

    /** [any] Whether a name can name a preset: not empty, no backslash, not beginning with "/"
        or "~", and no empty, "." or ".." folder segment. */
    static bool isValidPresetName (const juce::String& name);

    /** [message] The file of a preset (whether or not it exists); an empty file for a name that
        isValidPresetName refuses, so that nothing outside the preset folder is ever named. */
    juce::File getPresetFile (const juce::String& name) const;

    /** [message] The names of all presets in the folder and its sub-folders, in natural order
        ignoring case. Each real folder is visited once, so symbolic-link cycles end; files whose
        names cannot be loaded back are left out. */
    juce::StringArray getAllPresets() const;

    /** [message] Loads a preset into the parameter state, keeping the runtime properties and
        the found-unit list live, and makes it the current preset. Returns false, changing
        nothing, for an invalid or missing name; a file that cannot be used (too large, not XML,
        a document type or entities, nested too deep, another root) is also reported through
        onError when that is set. */
    bool loadPreset (const juce::String& name);

    /** [message] The preset name that saving the file chosen in a save dialog gives: the file's
        name without a trailing ".fxb" (any other extension stays part of the name), prefixed by
        its folder's path when it lies in a sub-folder of the preset folder. Empty when the
        chosen file gives no usable name. */
    juce::String presetNameFor (const juce::File& chosenFile) const;

    /** [message] Saves the live state as the preset presetNameFor gives for the chosen file,
        replacing a file of that name. "presetName" changes only after the file was written;
        on failure nothing changes and the result says why. */
    juce::Result savePreset (const juce::File& chosenFile);

    /** Optional report of a preset that fails to load: (title, message). */
    std::function<void (const juce::String&, const juce::String&)> onError;

    /** Optional converter of preset files that are not state trees: (file, copy of the live
        state) -> converted tree, or an invalid tree when it cannot convert the file. */
    std::function<juce::ValueTree (const juce::File&, juce::ValueTree)> migrator;

    juce::AudioProcessorValueTreeState& valueTreeState;

    /** Bound to "presetName" of the tree the parameter state holds; empty: no current preset. */
    juce::Value currentPreset;

    /** The preset folder: documents folder / "Orvane Audio Kalvander" / "VELMORC" / "Presets". */
    juce::File presetFolder;

    /** The preset files' extension, without the dot. */
    juce::String extension;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Sanitizes a copy of the tree, names it and writes it to the preset's file. */
    juce::Result writePreset (const juce::String& name, const juce::ValueTree& state) const;

    /** The loaded tree fitted to the live state: runtime data taken from the live state. */
    juce::ValueTree fitToLiveState (const juce::ValueTree& loaded) const;

    void reportLoadFailure (const juce::String& name) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
} // namespace Service
