/*
 * Drives the plugin's plate on screen through a ScreenDriver, shifting plate-relative points and
 * areas by the plate's screen position before each click, drag or capture. The waiting helpers
 * poll a condition every 50 ms until a deadline and nudge the driver once a second. Static readers
 * judge a captured plate image by brightness, colour shares and text matched against candidate
 * addresses. Menu actions click the menu button, wait for the window, let it settle, click a row
 * placed by the window's height and wait for the window to close. On failure they write a reason
 * into the caller's string, and most of them also keep a capture.
 */
#include "tests/e2e/PlateDriver.h"

#include "core/ParameterLayout.h"
#include "editor/CustomFontLookAndFeel.h"
#include "tests/e2e/ScreenText.h"

#include <chrono>
#include <thread>

namespace ORV::test
{
namespace
{
// Rows the main menu is split into for clickMenuRow and chooseDevice; a MenuEntry cast to int is
// its row index.
constexpr int menuEntries = 8;
// Title pattern for the menu window; chooseDevice also finds the device list among the windows
// matching it.
const std::string menuTitle = "^menu$";

// Where the search banner's text stands (centred in the strip 0, 50, 2465 x 80).
const juce::Rectangle<int> bannerText { 982, 70, 500, 40 };
// Plate-relative, like the buttons below; click adds the plate's screen position.
const juce::Point<int> menuButton { 41, 26 };
// The preset bar lies at (80, 0); its "Save" and ">" buttons at (8, 8, 467, 34) and (1670, 8, 229, 34).
const juce::Point<int> saveButton { 80 + 8 + 233, 25 };
// 114 is half of the button's 229 width rounded down, and y 25 is the middle of 8 .. 42; the same
// sums give the Save point.
const juce::Point<int> nextButton { 80 + 1670 + 114, 25 };

// A menu takes a click only once it has been open for 250 ms; its open time starts before it is
// seen, so waiting this long after seeing it is always enough.
constexpr int menuSettleMs = 300;
// Limit for a window to appear or to close.
constexpr int windowTimeoutMs = 20000;

void pause (int milliseconds)
{
    // Blocks the calling thread outright; nothing is pumped meanwhile.
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}
} // namespace

const juce::Rectangle<int> PlateDriver::needleArea { 1797, 89, 188, 96 };
// Given in the plate's own coordinates; shownAddress clips a plate capture to it.
const juce::Rectangle<int> PlateDriver::addressArea { 2044, 55, 401, 40 };

PlateDriver::PlateDriver (const ScreenDriver& screen, juce::Rectangle<int> plateOnScreen, juce::File artefacts, juce::String namePrefix)
    : driver (screen)
    , plate (plateOnScreen)
    , folder (std::move (artefacts))
    , prefix (std::move (namePrefix))
{
}

//==============================================================================
bool PlateDriver::waitUntil (const std::function<bool()>& condition, int timeoutMs) const
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds (timeoutMs);
    // The first nudge comes one second after the start, then one every second while the condition
    // stays false.
    auto nextNudge = start + std::chrono::seconds (1);

    // The condition is checked before the deadline, so it is tested at least once even when
    // timeoutMs is zero.
    while (! condition())
    {
        const auto now = std::chrono::steady_clock::now();

        if (now >= deadline)
            return false;

        if (now >= nextNudge)
        {
            driver.nudge();
            nextNudge = now + std::chrono::seconds (1);
        }

        pause (50);
    }

    return true;
}

std::optional<juce::Rectangle<int>> PlateDriver::waitForWindow (const std::string& titlePattern, int timeoutMs) const
{
    std::optional<juce::Rectangle<int>> area;
    // The assignment inside the condition keeps the last lookup, so a timeout returns an empty
    // optional.
    waitUntil ([&]
               { return (area = driver.windowArea (titlePattern)).has_value(); },
               timeoutMs);
    return area;
}

bool PlateDriver::waitUntilWindowGone (const std::string& titlePattern, int timeoutMs) const
{
    return waitUntil ([&]
                      { return driver.windowAreas (titlePattern).empty(); },
                      timeoutMs);
}

juce::Image PlateDriver::capture() const { return driver.capture (plate); }

// plateArea is plate-relative and is shifted onto the screen before capturing.
juce::Image PlateDriver::capture (juce::Rectangle<int> plateArea) const { return driver.capture (plateArea + plate.getPosition()); }

