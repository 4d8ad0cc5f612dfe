#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Fill of the About window's content. */
constexpr juce::uint32 kBodyColour = 0xff30514c;

/** Colour of the About window's texts and link. */
constexpr juce::uint32 kWhite = 0xffffffff;

//==============================================================================
/** The content of the About window: the maker's logo, the version, the unit's serial, a link to
    the maker's web site and a Close button, at fixed positions of a 300 x 300 area. */
class AboutUsContent : public juce::Component
    , public juce::Button::Listener
{
public:
    /** The maker's web site: the address the link opens and the host name it shows. */
    static constexpr const char* webSiteUrl = "https://www.orvane-audio.example/";
    static constexpr const char* webSiteHost = "www.orvane-audio.example";

    /** [message] Builds the buttons and decodes the logo (left invalid when the picture is
        missing or cannot be decoded; nothing is drawn for it then). */
    AboutUsContent (const juce::String& version, const juce::String& serial);

    ~AboutUsContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    /** [message] The logo picture as decoded (invalid when it could not be). */
    const juce::Image& getLogo() const noexcept { return logo; }

private:
    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::HyperlinkButton> link;
    juce::String versionText;
    juce::String serialText;
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUsContent)
};

//==============================================================================
/** The About window (300 x 300): the maker's logo, the product version, the serial of the
    selected unit as it was when the window opened, a link to the maker's web site and a Close
    button. Create it with new and forget it: it deletes itself when closed, and every About
    window is closed when the last plug-in instance of this file goes.

    Threading: message thread only. */
class AboutUs : public juce::DocumentWindow
{
public:
    /** [message] Builds and shows the window at once. */
    AboutUs (juce::String title, juce::Colour background, juce::String version, juce::String serial);

    ~AboutUs() override;

    /** [message] Deletes the window. */
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUs)
};
