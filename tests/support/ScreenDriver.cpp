/*
 * Drives a named X display through xdotool child processes and reads its pixels through
 * captureScreen. Every pointer, key and window query goes through run, which prefixes env
 * DISPLAY=<name> xdotool, waits with a timeout and counts only a zero exit code as success.
 * windowAreas parses xdotool's shell-style geometry output, windowArea takes its first entry and
 * findWindow polls that every 100 ms until a deadline. The static helpers work only on pictures
 * already captured: saving them as PNG files and measuring differing, matching or bright pixels.
 * The only state is the display name, so calls do not depend on one another's order.
 */
#include "tests/support/ScreenDriver.h"

#include "tests/support/ScreenCapture.h"

#include <chrono>
#include <thread>

namespace ORV::test
{
ScreenDriver::ScreenDriver (std::string name)
    : displayName (std::move (name))
{
}

bool ScreenDriver::xdotoolAvailable()
{
    juce::ChildProcess process;
    // Started without DISPLAY, this only checks that the binary runs and exits with code zero
    // within 5 s.
    return process.start (juce::StringArray { "xdotool", "--version" }) && process.waitForProcessToFinish (5000)
           && process.getExitCode() == 0;
}

bool ScreenDriver::run (const juce::StringArray& arguments, juce::String* output, int timeoutMs) const
{
    // env sets DISPLAY for the child alone, so this process's environment stays as it is and
    // drivers for different displays can coexist.
    juce::StringArray command { "env", "DISPLAY=" + juce::String (displayName), "xdotool" };
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, output != nullptr ? juce::ChildProcess::wantStdOut : 0))
        return false;

    // Output is drained before the timed wait, so a child writing much output is not left blocked
    // on a full pipe while it is waited for.
    const auto text = output != nullptr ? process.readAllProcessOutput() : juce::String();

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        // A child that does not finish in time is killed and the call fails; output is then left
        // unchanged.
        process.kill();
        return false;
    }

    if (output != nullptr)
        *output = text;

    return process.getExitCode() == 0;
}

std::vector<juce::Rectangle<int>> ScreenDriver::windowAreas (const std::string& titlePattern) const
{
    std::vector<juce::Rectangle<int>> areas;
    juce::String ids;

    // search prints one window id per line; --onlyvisible limits it to visible windows and --name
    // matches the pattern against window titles.
    if (! run ({ "search", "--onlyvisible", "--name", juce::String (titlePattern) }, &ids))
        return areas;

    for (const auto& id : juce::StringArray::fromLines (ids.trim()))
    {
        // Blank lines from the split are skipped rather than passed to xdotool as ids.
        if (id.trim().isEmpty())
            continue;

        juce::String geometry;

        // The window may have closed since the search.
        if (! run ({ "getwindowgeometry", "--shell", id.trim() }, &geometry))
            continue;

        juce::StringPairArray values;

        // --shell output is KEY=value lines; each is split at its first "=", so the value may
        // itself contain "=".
        for (const auto& line : juce::StringArray::fromLines (geometry))
            if (line.contains ("="))
                values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false).trim());

        // Both size keys are required; a missing X or Y reads as 0. For example X=10, Y=20,
        // WIDTH=640, HEIGHT=480 gives the rectangle (10, 20, 640, 480).
        if (values["WIDTH"].isNotEmpty() && values["HEIGHT"].isNotEmpty())
            areas.emplace_back (values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue());
    }

    return areas;
}

std::optional<juce::Rectangle<int>> ScreenDriver::windowArea (const std::string& titlePattern) const
{
    const auto areas = windowAreas (titlePattern);

    if (areas.empty())
        return std::nullopt;

    // The first id in xdotool's output wins; windowAreas gives all of them when several match.
    return areas.front();
}

