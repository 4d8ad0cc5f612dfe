/*
 * Builds the preset bar's controls, keeps the combo box's items in step with the preset folder,
 * and sends clicks and list choices to the preset service. Item ids are positions in presets plus
 * one. loadPresetList rebuilds the list on construction, before each popup, and after every step,
 * delete and save, so an id always indexes the current snapshot. All dialogs go through the
 * replaceable dialogs table. Callbacks that may arrive later hold a SafePointer and do nothing
 * once the bar is gone.
 */
#include "editor/orv_preset_panel.h"

#include "editor/DesktopOpener.h"
#include "editor/orv_info_window.h"

namespace Gui
{
void PresetPanel::RefreshingComboBox::showPopup()
{
    // Rebuilding here means the menu shows files added or removed on disk since the last build.
    if (onBeforePopup != nullptr)
        onBeforePopup();

    juce::ComboBox::showPopup();
}

//==============================================================================
PresetPanel::PresetPanel (Service::PresetManager& manager)
    : presetManager (manager)
{
    dialogs = defaultDialogs();

    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &saveButton, "Save" },
        { &deleteButton, "Delete" },
        { &previousPresetButton, "<" },
        { &nextPresetButton, ">" },
    };

    // Each button gets the same cursor and this bar as its listener; the destructor removes the
    // listeners again.
    for (const auto& [button, text] : buttons)
    {
        button->setButtonText (text);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
        button->addListener (this);
    }

    presetList.setTextWhenNothingSelected ("No Preset Selected");
    presetList.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    presetList.onBeforePopup = [this]
    { loadPresetList(); };
    addAndMakeVisible (presetList);
    presetList.addListener (this);

    // Fills the list and selects the current preset so the bar shows the right name at once.
    loadPresetList();
}

PresetPanel::~PresetPanel()
{
    saveButton.removeListener (this);
    deleteButton.removeListener (this);
    previousPresetButton.removeListener (this);
    nextPresetButton.removeListener (this);
    presetList.removeListener (this);

    // Destroying an open save dialog kills it without a report; an open question is closed
    // with the bar (windows), also without a report.
    fileChooser.reset();
}

PresetPanel::Dialogs PresetPanel::defaultDialogs()
{
    Dialogs defaults;

    // The chooser is kept in fileChooser so it stays alive while it runs asynchronously. Launching
    // again destroys the previous chooser.
    defaults.chooseSaveFile = [this] (std::function<void (const juce::File&)> onChosen)
    {
        // The arguments are the title, the starting folder, the file pattern built from the
        // service's extension, use of the native dialog, file packages not treated as folders, and
        // no parent component.
        fileChooser = std::make_unique<juce::FileChooser> ("Please enter the name of the preset to save",
                                                           presetManager.presetFolder,
                                                           "*." + presetManager.extension,
                                                           true,
                                                           false,
                                                           nullptr);

        // The framework's own browser, used where the desktop has no dialog program, needs to be
        // told that files are what is chosen (it asserts and lists nothing otherwise).
        fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                  [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser)
                                  { onChosen (chooser.getResult()); });
    };

    // The question is tied to the bar and closes with it; the report stays on the screen
    // after the bar went, as the system's message windows do.
    defaults.confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& yesText, std::function<void (bool)> onAnswer)
    { new InfoWindow (title, message, yesText, "Cancel", std::move (onAnswer), &windows); };

    defaults.tell = [] (const juce::String& title, const juce::String& message)
    { new InfoWindow (title, message, "OK", {}, {}); };

    defaults.openFolder = [] (const juce::File& folder)
    { ORV::DesktopOpener::openFile (folder); };

    return defaults;
}

void PresetPanel::setDialogs (Dialogs replacements)
{
    // Only filled entries replace the current ones, so a test can swap out a single dialog.
    if (replacements.chooseSaveFile != nullptr)
        dialogs.chooseSaveFile = std::move (replacements.chooseSaveFile);

    if (replacements.confirm != nullptr)
        dialogs.confirm = std::move (replacements.confirm);

    if (replacements.tell != nullptr)
        dialogs.tell = std::move (replacements.tell);

    if (replacements.openFolder != nullptr)
        dialogs.openFolder = std::move (replacements.openFolder);
}

