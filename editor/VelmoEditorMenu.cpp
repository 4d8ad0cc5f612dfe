// The front plate's menu, its address dialog and the identify confirmation.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "editor/DesktopOpener.h"
#include "editor/VelmoEditor.h"
#include "editor/orv_about_us.h"
#include "editor/orv_info_window.h"
#include "link/Ipv4Address.h"

namespace ORV
{
// Rebuilds the menu from scratch on each call. It refills menuDevices in the same loop, so id
// deviceMenuIdBase + i maps back to entry i.
const juce::PopupMenu& VelmoEditor::buildMenu()
{
    JUCE_ASSERT_MESSAGE_THREAD

    menu = std::make_unique<juce::PopupMenu>();
    menu->addItem (showIpId, "ShowIP");
    menu->addItem (websiteId, "Website");
    menu->addItem (updatesId, "Check for available Updates");

    menuDevices.clear();
    juce::PopupMenu devices;
    const auto list = apvts.state.getChildWithName (IDs::DEVICE_IP_LIST);

    for (int i = 0; i < list.getNumChildren(); ++i)
    {
        const auto unit = list.getChild (i);
        // Example: with three units in the list, ids 1000, 1001 and 1002 name menuDevices[0], [1]
        // and [2].
        menuDevices.emplace_back (unit[IDs::DEVICE_IP].toString(), unit[IDs::SERIAL].toString());
        devices.addItem (deviceMenuIdBase + i, menuDevices.back().first);
    }

    menu->addSubMenu ("Change Device", devices);
    menu->addItem (aboutId, "About Us");
    menu->addItem (setIpId, "Set IP Manually");
    menu->addItem (rescanId, "Rescan Devices");
    // Identify is greyed out unless CONNECTION is true.
    menu->addItem (identifyId, "Identify Device", static_cast<bool> (apvts.state[IDs::CONNECTION]));
    return *menu;
}

void VelmoEditor::showMenu()
{
    buildMenu();
    menuOptions = std::make_unique<juce::PopupMenu::Options>();

    // The framework calls back with 0 after the target is deleted: the weak reference drops that.
    menu->showMenuAsync (menuOptions->withTargetComponent (menuButton.get()).withMinimumWidth (150),
                         [safeThis = selfReference] (int result)
                         {
                             if (safeThis != nullptr)
                                 safeThis->handleMenuResult (result);
                         });
}

void VelmoEditor::handleMenuResult (int result)
{
    JUCE_ASSERT_MESSAGE_THREAD

    switch (result)
    {
        case showIpId:
            showDeviceInfoWindow ("IP Address", apvts.state[IDs::DEVICE_IP].toString());
            return;

        case websiteId:
            // Only a real unit address goes into the address the browser opens.
            if (const auto address = Ipv4Address::parseUnitAddress (currentAddress()); address.has_value())
                DesktopOpener::open ("http://" + address->toString());
            return;

        case updatesId:
            DesktopOpener::open (AboutUsContent::webSiteUrl);
            return;

        case aboutId:
            // windowOwner takes the About window so that it closes with the editor.
            windowOwner.tie (*new AboutUs ("About Us", findColour (juce::ResizableWindow::backgroundColourId), "2.1.4", apvts.state[IDs::SERIAL].toString()));
            return;

        case setIpId:
            showAddressDialog();
            return;

        // Rescan clears the current unit from the tree and marks a search running. Through the
        // tree listener this shows the banner and disables the controls. It then resets the
        // processor's guards and asks it to reconnect.
        case rescanId:
        {
            processor.echoGuardArmed = false;
            processor.lastKickMs.store (0);
            auto& root = apvts.state;
            root.setProperty (IDs::DEVICE_FINDER_SEARCHING, true, nullptr);
            root.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
            root.setProperty (IDs::DEVICE_PORT, 0, nullptr);
            root.setProperty (IDs::CONNECTION, false, nullptr);
            processor.reconnectInFlight.store (false);
            processor.kickReconnect();
            return;
        }

        case identifyId:
            showIdentifyConfirmation();
            return;

        default:
            break;
    }

    // Any other result is treated as a device id, computed in 64 bits so the subtraction cannot
    // overflow. Example: 1002 gives index 2, valid with three units; 0 or 7 gives a negative index
    // and returns.
    const auto index = static_cast<juce::int64> (result) - deviceMenuIdBase;

    if (index < 0 || index >= static_cast<juce::int64> (menuDevices.size()))
        return;

    const auto [address, serial] = menuDevices[static_cast<size_t> (index)];

    // Picking the unit already in use does nothing and keeps the current preset bar.
    if (address == currentAddress())
        return;

    // The chosen entry's serial is stored along with the switch to its address.
    apvts.state.setProperty (IDs::SERIAL, serial, nullptr);
    processor.setIPAddress (address);
    rebuildPresetPanel();
}

void VelmoEditor::showIdentifyConfirmation()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The answer may come after this editor has closed: it goes to the processor, which closes the
    // window unanswered when it goes.
    new InfoWindow (
        "Identify Device",
        "This will blink the connected device's Bypass button for about 6 seconds so you can tell which "
        "physical unit this plugin is talking to. The bypass will engage and disengage rapidly during the "
        "blink - this briefly affects the live audio path.",
        "OK",
        "Abort",
        [weakProcessor = processor.selfReference] (bool ok)
        {
            // The blink starts only on OK, and only while the processor still exists.
            if (auto* p = weakProcessor.get(); ok && p != nullptr)
                p->startIdentifyBlink();
        },
        &processor.identifyWindows);
}

void VelmoEditor::showAddressDialog()
{
    // No member owns the dialog. It is tracked so the destructor deletes it if it is still open,
    // and the last argument of enterModalState deletes it when dismissed.
    auto* dialog = new juce::AlertWindow ("Set IP Address", {}, juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("text", currentAddress(), "Enter value", false);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    trackDialog (dialog);

    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create ([safeThis = selfReference, safeDialog] (int result)
                                                                  {
                                                                      // Returns on Cancel or Escape (0), when the editor
                                                                      // is gone, or when the dialog is already gone.
                                                                      if (result != 1 || safeThis == nullptr || safeDialog == nullptr)
                                                                          return;

                                                                      safeThis->acceptTypedAddress (safeDialog->getTextEditorContents ("text")); }),
                             true);
}

void VelmoEditor::acceptTypedAddress (const juce::String& typed)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto current = currentAddress();
    const auto parsed = Ipv4Address::parseUnitAddress (typed.trim());

    if (parsed.has_value() && parsed->toString() != current)
    {
        processor.setIPAddress (parsed->toString());
        rebuildPresetPanel();
        return;
    }

    // An unparsable entry shows "Invalid IP" unless it matches the current text exactly, so
    // confirming an unchanged entry stays silent.
    if (! parsed.has_value() && typed != current)
        showDeviceInfoWindow ("Invalid IP", "The entered IP address is not valid. Please try again.");
}
} // namespace ORV
