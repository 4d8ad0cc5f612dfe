#pragma once

#include "editor/BackgroundImage.h"
#include "editor/DeviceSettingsComponent.h"
#include "editor/LookAndFeelSlider.h"
#include "editor/PlateLayout.h"
#include "editor/PlugInSettingsComponent.h"
#include "editor/SettingsWindow.h"
#include "editor/SliderWithOverrideLED.h"
#include "editor/VUMeterComponent.h"
#include "editor/VelmoImageManager.h"
#include "editor/WindowOwner.h"
#include "editor/orv_preset_panel.h"
#include "editor/orv_velmo_meter_needle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace ORV
{
class PluginProcessor;

/** The front plate: the unit's front panel at its native 2465 x 450 pixels with nine knobs and four
    switches bound to the parameters, the gain-reduction needle over its meter frame, the menu
    button, the "Searching for device…" banner and the unit's address. It follows the state tree:
    controls are enabled and opaque only while a unit is fully connected, the banner shows while a
    search runs or a connected unit's stream is awaited, the needle follows `COMP`, and an
    arbitration reason opens "Device unavailable".

    Threading: everything runs on the message thread except valueTreePropertyChanged, which runs on
    the thread that changed the tree. It sets the needle's atomic target there and posts all other
    work to the message thread through a weak reference, so nothing reaches a closed editor.
*/
class VelmoEditor : public juce::Component
    , private juce::ValueTree::Listener
    , private juce::ChangeListener
{
public:
    /** [message] Builds the plate for the processor and its parameter state. */
    VelmoEditor (PluginProcessor& processor, juce::AudioProcessorValueTreeState& apvts);

    /** [message] Closes the windows it opened; results still due from them are dropped. */
    ~VelmoEditor() override;

    /** The plate's native size (PlateLayout). */
    static constexpr int nativeWidth = PlateLayout::nativeWidth;
    static constexpr int nativeHeight = PlateLayout::nativeHeight;

    //==============================================================================
    /** [message] Black under everything the children draw. */
    void paint (juce::Graphics& g) override;

    /** [message] Places every part at its fixed rectangle of the native plane. */
    void resized() override;

    /** [message] A drag on the plate's own surface (not on a child) sets `MOUSE_DRAG`. */
    void mouseDrag (const juce::MouseEvent& event) override;

    /** [message] Clears `MOUSE_DRAG`. */
    void mouseUp (const juce::MouseEvent& event) override;

    //==============================================================================
    /** [any] The enabling rule: a non-blank `DEVICE_IP`, `CONNECTION` and `UDP_CONNECTED` true and
        `DEVICE_FINDER_SEARCHING` false. */
    static bool controlsEnabledFor (const juce::ValueTree& root);

    /** [any] Whether "Searching for device…" shows: while `DEVICE_FINDER_SEARCHING` is true, and
        while a unit at a non-blank `DEVICE_IP` counts as connected but its stream does not arrive
        (`UDP_CONNECTED` false), when the controls are disabled without a search running. */
    static bool bannerShowsFor (const juce::ValueTree& root);

    /** [message] Enables the knobs, switches, meter, needle and picture, or disables them; knobs,
        meter and needle are drawn at half opacity while disabled. */
    void setControlsEnabled (bool enabled);

    /** [message] The address label: nothing while searching, else the address, else "—". */
    void updateDeviceIpLabel();

    /** [message] Whether the knobs have their film strip (it is decoded in the background the
        first time an editor opens in this process). */
    bool hasKnobFilmStrip() const;

    /** [message] Opens a message window with an OK button, unless one opened here is still open. */
    void showDeviceInfoWindow (const juce::String& title, const juce::String& message);

    //==============================================================================
    /** [message] Builds the menu for the current state (as every click on the menu button does)
        and returns it. */
    const juce::PopupMenu& buildMenu();

    /** [message] The menu button's click: builds the menu and shows it; the choice comes back
        through handleMenuResult unless the editor is gone by then. */
    void showMenu();

    /** [message] Performs the action of a menu entry; 0 (dismissed) and unknown ids do nothing. */
    void handleMenuResult (int result);

    /** [message] Opens the address dialog; OK passes its text to acceptTypedAddress. */
    void showAddressDialog();

    /** [message] Asks whether the unit should blink its Bypass button; OK starts the identify
        blink of the processor if it has a unit address then. The window may outlive this editor;
        it closes unanswered when the processor goes. */
    void showIdentifyConfirmation();

    /** [message] Selects a typed unit address, or says "Invalid IP". */
    void acceptTypedAddress (const juce::String& typed);

    /** Ids of the menu entries; unit i of the list has deviceMenuIdBase + i. */
    enum MenuId
    {
        showIpId = 1,
        websiteId = 2,
        updatesId = 3,
        aboutId = 5,
        setIpId = 6,
        rescanId = 100,
        identifyId = 102,
        deviceMenuIdBase = 1000
    };

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** [message] The picture cache finished a picture: the knobs take the film strip. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** [message] Recomputes the banner, the enabling and the address label after a change of
        the given connection property. */
    void updateConnection (const juce::Identifier& property);

    /** [message] Replaces the preset bar by a fresh one. */
    void rebuildPresetPanel();

    /** [message] Keeps an address dialog this editor opened, to close it with the editor. */
    void trackDialog (juce::Component* dialog);

    juce::String currentAddress() const;

    //==============================================================================
    juce::AudioProcessorValueTreeState& apvts;
    PluginProcessor& processor;

    juce::Image* backgroundImage = nullptr;
    juce::Image* knobOnImage = nullptr;
    juce::Image* knobOffImage = nullptr;
    juce::Image* knobStripImage = nullptr;
    juce::Image menuImage, menuDownImage;
    std::shared_ptr<VelmoImageManager> imageManager;

    juce::Value deviceIp;
    juce::Value mouseDragValue;

    LookAndFeelSlider lookAndFeelSlider;
    std::unique_ptr<BackgroundImage> background;
    std::unique_ptr<Gui::PresetPanel> presetPanel;
    std::unique_ptr<juce::ImageButton> menuButton;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::unique_ptr<DeviceSettingsComponent> deviceSettings;
    std::unique_ptr<PlugInSettingsComponent> pluginSettings;
    juce::OwnedArray<SliderWithOverrideLED> knobs;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    juce::OwnedArray<juce::ImageButton> buttons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachments;
    std::unique_ptr<VUMeterComponent> vuMeter;
    std::unique_ptr<VelmoMeterNeedle> meterNeedle;
    std::unique_ptr<juce::Label> searchingLabel;
    std::unique_ptr<juce::Label> deviceIpLabel;
    juce::Component::SafePointer<juce::Component> deviceInfoWindow;
    std::unique_ptr<juce::PopupMenu> menu;
    std::unique_ptr<juce::PopupMenu::Options> menuOptions;
    std::vector<std::pair<juce::String, juce::String>> menuDevices;

    /** The message and About windows opened from this editor, closed with it. */
    WindowOwner windowOwner;

    /** The address dialogs opened from this editor that may still be open. */
    juce::Array<juce::Component::SafePointer<juce::Component>> addressDialogs;

    // Made on the message thread; closures posted from other threads copy it.
    juce::Component::SafePointer<VelmoEditor> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoEditor)
};
} // namespace ORV
