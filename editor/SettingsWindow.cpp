#include "editor/SettingsWindow.h"

SettingsWindow::SettingsWindow()
    // Not placed on the desktop: changing the title bar or the resizability of a window that is
    // there re-creates its native window and maps it, and this window is never to be seen.
    : juce::DocumentWindow ("Settings", juce::Colours::darkslategrey, juce::DocumentWindow::allButtons, false)
{
    setVisible (false);
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    setSize (400, 300);

    tabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);

    // The window takes its content's size: give the tabs the window's, not none.
    tabs->setSize (getWidth(), getHeight());
    setContentNonOwned (tabs.get(), true);
}

SettingsWindow::~SettingsWindow()
{
    clearContentComponent();
    tabs.reset();
}

void SettingsWindow::closeButtonPressed()
{
    setVisible (false);
}
