/*
 * Builds the front plate from the processor's knob and button parameter lists and keeps it in step
 * with the state tree. The constructor creates every child, binds knobs and switches to parameters
 * through attachments, and registers on the tree and the picture cache; the destructor removes
 * those listeners before tearing down. Tree changes from any thread go straight to the needle or,
 * through selfReference, to updateConnection and showDeviceInfoWindow on the message thread.
 * controlsEnabledFor and bannerShowsFor are the two rules each connection update reads.
 * changeListenerCallback installs the knob film strip once its background decode is done.
 */
#include "editor/VelmoEditor.h"

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "editor/CustomFontLookAndFeel.h"
#include "editor/PictureCache.h"
#include "editor/PlateLayout.h"
#include "editor/orv_info_window.h"

namespace ORV
{
namespace
{
// Root property that holds the chosen meter picture number; the constructor writes 0 when the tree
// lacks it.
const juce::Identifier meterImageNumberId { "meterImageNumber" };

juce::String searchingText() { return juce::String (juce::CharPointer_UTF8 ("Searching for device\xe2\x80\xa6")); }
juce::String noAddressText() { return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")); }

bool hasVisibleCharacter (const juce::String& text)
{
    return text.trim().isNotEmpty();
}
} // namespace

VelmoEditor::VelmoEditor (PluginProcessor& p, juce::AudioProcessorValueTreeState& state)
    : apvts (state)
    , processor (p)
    , settingsWindow (std::make_unique<SettingsWindow>())
{
    // Set on the message thread before any listener is registered, so closures posted from other
    // threads only ever copy an existing weak reference.
    selfReference = this;
    auto& root = apvts.state;

    menuImage = PictureCache::getInstance()->get ("Menu_png");
    menuDownImage = PictureCache::getInstance()->get ("Menu_Down_png");

    // Listening before the image manager starts the film strip's background decode: a decode
    // that ends before anyone listens sends no change message, and the knobs would stay blank.
    PictureCache::getInstance()->addChangeListener (this);
    imageManager = std::make_shared<VelmoImageManager>();

    backgroundImage = imageManager->getBackgroundImage();
    // The plate picture is buffered to an image, so repaints of the children above it reuse the
    // cached rendering of the large picture.
    background = std::make_unique<BackgroundImage> (*backgroundImage, false);
    background->setBufferedToImage (true);

    // Raw pointers into images the manager owns; they stay valid while the imageManager member
    // holds the manager.
    knobOnImage = imageManager->knobOn.get();
    knobOffImage = imageManager->knobOff.get();
    knobStripImage = imageManager->potiStrip.get();

    // A stored meter number is read back; a tree without one gets 0.
    if (root.hasProperty (meterImageNumberId))
        imageManager->getMeterImage (static_cast<int> (root[meterImageNumberId]));
    else
    {
        imageManager->getMeterImage (0);
        root.setProperty (meterImageNumberId, 0, nullptr);
    }

    presetPanel = std::make_unique<Gui::PresetPanel> (*processor.presetManager);

    menuButton = std::make_unique<juce::ImageButton> ("MenuButton");
    addAndMakeVisible (*presetPanel);
    addAndMakeVisible (*background);
    addAndMakeVisible (*menuButton);
    menuButton->setImages (true, true, false, menuImage, 1.0f, juce::Colours::transparentBlack, menuImage, 1.0f, juce::Colours::transparentBlack, menuDownImage, 1.0f, juce::Colours::transparentBlack, 0.0f);

    // One knob per knob descriptor, in descriptor order: resized and valueTreeRedirected pair
    // knobs[i] with knobParameters[i]. A descriptor without a matching PARAM child gives an
    // invalid node and so a knob without lamp.
    for (auto* descriptor : processor.knobParameters)
    {
        auto paramNode = root.getChildWithProperty ("id", descriptor->paramID);
        auto* knob = new SliderWithOverrideLED (paramNode);
        // The attachment keeps the slider and the parameter in step both ways. It refers to the
        // slider, so the destructor removes the attachments before the knobs.
        sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (apvts, descriptor->paramID, knob->slider));
        knob->slider.setLookAndFeel (&lookAndFeelSlider);
        lookAndFeelSlider.setFilmStrip (*knobStripImage);
        knob->slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        addAndMakeVisible (knob);
        knobs.add (knob);
    }