//==============================================================================
void PresetPanel::loadPresetList()
{
    // Clearing without notification fires no comboBoxChanged.
    presetList.clear (juce::dontSendNotification);
    // This snapshot is what item ids index into until the next rebuild.
    presets = presetManager.getAllPresets();

    auto& menu = *presetList.getRootMenu();
    addMenuEntries (menu, {});
    menu.addSeparator();
    // The id 1000000 stays clear of preset ids, which run from 1 to presets.size().
    menu.addItem (openFolderItemId, "Open Presets Folder...", true, false);

    selectCurrentPreset();
}

// Example: for presets "A/x", "A/B/y" and "z", the top level gets a sub-menu A and the item z (id
// 3). A holds a sub-menu B with y (id 2), followed by x (id 1). Folders come first, in the order
// they are first seen.
void PresetPanel::addMenuEntries (juce::PopupMenu& menu, const juce::String& prefix)
{
    juce::StringArray folders;

    for (const auto& entry : presets)
    {
        if (! entry.startsWith (prefix))
            continue;

        const auto rest = entry.substring (prefix.length());

        if (! rest.containsChar ('/'))
            continue;

        const auto folder = rest.upToFirstOccurrenceOf ("/", false, false);

        // A folder gets one sub-menu however many presets it holds.
        if (folders.contains (folder))
            continue;

        folders.add (folder);
        juce::PopupMenu subMenu;
        addMenuEntries (subMenu, prefix + folder + "/");
        menu.addSubMenu (folder, subMenu);
    }

    for (int i = 0; i < presets.size(); ++i)
    {
        const auto& entry = presets[i];

        // Ids are the index plus one across every sub-menu, so id 0 stays "nothing selected" and
        // each id maps back to presets.
        if (entry.startsWith (prefix) && ! entry.substring (prefix.length()).containsChar ('/'))
            menu.addItem (i + 1, entry.substring (prefix.length()), true, false);
    }
}

int PresetPanel::idOfCurrentPreset() const
{
    const auto current = presetManager.currentPreset.toString();
    // An empty name gives 0, and so does a name missing from the list (indexOf's -1 plus 1); both
    // show "No Preset Selected".
    return current.isEmpty() ? 0 : presets.indexOf (current) + 1;
}

void PresetPanel::selectCurrentPreset()
{
    presetList.setSelectedId (idOfCurrentPreset(), juce::dontSendNotification);
}

//==============================================================================
void PresetPanel::resized()
{
    // An 8 px margin is kept on the left and top, 16 px is taken off the height, and each control
    // loses 8 px of its slice as a gap. For a width of 508: innerWidth is 500, Save is at x 8 and
    // 92 wide, "<" at 108 and 42 wide, the list at 158 and 192 wide, ">" at 358 and 42 wide, and
    // Delete at 408 and 92 wide.
    const auto innerWidth = juce::jmax (0, getWidth() - 8);
    const auto controlHeight = juce::jmax (0, getHeight() - 16);

    const auto share = [innerWidth] (float fraction)
    { return static_cast<int> (fraction * static_cast<float> (innerWidth)); };

    // Delete asks for the whole width, so the jmin below gives it whatever is left, including
    // pixels lost by rounding the other shares down.
    const std::pair<juce::Component*, int> slices[] = {
        { &saveButton, share (0.2f) },
        { &previousPresetButton, share (0.1f) },
        { &presetList, share (0.4f) },
        { &nextPresetButton, share (0.1f) },
        { &deleteButton, innerWidth },
    };

    auto offset = 0;

    for (const auto& [component, wanted] : slices)
    {
        // On a narrow bar the jmin keeps later slices inside the bar, and the jmax stops widths
        // from going negative.
        const auto width = juce::jmin (wanted, innerWidth - offset);
        component->setBounds (8 + offset, 8, juce::jmax (0, width - 8), controlHeight);
        offset += width;
    }
}

//==============================================================================
void PresetPanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
    {
        // The SafePointer drops a file chosen after the bar has been destroyed.
        dialogs.chooseSaveFile ([safeThis = juce::Component::SafePointer<PresetPanel> (this)] (const juce::File& chosenFile)
                                {
                                    if (safeThis != nullptr)
                                        safeThis->saveToChosenFile (chosenFile); });
    }
    else if (button == &previousPresetButton)
    {
        step (-1);
    }
    else if (button == &nextPresetButton)
    {
        step (1);
    }
    else if (button == &deleteButton)
    {
        deleteCurrentPreset();
    }
}

