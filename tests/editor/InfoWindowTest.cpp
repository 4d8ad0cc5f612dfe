/*
 * Exercises InfoWindow and AboutUs on a virtual X desktop. The tests cover how an answer is
 * reported exactly once, button layout and translation, and closing through a WindowOwner or when
 * the last PluginProcessor goes. They also check what the About window paints. The DesktopWindows
 * fixture skips each test when no virtual desktop can be set up, and it closes every window
 * afterwards. Windows are created with new and are never deleted by the tests. Each window is held
 * by a SafePointer, which turns null once the window deletes itself, so the tests pump messages
 * until that happens.
 */
#include "core/PluginProcessor.h"
#include "editor/WindowOwner.h"
#include "editor/orv_about_us.h"
#include "editor/orv_info_window.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using ORV::test::clickButtonNamed;
using ORV::test::findChildNamed;
using ORV::test::pumpUntil;

class DesktopWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! ORV::test::ensureTestDesktop())
            GTEST_SKIP() << "no virtual X server";
    }

    // Windows a test leaves open are closed here, so they cannot report into or count in the next
    // test.
    void TearDown() override { ORV::WindowOwner::everyWindow().closeAll(); }

    /** Opens a message window that records its reports. */
    juce::Component::SafePointer<InfoWindow> open (const juce::String& cancelText, ORV::WindowOwner* owner = nullptr)
    {
        // The callback appends to reports. Passing an owner ties the window's life to that
        // WindowOwner.
        return new InfoWindow (
            "Title",
            "Message",
            "OK",
            cancelText,
            [this] (bool ok)
            { reports.push_back (ok); },
            owner);
    }

    // One entry per callback: true for OK, false for abort or close.
    std::vector<bool> reports;
};

struct AnswerCase
{
    const char* name;
    const char* cancelText;
    const char* action; // a button name, or "close" for the title bar's close button
    bool expected;
};

void PrintTo (const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class InfoWindowAnswers : public DesktopWindows
    , public ::testing::WithParamInterface<AnswerCase>
{
};

// Every case must end with the window deleted and exactly one report matching the expected answer.
TEST_P (InfoWindowAnswers, ReportOnceAndClose)
{
    const auto& c = GetParam();
    auto window = open (c.cancelText);
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isAlwaysOnTop());

    if (juce::String (c.action) == "close")
    {
        // Called directly, as the title bar's close button would.
        window->closeButtonPressed();
    }
    else
    {
        ASSERT_TRUE (clickButtonNamed (*window, c.action));
        // A second click queued before the first one is delivered must not report again.
        clickButtonNamed (*window, c.action);
    }

    // Wait up to 3000 ms for the window to delete itself.
    ASSERT_TRUE (pumpUntil ([&]
                            { return window == nullptr; },
                            3000));
    // Then pump 50 ms more, so a late second report would be recorded before reports is compared.
    ORV::test::pumpFor (50);
    EXPECT_EQ (reports, std::vector<bool> { c.expected });
}