    for (auto* descriptor : processor.buttonParameters)
    {
        // Switches are toggle image buttons: the on picture serves as normal and hover image, the
        // off picture as pressed image. Clicking toggles the state, and the attachment writes it
        // into the parameter.
        auto* button = new juce::ImageButton();
        buttonAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (apvts, descriptor->paramID, *button));
        button->setImages (true, true, true, *knobOnImage, 1.0f, juce::Colours::transparentBlack, *knobOnImage, 1.0f, juce::Colours::transparentBlack, *knobOffImage, 1.0f, juce::Colours::transparentBlack, 0.0f);
        button->setClickingTogglesState (true);
        addAndMakeVisible (button);
        buttons.add (button);
    }

    deviceSettings = std::make_unique<DeviceSettingsComponent> (apvts);
    pluginSettings = std::make_unique<PlugInSettingsComponent> (apvts);

    // deviceIp refers to the DEVICE_IP property itself, so currentAddress reads the tree's present
    // value rather than a copy.
    deviceIp.referTo (root.getPropertyAsValue (IDs::DEVICE_IP, nullptr));

    meterNeedle = std::make_unique<VelmoMeterNeedle> (juce::Colours::white, 0.15f, 1.5f, 110);

    vuMeter = std::make_unique<VUMeterComponent>();

    if (auto* meterImage = imageManager->getMeterImage (0))
        vuMeter->setMeterImage (*meterImage);

    addAndMakeVisible (*vuMeter);

    // Tree listening starts only after the needle and the knobs exist, because
    // valueTreePropertyChanged may run on another thread as soon as it is registered.
    root.addListener (this);
    mouseDragValue.referTo (root.getPropertyAsValue (IDs::MOUSE_DRAG, nullptr));

    menuButton->onClick = [this]
    { showMenu(); };

    setControlsEnabled (controlsEnabledFor (root));
    addAndMakeVisible (*meterNeedle);

    searchingLabel = std::make_unique<juce::Label> ("searching", searchingText());
    searchingLabel->setJustificationType (juce::Justification::centred);
    searchingLabel->setFont (juce::Font (64.0f));
    searchingLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    searchingLabel->setInterceptsMouseClicks (false, false);
    // Added hidden; it is made visible only while bannerShowsFor holds.
    addChildComponent (*searchingLabel);

    if (bannerShowsFor (root))
    {
        searchingLabel->setVisible (true);
        setControlsEnabled (false);
    }

    deviceIpLabel = std::make_unique<juce::Label> ("deviceIp", juce::String());
    deviceIpLabel->setJustificationType (juce::Justification::centredRight);

    // The custom typeface is used when one is available, else the default font at the same
    // 36-pixel height.
    if (auto typeface = CustomFontLookAndFeel::getCustomFont())
        deviceIpLabel->setFont (juce::Font (typeface).withHeight (36.0f));
    else
        deviceIpLabel->setFont (juce::Font (36.0f));

    deviceIpLabel->setColour (juce::Label::textColourId, juce::Colour (0xd9ffffff));
    deviceIpLabel->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*deviceIpLabel);

    // Fills the label from the tree as it is now; after this only updateConnection refreshes it.
    updateDeviceIpLabel();
    // Raised above the children added after it (meter, needle, banner, address label) so that it
    // stays clickable.
    menuButton->toFront (false);
}

VelmoEditor::~VelmoEditor()
{
    // Listeners go first, so no tree or cache callback reaches the editor while it is torn down.
    // Closures already posted run later and find their weak reference null.
    apvts.state.removeListener (this);
    PictureCache::getInstance()->removeChangeListener (this);

    // The windows opened from here go with the editor; their results then reach nobody.
    windowOwner.closeAll();

    // Only dialogs still alive are deleted; a SafePointer to one that has already closed is null.
    for (auto& dialog : addressDialogs)
        if (auto* d = dialog.getComponent())
            delete d;

    menu.reset();
    menuButton.reset();

    // Attachments are removed before the knobs and buttons they are bound to.
    while (! sliderAttachments.isEmpty())
        sliderAttachments.removeLast();

    while (! buttonAttachments.isEmpty())
        buttonAttachments.removeLast();

    knobs.clear();
    buttons.clear();
}