std::optional<juce::Rectangle<int>> ScreenDriver::findWindow (const std::string& titlePattern, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (auto area = windowArea (titlePattern))
            return area;

        // The deadline is checked after each search, so at least one search runs even with a
        // timeout of zero.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;

        // Each poll starts new xdotool processes, hence the 100 ms pause between them.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}

bool ScreenDriver::moveTo (juce::Point<int> p) const
{
    return run ({ "mousemove", juce::String (p.x), juce::String (p.y) });
}

bool ScreenDriver::click (juce::Point<int> p) const
{
    // Held a moment, as a finger holds it: a press and release in the same instant can both be
    // handled before a busy program has looked at the button once.
    return run ({ "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.1", "mousedown", "1", "sleep", "0.1", "mouseup", "1" });
}

bool ScreenDriver::drag (juce::Point<int> from, juce::Point<int> to, int steps) const
{
    // The button goes down 100 ms after the pointer arrives at the start, before any movement.
    juce::StringArray arguments { "mousemove", juce::String (from.x), juce::String (from.y), "sleep", "0.1", "mousedown", "1" };

    for (int i = 1; i <= steps; ++i)
    {
        // Multiplying before dividing keeps integer steps exact: from (0, 0) to (100, 50) in 10
        // steps, step 3 is (30, 15) and the last step lands on the end point. With steps of zero
        // or less no move is made and the button is released at the start.
        const auto p = from + (to - from) * i / steps;
        arguments.addArray ({ "sleep", "0.03", "mousemove", juce::String (p.x), juce::String (p.y) });
    }

    // The button is released 100 ms after the last move.
    arguments.addArray ({ "sleep", "0.1", "mouseup", "1" });
    return run (arguments);
}

bool ScreenDriver::nudge() const
{
    // "--" keeps -1 from being read as an option; the two moves cancel, leaving the pointer where
    // it was.
    return run ({ "mousemove_relative", "--", "1", "0", "mousemove_relative", "--", "-1", "0" });
}

bool ScreenDriver::type (const std::string& text) const
{
    // 30 ms pass between keystrokes.
    return run ({ "type", "--delay", "30", juce::String (text) });
}

bool ScreenDriver::key (const std::string& keyName) const
{
    return run ({ "key", juce::String (keyName) });
}

juce::Image ScreenDriver::capture (juce::Rectangle<int> area) const
{
    return captureScreen (displayName, area);
}

juce::File ScreenDriver::keep (const juce::Image& image, const juce::File& folder, const juce::String& name)
{
    // createLegalFileName removes characters a file name may not hold.
    const auto file = folder.getChildFile (juce::File::createLegalFileName (name) + ".png");

    if (image.isNull() || ! folder.createDirectory())
        return {};

    // An existing file is deleted first because FileOutputStream appends to a file that is already
    // there.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
        return {};

    return file;
}

double ScreenDriver::differingShare (const juce::Image& a, const juce::Image& b, int tolerance)
{
    // Missing pictures or unequal sizes count as wholly different.
    if (a.isNull() || b.isNull() || a.getBounds() != b.getBounds())
        return 1.0;

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    int differing = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);

            // Each channel is compared on its own and alpha is ignored: with tolerance 8, (100,
            // 100, 100) against (108, 100, 100) matches, against (109, 100, 100) it differs.
            if (std::abs (ca.getRed() - cb.getRed()) > tolerance || std::abs (ca.getGreen() - cb.getGreen()) > tolerance
                || std::abs (ca.getBlue() - cb.getBlue()) > tolerance)
                ++differing;
        }

    // For example, 10 differing pixels in a 100x100 picture give 0.001.
    return static_cast<double> (differing) / static_cast<double> (a.getWidth() * a.getHeight());
}

double ScreenDriver::share (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    // Clipping keeps every read inside the picture, and the share below is taken over the clipped
    // part only.
    area = area.getIntersection (image.getBounds());

    if (area.isEmpty())
        return 0.0;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int matching = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            matching += test (pixels.getPixelColour (x, y)) ? 1 : 0;

    return static_cast<double> (matching) / static_cast<double> (area.getWidth() * area.getHeight());
}

double ScreenDriver::brightShare (const juce::Image& image, juce::Rectangle<int> area, int level)
{
    // Every channel must reach the level, so pure red (255, 0, 0) never counts as bright.
    return share (image, area, [level] (juce::Colour c)
                  { return c.getRed() >= level && c.getGreen() >= level && c.getBlue() >= level; });
}

double ScreenDriver::meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());

    if (area.isEmpty())
        return 0.0;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            // The plain mean of the three channels, unweighted: (30, 60, 90) counts as 60.
            sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
        }

    return sum / static_cast<double> (area.getWidth() * area.getHeight());
}
} // namespace ORV::test
