#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ORV
{
class WindowOwner;
}

/** Background of the message window and its content. */
constexpr juce::uint32 kInfoBodyColour = 0xff30514c;

/** Colour of the message text. */
constexpr juce::uint32 kInfoWhite = 0xffffffff;

//==============================================================================
/** The content of the message window: the message (at most six lines) and one or two text
    buttons, the second ("abort") left of OK. */
class InfoWindowContent : public juce::Component
    , public juce::Button::Listener
{
public:
    /** [message] Builds the buttons; the abort button only when cancelText is not empty. onFinish
        is called with true for OK and false for the abort button. */
    InfoWindowContent (juce::String message,
                       const juce::String& okText,
                       const juce::String& cancelText,
                       std::function<void (bool)> onFinish);

    ~InfoWindowContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

private:
    std::unique_ptr<juce::TextButton> okButton;
    std::unique_ptr<juce::TextButton> abortButton;
    juce::String message;
    std::function<void (bool)> onFinish;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindowContent)
};

//==============================================================================
/** The system's message box: a 340 x 200 desktop window, always on top, with a title, a message
    and one or two buttons. It reports the user's answer once through onResult (true for OK,
    false for the second button or the title bar's close button) and then deletes itself.

    Create it with new and keep no owning pointer; keep a juce::Component::SafePointer to learn
    whether it is still open. A window tied to a WindowOwner is closed, without a report, when
    that owner goes; every window is closed when the last plug-in instance of this file goes.

    Threading: message thread only. */
class InfoWindow : public juce::DocumentWindow
{
public:
    /** [message] Builds and shows the window at once. An empty cancelText gives one centred
        button; an empty onResult only closes the window. When owner is given, the window is tied
        to it. */
    InfoWindow (juce::String title,
                juce::String message,
                juce::String okText,
                juce::String cancelText,
                std::function<void (bool)> onResult,
                ORV::WindowOwner* owner = nullptr);

    ~InfoWindow() override;

    /** [message] Reports false (unless already reported) and deletes the window. */
    void closeButtonPressed() override;

private:
    /** [message] Reports the answer once, then deletes the window. */
    void finish (bool ok);

    std::function<void (bool)> onResult;
    bool resultSent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindow)
};