//==============================================================================
void VelmoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void VelmoEditor::resized()
{
    // Only the plate picture and the banner depend on the editor's size; every other part takes a
    // fixed PlateLayout rectangle.
    const auto w = getWidth(), h = getHeight();

    if (background != nullptr)
        background->setBounds (PlateLayout::frontPictureBounds (w, h));

    if (presetPanel != nullptr)
        presetPanel->setBounds (PlateLayout::presetBarBounds());

    if (menuButton != nullptr)
        menuButton->setBounds (PlateLayout::menuButtonBounds());

    // The double bound keeps i inside both the knob array and the descriptor list.
    for (int i = 0; i < knobs.size() && i < processor.knobParameters.size(); ++i)
        knobs[i]->setBounds (processor.knobParameters[i]->bounds);

    for (int i = 0; i < buttons.size() && i < processor.buttonParameters.size(); ++i)
        buttons[i]->setBounds (processor.buttonParameters[i]->bounds);

    if (settingsWindow != nullptr)
        settingsWindow->setBounds (100, 100, 400, 300);

    if (vuMeter != nullptr)
        vuMeter->setBounds (PlateLayout::meterFrameBounds());

    if (meterNeedle != nullptr)
        meterNeedle->setBounds (PlateLayout::needleBounds());

    if (searchingLabel != nullptr)
        searchingLabel->setBounds (PlateLayout::searchingBannerBounds (w));

    if (deviceIpLabel != nullptr)
        deviceIpLabel->setBounds (PlateLayout::addressLabelBounds());
}

void VelmoEditor::mouseDrag (const juce::MouseEvent&)
{
    // MOUSE_DRAG stays true from the first drag event until the button is released.
    mouseDragValue = true;
}

void VelmoEditor::mouseUp (const juce::MouseEvent&)
{
    mouseDragValue = false;
}

//==============================================================================
bool VelmoEditor::controlsEnabledFor (const juce::ValueTree& root)
{
    return hasVisibleCharacter (root[IDs::DEVICE_IP].toString())
           && static_cast<bool> (root[IDs::CONNECTION])
           && static_cast<bool> (root[IDs::UDP_CONNECTED])
           && ! static_cast<bool> (root[IDs::DEVICE_FINDER_SEARCHING]);
}

bool VelmoEditor::bannerShowsFor (const juce::ValueTree& root)
{
    // A unit that counts as connected but whose stream does not arrive leaves the controls
    // disabled: the banner says so, rather than a plate that looks connected and takes nothing.
    const bool streamAwaited = hasVisibleCharacter (root[IDs::DEVICE_IP].toString()) && static_cast<bool> (root[IDs::CONNECTION])
                               && ! static_cast<bool> (root[IDs::UDP_CONNECTED]);

    // Example: a running search gives true whatever else is set. A blank address with CONNECTION
    // true and UDP_CONNECTED false gives false, because streamAwaited needs an address.
    return static_cast<bool> (root[IDs::DEVICE_FINDER_SEARCHING]) || streamAwaited;
}

void VelmoEditor::setControlsEnabled (bool enabled)
{
    // Switches and the plate picture keep full opacity; only knobs, meter and needle are dimmed to
    // 0.5.
    const auto alpha = enabled ? 1.0f : 0.5f;

    for (auto* knob : knobs)
    {
        knob->setAlpha (alpha);
        knob->setEnabled (enabled);
    }

    for (auto* button : buttons)
        button->setEnabled (enabled);

    if (vuMeter != nullptr)
    {
        vuMeter->setEnabled (enabled);
        vuMeter->setAlpha (alpha);
    }

    if (meterNeedle != nullptr)
    {
        meterNeedle->setEnabled (enabled);
        meterNeedle->setAlpha (alpha);
    }

    if (background != nullptr)
        background->setEnabled (enabled);
}

void VelmoEditor::updateDeviceIpLabel()
{
    if (deviceIpLabel == nullptr)
        return;

    const auto& root = apvts.state;
    const auto address = root[IDs::DEVICE_IP].toString();
    juce::String text;

    // While a search runs the text stays empty and the label shows nothing; otherwise a blank
    // address falls back to noAddressText.
    if (! static_cast<bool> (root[IDs::DEVICE_FINDER_SEARCHING]))
        text = hasVisibleCharacter (address) ? address : noAddressText();

    deviceIpLabel->setText (text, juce::dontSendNotification);
}