juce::Image PlateDriver::keep (const juce::String& step) const
{
    auto image = capture();
    keep (image, step);
    return image;
}

void PlateDriver::keep (const juce::Image& picture, const juce::String& step) const
{
    // Saved under "<prefix>-<step>" in the artefacts folder.
    ScreenDriver::keep (picture, folder, prefix + "-" + step);
}

bool PlateDriver::waitUntilStill (juce::Rectangle<int> plateArea, int timeoutMs) const
{
    auto last = capture (plateArea);
    // Each test waits 250 ms and compares with the previous capture; the area is still once under
    // 0.1 % of it differs, and the newest capture becomes the baseline.
    return waitUntil ([&]
                      {
                        pause (250);
                        auto now = capture (plateArea);
                        const auto still = ScreenDriver::differingShare (last, now) < 0.001;
                        last = now;
                        return still; },
                      timeoutMs);
}

//==============================================================================
juce::Rectangle<int> PlateDriver::knobArea (int id)
{
    // The descriptor list is rebuilt on each call; an unknown id gives an empty rectangle at the
    // origin.
    juce::OwnedArray<KnobParameters, juce::DummyCriticalSection> knobs;
    appendKnobDescriptors (knobs);

    for (auto* knob : knobs)
        if (knob->paramID == juce::String (id))
            return knob->bounds;

    return {};
}

juce::Rectangle<int> PlateDriver::lampArea (int id)
{
    const auto knob = knobArea (id);
    // A 10 x 10 square inset 2 px from the knob's bottom-right corner: a knob ending at right 300
    // and bottom 200 gives 288 .. 298 by 188 .. 198.
    return { knob.getRight() - 12, knob.getBottom() - 12, 10, 10 };
}

bool PlateDriver::showsBanner (const juce::Image& plate)
{
    // Large white letters across the top of the plate.
    return ScreenDriver::brightShare (plate, bannerText) > 0.08;
}

bool PlateDriver::showsControlsEnabled (const juce::Image& plate)
{
    // The knobs' silver caps: about 165 at full strength, about 110 dimmed to half over the plate.
    double sum = 0.0;

    for (int id = 1; id <= 9; ++id)
        sum += ScreenDriver::meanBrightness (plate, knobArea (id).withSizeKeepingCentre (40, 40));

    // Averages the 40 x 40 centre squares of knobs 1 .. 9; 140 lies between the dimmed and the
    // full cap brightness.
    return sum / 9.0 > 140.0;
}

std::optional<juce::String> PlateDriver::shownAddress (const juce::Image& plate, const juce::StringArray& addresses)
{
    const auto typeface = CustomFontLookAndFeel::getCustomFont();
    // Without the custom typeface the default font at the same 36 px height is used.
    const auto font = typeface != nullptr ? juce::Font (typeface).withHeight (36.0f) : juce::Font (36.0f);
    return ScreenText::read (plate.getClippedImage (addressArea), addresses, { font });
}

bool PlateDriver::showsLampLit (const juce::Image& plate, int id)
{
    // Lit when over 30 % of the lamp's pixels are strongly red.
    return ScreenDriver::share (plate, lampArea (id), [] (juce::Colour c)
                                { return c.getRed() > 180 && c.getGreen() < 80 && c.getBlue() < 80; })
           > 0.3;
}

//==============================================================================
bool PlateDriver::dragKnob (int id, int pixelsUp) const
{
    const auto centre = onScreen (knobArea (id).getCentre());
    // Drags straight up by pixelsUp; a negative value drags down.
    return driver.drag (centre, centre.translated (0, -pixelsUp));
}

bool PlateDriver::click (juce::Point<int> platePoint) const { return driver.click (onScreen (platePoint)); }

bool PlateDriver::clickSavePreset() const { return click (saveButton); }

bool PlateDriver::clickNextPreset() const { return click (nextButton); }

std::optional<juce::Rectangle<int>> PlateDriver::openMenu() const
{
    if (! click (menuButton))
        return std::nullopt;

    auto menu = waitForWindow (menuTitle, windowTimeoutMs);

    if (menu.has_value())
        pause (menuSettleMs);

    return menu;
}