void PresetPanel::step (int direction)
{
    // The list is read fresh from the service rather than from the snapshot, so files changed
    // since the last rebuild are stepped over correctly.
    const auto list = presetManager.getAllPresets();
    const auto count = list.size();

    if (count > 0)
    {
        const auto current = list.indexOf (presetManager.currentPreset.toString());

        // From the first preset "<" goes to the last, from the last ">" to the first; without a
        // current preset in the list, "<" starts at the last and ">" at the first. A preset that
        // does not load is stepped over.
        auto index = current < 0 ? (direction < 0 ? count : -1) : current;

        // The tries are bounded by count, so failing loads end the loop. When the current preset
        // is in the list, the last try lands on it again: with count 3, current 0 and ">", the
        // tries go to 1, 2 and then 0.
        for (int tries = 0; tries < count; ++tries)
        {
            // Adding count keeps the left operand of % non-negative. With count 3 and no current
            // preset, "<" starts at 3 and lands on 2, and ">" starts at -1 and lands on 0.
            index = (index + direction + count) % count;

            if (presetManager.loadPreset (list[index]))
                break;
        }
    }

    // The list as it is now, showing the preset that is current after the step.
    loadPresetList();
}

void PresetPanel::deleteCurrentPreset()
{
    const auto current = presetManager.currentPreset.toString();

    // Only a preset of the folder's present list is deleted, never whatever the name points at.
    if (current.isNotEmpty() && presetManager.getAllPresets().contains (current))
    {
        const auto file = presetManager.getPresetFile (current);

        // The name is cleared only when the file was really deleted; otherwise the preset stays
        // current.
        if (file.existsAsFile() && file.deleteFile())
            presetManager.currentPreset = juce::String();
    }

    loadPresetList();
}

void PresetPanel::saveToChosenFile (const juce::File& chosenFile)
{
    // An empty path is what a cancelled chooser gives, so nothing is saved.
    if (chosenFile.getFullPathName().isEmpty())
        return;

    const auto name = presetManager.presetNameFor (chosenFile);
    const auto target = presetManager.getPresetFile (name);

    // Overwriting the current preset's own file is not questioned. Neither is a missing file or an
    // empty target.
    if (target != juce::File() && target.exists() && name != presetManager.currentPreset.toString())
    {
        dialogs.confirm ("Replace preset?",
                         "A preset named " + name.quoted() + " exists already. Do you want to replace it?",
                         "Replace",
                         [safeThis = juce::Component::SafePointer<PresetPanel> (this), chosenFile] (bool replace)
                         {
                             if (safeThis != nullptr && replace)
                                 safeThis->writePreset (chosenFile);
                         });
        return;
    }

    writePreset (chosenFile);
}

void PresetPanel::writePreset (const juce::File& chosenFile)
{
    // The list is rebuilt whether or not the save worked, so a newly written preset appears and
    // gets selected.
    const auto result = presetManager.savePreset (chosenFile);

    if (result.failed())
        dialogs.tell ("Preset not saved", result.getErrorMessage());

    loadPresetList();
}

//==============================================================================
void PresetPanel::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &presetList)
        return;

    const auto id = presetList.getSelectedId();

    if (id == openFolderItemId)
    {
        // Selecting the current preset again keeps the box from showing "Open Presets Folder..."
        // as its choice.
        selectCurrentPreset();

        const auto& folder = presetManager.presetFolder;

        // When the folder does not exist its parent is opened instead; when neither exists,
        // nothing opens.
        if (folder.isDirectory())
            dialogs.openFolder (folder);
        else if (folder.getParentDirectory().isDirectory())
            dialogs.openFolder (folder.getParentDirectory());

        return;
    }

    // Ids outside 1 .. presets.size(), such as 0 after the selection is cleared, are ignored.
    if (id >= 1 && id <= presets.size())
    {
        presetManager.loadPreset (presets[id - 1]);

        // A preset that did not load leaves the current one showing.
        selectCurrentPreset();
    }
}
} // namespace Gui
