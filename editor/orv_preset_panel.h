#pragma once

#include "core/PresetManager.h"
#include "editor/WindowOwner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{
/** The preset bar along the top of the front plate: "Save", "<", the list of presets, ">" and
    "Delete". It lists, loads and saves presets through the processor's preset service, deletes
    the current preset's file, and opens the preset folder on the desktop.

    Dialogs (the save dialog, the question before replacing another preset, the report of a
    failed save) and the desktop opener are reached through setDialogs, so that tests can answer
    them; by default they are the framework's file chooser, the system's message window
    (InfoWindow) and the desktop opener. A dialog's answer reaches the bar only while the bar
    exists.

    Everything runs on the message thread.
*/
class PresetPanel : public juce::Component
    , private juce::Button::Listener
    , private juce::ComboBox::Listener
{
public:
    /** The list box of the bar: rebuilds its items right before its menu opens. */
    class RefreshingComboBox : public juce::ComboBox
    {
    public:
        /** [message] Called before the menu is shown. */
        std::function<void()> onBeforePopup;

        /** [message] Calls onBeforePopup, then shows the menu. */
        void showPopup() override;
    };

    /** How the bar asks and tells the user and reaches the desktop. */
    struct Dialogs
    {
        /** Asks for the file to save to and calls back once with it (an empty file when cancelled). */
        std::function<void (std::function<void (const juce::File&)> onChosen)> chooseSaveFile;

        /** Asks a yes/no question (title, message, text of the yes button) and calls back once. */
        std::function<void (const juce::String&, const juce::String&, const juce::String&, std::function<void (bool)> onAnswer)> confirm;

        /** Tells the user something (title, message). */
        std::function<void (const juce::String&, const juce::String&)> tell;

        /** Opens a folder with the desktop's file manager. */
        std::function<void (const juce::File&)> openFolder;
    };

    /** The id of the list's last item, "Open Presets Folder...". */
    static constexpr int openFolderItemId = 1000000;

    /** [message] Builds the five controls and fills the list. The service must outlive the bar. */
    explicit PresetPanel (Service::PresetManager& presetManager);

    /** [message] Closes this bar's open dialogs; their answers are dropped. */
    ~PresetPanel() override;

    /** [message] Rebuilds the list from the preset folder and selects the current preset. */
    void loadPresetList();

    /** [message] Adds the presets below a folder prefix to a menu, sub-folders first as sub-menus. */
    void addMenuEntries (juce::PopupMenu& menu, const juce::String& prefix);

    /** [message] Lays out the five controls in the bar's bounds. */
    void resized() override;

    /** [message] Replaces the dialogs; entries left empty keep their defaults. */
    void setDialogs (Dialogs replacements);

private:
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    void step (int direction);
    void deleteCurrentPreset();
    void saveToChosenFile (const juce::File& chosenFile);
    void writePreset (const juce::File& chosenFile);
    int idOfCurrentPreset() const;
    void selectCurrentPreset();

    Dialogs defaultDialogs();

    Service::PresetManager& presetManager;

    juce::TextButton saveButton;
    juce::TextButton deleteButton;
    juce::TextButton previousPresetButton;
    juce::TextButton nextPresetButton;
    RefreshingComboBox presetList;
    juce::StringArray presets;
    std::unique_ptr<juce::FileChooser> fileChooser;

    Dialogs dialogs;

    /** The open question, if any: closed with the bar. */
    ORV::WindowOwner windows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
} // namespace Gui
