#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The "Settings" window: an empty tabbed component in a window that is built but never shown.
    It is kept off the desktop altogether, so no native window is ever made for it. */
class SettingsWindow : public juce::DocumentWindow
{
public:
    /** [message] Builds the hidden window with its empty tabs. */
    SettingsWindow();
    ~SettingsWindow() override;

    /** [message] Hides the window. */
    void closeButtonPressed() override;

private:
    std::unique_ptr<juce::TabbedComponent> tabs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