bool PlateDriver::clickMenuRow (juce::Rectangle<int> menuArea, int row, int rows) const
{
    // The rows share the menu's height evenly but for a thin border.
    const auto y = menuArea.getY() + menuArea.getHeight() * (2 * row + 1) / (2 * rows);
    return driver.click ({ menuArea.getCentreX(), y });
}

bool PlateDriver::chooseMenuEntry (MenuEntry entry, juce::String& failure) const
{
    const auto menu = openMenu();

    // The second check catches a menu that vanished during the settle pause.
    if (! menu.has_value())
        failure = "the menu did not open";
    else if (driver.windowAreas (menuTitle).empty())
        failure = "the menu closed by itself";
    else if (! clickMenuRow (*menu, static_cast<int> (entry), menuEntries))
        failure = "the click failed";
    else if (! waitUntilWindowGone (menuTitle, windowTimeoutMs))
        failure = "the menu stayed open after the click";
    else
        return true;

    // Any of the four failures keeps a capture of the plate.
    keep ("menu-failure");
    return false;
}

bool PlateDriver::chooseDevice (const juce::String& address, const juce::StringArray& addresses, juce::String& failure) const
{
    const auto menu = openMenu();

    if (! menu.has_value())
    {
        failure = "the menu did not open";
        return false;
    }

    // Resting on "Change Device" opens its list beside the menu.
    const auto row = static_cast<int> (MenuEntry::changeDevice);
    // Hovers, not clicks, on the centre of the "Change Device" row, by the same sum as
    // clickMenuRow.
    driver.moveTo ({ menu->getCentreX(), menu->getY() + menu->getHeight() * (2 * row + 1) / (2 * menuEntries) });
    std::optional<juce::Rectangle<int>> list;
    const auto listOpen = [&]
    {
        // Any matching window whose left edge lies right of the menu's is taken as the list; the
        // last one found wins.
        for (const auto& area : driver.windowAreas (menuTitle))
            if (area.getX() > menu->getX())
                list = area;

        return list.has_value();
    };

    waitUntil (listOpen, windowTimeoutMs);

    if (! list.has_value())
    {
        failure = "\"Change Device\" opened no list";
        return false;
    }

    pause (menuSettleMs);
    const auto picture = driver.capture (*list);
    keep (picture, "device-list");

    // Rows as tall as the menu's; the menu's font is shrunk to fit them, so a few heights are tried.
    const auto rowHeight = static_cast<double> (menu->getHeight()) / menuEntries;
    // Rows are estimated from the list's height over one menu row, with at least one.
    const auto rows = juce::jmax (1, juce::roundToInt (list->getHeight() / rowHeight));
    std::vector<juce::Font> fonts;

    // Ten candidate heights, 13 to 17.5 in half steps.
    for (auto h = 13.0f; h <= 17.5f; h += 0.5f)
        fonts.emplace_back (h);

    for (int r = 0; r < rows; ++r)
    {
        const auto top = list->getHeight() * r / rows, bottom = list->getHeight() * (r + 1) / rows;
        // Each row's text is cut 3 px inside its edges.
        const auto text = picture.getClippedImage (juce::Rectangle<int>::leftTopRightBottom (3, top + 3, list->getWidth() - 3, bottom - 3));

        // The first row read as the wanted address is clicked; later rows are not examined.
        if (ScreenText::read (text, addresses, fonts) == address)
            return clickMenuRow (*list, r, rows) && waitUntilWindowGone (menuTitle, windowTimeoutMs);

        // Collects the ranking of each row that missed, which is wrapped into the final message
        // below.
        failure << "row " << r << ": " << ScreenText::describe (ScreenText::rank (text, addresses, fonts)) << "; ";
    }

    failure = "no entry shows " + address + " (" + failure + ")";
    // Escape is sent only on this path; the earlier failures leave any open window as it is.
    driver.key ("Escape");
    return false;
}

bool PlateDriver::clickInWindow (const std::string& titlePattern,
                                 const std::function<juce::Point<int> (juce::Rectangle<int>)>& where,
                                 const juce::String& step,
                                 int timeoutMs) const
{
    const auto window = waitForWindow (titlePattern, timeoutMs);

    if (! window.has_value())
        return false;

    // The window is captured under step before the click, and the caller turns the window's screen
    // rectangle into the click point.
    keep (driver.capture (*window), step);
    return driver.click (where (*window));
}
} // namespace ORV::test
