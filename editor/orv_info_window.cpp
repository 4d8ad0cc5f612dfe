/*
 * Implements the message window: a content component with a fitted message and one or two buttons,
 * inside a self-deleting, always-on-top desktop window. Button clicks and the title bar's close
 * button all end in InfoWindow::finish, which reports to onResult at most once and then deletes
 * the window. The window is tied to the global list and, when given, to a caller's owner, so
 * either of them may delete it without a report.
 */
#include "editor/orv_info_window.h"

#include "editor/WindowOwner.h"

//==============================================================================
InfoWindowContent::InfoWindowContent (juce::String messageToShow,
                                      const juce::String& okText,
                                      const juce::String& cancelText,
                                      std::function<void (bool)> finish)
    : message (std::move (messageToShow))
    , onFinish (std::move (finish))
{
    const auto makeButton = [this] (const juce::String& name, const juce::String& text)
    {
        auto button = std::make_unique<juce::TextButton> (name);
        button->setButtonText (juce::translate (text));
        button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        button->addListener (this);
        addAndMakeVisible (*button);
        return button;
    };

    okButton = makeButton ("ok", okText);

    // Without the abort button, resized centres OK on its own and the content never reports false.
    if (cancelText.isNotEmpty())
        abortButton = makeButton ("abort", cancelText);
}

InfoWindowContent::~InfoWindowContent() = default;

void InfoWindowContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kInfoBodyColour));
    g.setColour (juce::Colour (kInfoWhite));
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    // The text box ends 68 pixels above the bottom, clear of the buttons at h - 44, and anything
    // beyond six lines is cut off.
    g.drawFittedText (message, 24, 28, getWidth() - 48, getHeight() - 96, juce::Justification::centredTop, 6, 1.0f);
}

void InfoWindowContent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (abortButton != nullptr)
    {
        // For content 340 wide, the two 78-pixel buttons sit at x 88 and 174, 8 pixels apart
        // around the centre.
        abortButton->setBounds (w / 2 - 82, h - 44, 78, 24);
        okButton->setBounds (w / 2 + 4, h - 44, 78, 24);
    }
    else
    {
        okButton->setBounds (w / 2 - 39, h - 44, 78, 24);
    }
}

void InfoWindowContent::buttonClicked (juce::Button* button)
{
    if (button == okButton.get())
        onFinish (true);
    else if (button != nullptr && button == abortButton.get())
        onFinish (false);
}

//==============================================================================
InfoWindow::InfoWindow (juce::String title,
                        juce::String message,
                        juce::String okText,
                        juce::String cancelText,
                        std::function<void (bool)> resultCallback,
                        ORV::WindowOwner* owner)
    : juce::DocumentWindow (title, juce::Colour (kInfoBodyColour), juce::DocumentWindow::closeButton, true)
    , onResult (std::move (resultCallback))
{
    JUCE_ASSERT_MESSAGE_THREAD

    ORV::WindowOwner::everyWindow().tie (*this);

    if (owner != nullptr)
        owner->tie (*this);

    setContentOwned (new InfoWindowContent (std::move (message), okText, cancelText, [this] (bool ok)
                                            { finish (ok); }),
                     false);
    setUsingNativeTitleBar (true);
    centreWithSize (340, 200);
    setAlwaysOnTop (true);
    setVisible (true);
    toFront (true);
}

InfoWindow::~InfoWindow() = default;

void InfoWindow::closeButtonPressed()
{
    finish (false);
}

void InfoWindow::finish (bool ok)
{
    // The SafePointer is made before the report so that a deletion during the report can be
    // detected afterwards.
    const juce::Component::SafePointer<InfoWindow> self (this);

    if (! resultSent)
    {
        resultSent = true;

        if (onResult != nullptr)
        {
            // The callback is copied so that it stays alive while it runs, even if the window (and
            // with it onResult) is destroyed inside the call.
            const auto report = onResult;
            report (ok);
        }
    }

    // The report may have closed the window already (its owner went meanwhile).
    if (self != nullptr)
        delete this;
}