//==============================================================================
void VelmoEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // COMP is handled on whichever thread changed it, before the thread check, so the needle never
    // waits for the message thread.
    if (property == IDs::COMP)
    {
        if (meterNeedle != nullptr)
            meterNeedle->setTargetValue (static_cast<float> (apvts.state[IDs::COMP]));
        return;
    }

    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    if (property == LocalIDs::ARBITRATION_REASON)
    {
        const auto reason = apvts.state[LocalIDs::ARBITRATION_REASON].toString();

        // An empty reason opens no window.
        if (reason.isEmpty())
            return;

        // From another thread, the reason string is copied into the closure, since the tree may
        // change again before the message thread runs it.
        if (onMessageThread)
            showDeviceInfoWindow ("Device unavailable", reason);
        else
            juce::MessageManager::callAsync ([safeThis = selfReference, reason]
                                             {
                                                 if (safeThis != nullptr)
                                                     safeThis->showDeviceInfoWindow ("Device unavailable", reason); });
        return;
    }

    if (property == IDs::DEVICE_IP || property == IDs::DEVICE_FINDER_SEARCHING
        || property == IDs::CONNECTION || property == IDs::UDP_CONNECTED)
    {
        // Only the property name travels; updateConnection rereads the tree, so several posted
        // updates all end on the latest state.
        if (onMessageThread)
            updateConnection (property);
        else
            juce::MessageManager::callAsync ([safeThis = selfReference, property]
                                             {
                                                 if (safeThis != nullptr)
                                                     safeThis->updateConnection (property); });
    }
}

// Runs when apvts.state is replaced: the Value bindings and the knobs' override markers still
// point into the old tree, so each is moved to the new one.
void VelmoEditor::valueTreeRedirected (juce::ValueTree& tree)
{
    deviceIp.referTo (tree.getPropertyAsValue (IDs::DEVICE_IP, nullptr));
    mouseDragValue.referTo (tree.getPropertyAsValue (IDs::MOUSE_DRAG, nullptr));

    // The knobs follow the override markers of the new tree's PARAM nodes.
    for (int i = 0; i < knobs.size() && i < processor.knobParameters.size(); ++i)
        knobs[i]->setParamNode (tree.getChildWithProperty ("id", processor.knobParameters[i]->paramID));
}

void VelmoEditor::updateConnection (const juce::Identifier& property)
{
    const auto& root = apvts.state;
    const auto hasAddress = hasVisibleCharacter (root[IDs::DEVICE_IP].toString());
    const auto enabled = controlsEnabledFor (root);

    if (searchingLabel != nullptr)
        searchingLabel->setVisible (bannerShowsFor (root));

    // Only a change of DEVICE_IP to a blank address rebuilds the preset bar; other properties and
    // non-blank addresses leave it in place.
    if (property == IDs::DEVICE_IP && ! hasAddress)
        rebuildPresetPanel();

    setControlsEnabled (enabled);
    updateDeviceIpLabel();
}

void VelmoEditor::rebuildPresetPanel()
{
    // The new bar lists the presets anew; an open save dialog of the old one goes with it.
    presetPanel = std::make_unique<Gui::PresetPanel> (*processor.presetManager);
    // The assignment above destroyed the old bar; the new one must be added and placed here,
    // because the editor's size has not changed and resized will not run.
    addAndMakeVisible (*presetPanel);
    presetPanel->setBounds (PlateLayout::presetBarBounds());
}

void VelmoEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Once the slider look has frames, later cache notices are ignored.
    if (hasKnobFilmStrip())
        return;

    // Until the strip comes back valid, this returns and waits for the next change message.
    const auto strip = PictureCache::getInstance()->getInBackground (ImageManager::filmStripResource);

    if (! strip.isValid())
        return;

    *imageManager->potiStrip = strip;
    // The manager's image and the slider look both take the strip, then every knob repaints with
    // the new frames.
    lookAndFeelSlider.setFilmStrip (strip);

    for (auto* knob : knobs)
        knob->repaint();
}

bool VelmoEditor::hasKnobFilmStrip() const
{
    return lookAndFeelSlider.getNumFrames() > 0;
}

void VelmoEditor::trackDialog (juce::Component* dialog)
{
    // Entries whose dialog has already closed are dropped first, so the array does not grow with
    // every dialog opened.
    addressDialogs.removeIf ([] (const auto& d)
                             { return d == nullptr; });
    addressDialogs.add (dialog);
}

juce::String VelmoEditor::currentAddress() const
{
    return deviceIp.toString();
}

void VelmoEditor::showDeviceInfoWindow (const juce::String& title, const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (deviceInfoWindow != nullptr)
        return;

    // The window is registered with windowOwner, which closes it with the editor. deviceInfoWindow
    // only watches it and goes null when it closes, which lets the next call open a new one.
    auto* window = new InfoWindow (title, message, "OK", {}, {}, &windowOwner);
    deviceInfoWindow = window;
}
} // namespace ORV