// okAlone passes an empty cancel text, so its window has only the OK button.
INSTANTIATE_TEST_SUITE_P (
    Buttons,
    InfoWindowAnswers,
    ::testing::Values (AnswerCase { "okOfTwo", "Abort", "ok", true },
                       AnswerCase { "abort", "Abort", "abort", false },
                       AnswerCase { "okAlone", "", "ok", true },
                       AnswerCase { "closeButton", "Abort", "close", false }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST_F (DesktopWindows, ButtonsSitAsLaidOutAndTheirTextsAreTranslated)
{
    // Translates only "Abort". The mapping is cleared at the end so later tests see untranslated
    // texts.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("language: Test\n\"Abort\" = \"Abbrechen\"\n", false));

    auto two = open ("Abort");
    auto* content = two->getContentComponent();
    ASSERT_NE (content, nullptr);
    // Two 78-pixel buttons with an 8-pixel gap make 164 pixels, centred in 340: (340 - 164) / 2 =
    // 88 for abort, and 88 + 78 + 8 = 174 for OK.
    EXPECT_EQ (content->getBounds().getWidth(), 340);
    EXPECT_EQ (content->getBounds().getHeight(), 200);
    EXPECT_EQ (findChildNamed (*content, "abort")->getBounds(), juce::Rectangle<int> (88, 156, 78, 24));
    EXPECT_EQ (findChildNamed (*content, "ok")->getBounds(), juce::Rectangle<int> (174, 156, 78, 24));
    EXPECT_EQ (dynamic_cast<juce::Button*> (findChildNamed (*content, "abort"))->getButtonText(), "Abbrechen");

    auto one = open ("");
    EXPECT_EQ (findChildNamed (*one->getContentComponent(), "abort"), nullptr);
    // A lone OK button is centred on its own: (340 - 78) / 2 = 131.
    EXPECT_EQ (findChildNamed (*one->getContentComponent(), "ok")->getBounds(), juce::Rectangle<int> (131, 156, 78, 24));

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

TEST_F (DesktopWindows, WindowOfAnOwnerThatWentIsClosedWithoutReport)
{
    auto owner = std::make_unique<ORV::WindowOwner>();
    auto tied = open ("Abort", owner.get());
    auto free = open ("Abort");

    // Destroying the owner closes only its own windows, and neither window reports.
    owner.reset();
    EXPECT_EQ (tied, nullptr);
    EXPECT_NE (free, nullptr) << "only the owner's windows close";
    EXPECT_TRUE (reports.empty());
}

// The callback destroys the window's owner while the answer is being handled. The test passes if
// the window still goes away once and the callback ran exactly once.
TEST_F (DesktopWindows, ReportThatClosesTheOwnerDoesNotDeleteTheWindowTwice)
{
    auto owner = std::make_unique<ORV::WindowOwner>();
    int calls = 0;
    juce::Component::SafePointer<InfoWindow> window = new InfoWindow (
        "Title",
        "Message",
        "OK",
        "",
        [&] (bool)
        {
                                                                          ++calls;
                                                                          owner.reset(); },
        owner.get());
    ASSERT_TRUE (clickButtonNamed (*window, "ok"));
    ASSERT_TRUE (pumpUntil ([&]
                            { return window == nullptr; },
                            3000));
    EXPECT_EQ (calls, 1);
}

TEST_F (DesktopWindows, WindowsCloseWhenTheLastInstanceGoes)
{
    // Windows outlive the first processor and close only when the second one is destroyed, again
    // without reports.
    auto first = std::make_unique<ORV::PluginProcessor>();
    auto second = std::make_unique<ORV::PluginProcessor>();
    auto message = open ("Abort");
    juce::Component::SafePointer<AboutUs> about = new AboutUs ("About Us", juce::Colours::black, "2.1.4", "VLM0000001");

    first.reset();
    EXPECT_NE (message, nullptr);
    EXPECT_NE (about, nullptr);

    second.reset();
    EXPECT_EQ (message, nullptr);
    EXPECT_EQ (about, nullptr);
    EXPECT_TRUE (reports.empty());
}

/** Which of the texts the About content's picture shows in its text row at y (300 x 24): the one
    that, drawn as the content draws its texts (plain 13-pixel default typeface, white, centred in
    the row), gives the row's pixels exactly; "none" when no text does. */
juce::String aboutRowText (const juce::Image& picture, int y, const juce::StringArray& texts)
{
    // Each candidate text is redrawn the way the content draws it, then compared pixel by pixel
    // with this row.
    const auto row = picture.getClippedImage ({ 0, y, 300, 24 });

    for (const auto& text : texts)
    {
        juce::Image drawn (juce::Image::ARGB, 300, 24, true);
        {
            juce::Graphics g (drawn);
            // Drawn on kBodyColour, the content's background as checked at pixel (5, 5) below.
            g.fillAll (juce::Colour (kBodyColour));
            g.setColour (juce::Colour (kWhite));
            g.setFont (juce::Font (13.0f, juce::Font::plain));
            g.drawText (text, 0, 0, 300, 24, juce::Justification::centred, true);
        }

        bool same = true;

        // Both loops stop at the first pixel that differs.
        for (int py = 0; py < 24 && same; ++py)
            for (int px = 0; px < 300 && same; ++px)
                same = row.getPixelAt (px, py) == drawn.getPixelAt (px, py);

        if (same)
            return text;
    }

    return "none";
}

// The About window shows the maker's logo (compiled into every deliverable), the version and the
// serial it was given, each in its own row, and closes with its button.
TEST_F (DesktopWindows, AboutWindowShowsItsTextsAndClosesWithItsButton)
{
    juce::Component::SafePointer<AboutUs> about = new AboutUs ("About Us", juce::Colours::darkgrey, "2.1.4", "VLM0000042");
    auto* content = dynamic_cast<AboutUsContent*> (about->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (about->getName(), "About Us");
    // Unlike the message window, the About window is not kept above other windows.
    EXPECT_FALSE (about->isAlwaysOnTop());

    // The hyperlink is expected as the content's second child.
    auto* link = dynamic_cast<juce::HyperlinkButton*> (content->getChildComponent (1));
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (75, 137, 150, 20));
    EXPECT_EQ (link->getURL().toString (false), juce::String (AboutUsContent::webSiteUrl));
    EXPECT_EQ (link->getTooltip(), link->getButtonText());
    EXPECT_EQ (findChildNamed (*content, "new button")->getBounds(), juce::Rectangle<int> (112, 240, 78, 24));

    ASSERT_TRUE (content->getLogo().isValid()) << "the logo picture is compiled in";
    // Painted into an off-screen 300 x 300 image, so no real screen output is read.
    juce::Image image (juce::Image::ARGB, 300, 300, true);
    {
        juce::Graphics g (image);
        content->paintEntireComponent (g, false);
    }

    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (kBodyColour));
    const juce::Rectangle<int> logoArea (50, 30, 200, 36);
    int logoPixels = 0;

    for (int y = logoArea.getY(); y < logoArea.getBottom(); ++y)
        for (int x = logoArea.getX(); x < logoArea.getRight(); ++x)
            logoPixels += image.getPixelAt (x, y) != juce::Colour (kBodyColour) ? 1 : 0;

    // The logo area is 200 x 36 = 7200 pixels, so more than 360 of them must differ from the
    // background.
    EXPECT_GT (logoPixels, logoArea.getWidth() * logoArea.getHeight() / 20) << "the logo is drawn in its place";

    // Each text row holds one of the texts either row could show, with or without its value.
    const juce::StringArray texts { "Version: 2.1.4", "Version: ", "Device Serial: VLM0000042", "Device Serial: " };
    EXPECT_EQ (aboutRowText (image, 100, texts), "Version: 2.1.4");
    EXPECT_EQ (aboutRowText (image, 175, texts), "Device Serial: VLM0000042");

    // The About button closes its window; wait up to 3000 ms for the window to be deleted.
    ASSERT_TRUE (clickButtonNamed (*content, "new button"));
    EXPECT_TRUE (pumpUntil ([&]
                            { return about == nullptr; },
                            3000));
}
} // namespace
