/*
 * Builds the About window, a self-deleting desktop window whose content draws the maker's logo,
 * the version and serial texts, a web link and a Close button at fixed spots of a 300 x 300 area.
 * The window ties itself to WindowOwner::everyWindow(), so it is closed when the last instance
 * goes. The content's Close button goes through the window's closeButtonPressed, which deletes the
 * window.
 */
#include "editor/orv_about_us.h"

#include "editor/WindowOwner.h"

#include <BinaryData.h>

namespace
{
/** The maker's logo from the compiled-in pictures, or an invalid image. */
juce::Image decodeLogo()
{
    // A missing resource or empty data gives an invalid image, which paint then skips.
    int size = 0;

    if (const auto* data = BinaryData::getNamedResource ("logo_png", size); data != nullptr && size > 0)
        return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));

    return {};
}
} // namespace

//==============================================================================
AboutUsContent::AboutUsContent (const juce::String& version, const juce::String& serial)
    : versionText ("Version: " + version)
    , serialText ("Device Serial: " + serial)
{
    closeButton = std::make_unique<juce::TextButton> ("new button");
    closeButton->setButtonText (juce::translate ("Close"));
    closeButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton->addListener (this);
    addAndMakeVisible (*closeButton);

    const auto host = juce::translate (webSiteHost);
    link = std::make_unique<juce::HyperlinkButton> (host, juce::URL (webSiteUrl));
    link->setTooltip (host);
    link->setColour (juce::HyperlinkButton::textColourId, juce::Colour (kWhite));
    addAndMakeVisible (*link);

    logo = decodeLogo();
}

AboutUsContent::~AboutUsContent() = default;

void AboutUsContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBodyColour));
    g.setColour (juce::Colour (kWhite));

    // The whole picture is stretched into a 200 x 36 box at (50, 30), whatever its own
    // proportions.
    if (logo.isValid())
        g.drawImage (logo, 50, 30, 200, 36, 0, 0, logo.getWidth(), logo.getHeight(), false);

    g.setFont (juce::Font (13.0f, juce::Font::plain));
    g.drawText (versionText, 0, 100, 300, 24, juce::Justification::centred, true);
    g.drawText (serialText, 0, 175, 300, 24, juce::Justification::centred, true);
}

void AboutUsContent::resized()
{
    closeButton->setBounds (112, 240, 78, 24);
    link->setBounds (75, 137, 150, 20);
}

void AboutUsContent::buttonClicked (juce::Button* button)
{
    if (button != closeButton.get())
        return;

    // Closing through the window's own handler gives the title-bar button and this one a single
    // path. Deleting the window also deletes this content, so nothing of this object may run after
    // the call.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->closeButtonPressed();
}

//==============================================================================
AboutUs::AboutUs (juce::String title, juce::Colour background, juce::String version, juce::String serial)
    : juce::DocumentWindow (title, background, juce::DocumentWindow::closeButton, true)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ORV::WindowOwner::everyWindow().tie (*this);

    setContentOwned (new AboutUsContent (version, serial), false);
    setUsingNativeTitleBar (true);
    centreWithSize (300, 300);
    setVisible (true);
}

AboutUs::~AboutUs() = default;

void AboutUs::closeButtonPressed()
{
    delete this;
}
