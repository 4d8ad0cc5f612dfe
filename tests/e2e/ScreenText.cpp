#include "tests/e2e/ScreenText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ORV::test
{
namespace
{
/** A picture reduced to light (text) and dark (ground) pixels. */
struct Mask
{
    int width = 0, height = 0;
    std::vector<bool> light;

    bool at (int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && light[static_cast<size_t> (y * width + x)];
    }

    int count() const { return static_cast<int> (std::count (light.begin(), light.end(), true)); }
};

Mask maskOf (const juce::Image& image, int level)
{
    Mask mask;
    mask.width = image.getWidth();
    mask.height = image.getHeight();
    mask.light.resize (static_cast<size_t> (mask.width * mask.height));
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            mask.light[static_cast<size_t> (y * mask.width + x)] = (c.getRed() + c.getGreen() + c.getBlue()) / 3 >= level;
        }

    return mask;
}

/** The text in white on black, with a margin of dark pixels around it. */
Mask drawn (const juce::String& text, const juce::Font& font)
{
    constexpr int margin = 2;
    const auto width = juce::roundToInt (std::ceil (font.getStringWidthFloat (text))) + 2 * margin;
    const auto height = juce::roundToInt (std::ceil (font.getHeight())) + 2 * margin;
    juce::Image image (juce::Image::RGB, juce::jmax (1, width), juce::jmax (1, height), true);

    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawSingleLineText (text, margin, margin + juce::roundToInt (font.getAscent()));
    }

    // Half-covered pixels count as ink, as they do on the screen.
    return maskOf (image, 128);
}

/** The smallest rectangle holding every light pixel; empty when there is none. */
juce::Rectangle<int> inkBounds (const Mask& mask)
{
    int left = mask.width, top = mask.height, right = -1, bottom = -1;

    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (mask.at (x, y))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }

    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

/** The best score of the candidate's mask laid over the picture's with the two inks' top left
    corners close together. */
int bestScore (const Mask& picture, const Mask& candidate)
{
    constexpr int slack = 3;
    const auto pictureInk = inkBounds (picture), candidateInk = inkBounds (candidate);

    if (pictureInk.isEmpty() || candidateInk.isEmpty())
        return -candidate.count();

    const auto origin = pictureInk.getPosition() - candidateInk.getPosition();
    int best = std::numeric_limits<int>::min();

    for (int dy = origin.y - slack; dy <= origin.y + slack; ++dy)
        for (int dx = origin.x - slack; dx <= origin.x + slack; ++dx)
        {
            int score = 0;

            for (int y = 0; y < candidate.height; ++y)
                for (int x = 0; x < candidate.width; ++x)
                {
                    const auto c = candidate.at (x, y), p = picture.at (x + dx, y + dy);
                    score += (c && p) ? 1 : (c != p ? -1 : 0);
                }

            best = std::max (best, score);
        }

    return best;
}
} // namespace

std::vector<ScreenText::Match> ScreenText::rank (const juce::Image& picture, const juce::StringArray& candidates, const std::vector<juce::Font>& fonts)
{
    std::vector<Match> ranking;

    if (! picture.isValid())
        return ranking;

    // Anti-aliased text over a ground of about a fifth of full brightness crosses this level
    // where about half of a pixel is covered.
    const auto pictureMask = maskOf (picture, 140);

    for (const auto& text : candidates)
    {
        Match match { text, std::numeric_limits<int>::min(), 0 };

        for (const auto& font : fonts)
        {
            const auto candidate = drawn (text, font);

            if (const auto score = bestScore (pictureMask, candidate); score > match.score)
            {
                match.score = score;
                match.inkPixels = candidate.count();
            }
        }

        ranking.push_back (match);
    }

    std::sort (ranking.begin(), ranking.end(), [] (const Match& a, const Match& b)
               { return a.score > b.score; });
    return ranking;
}

std::optional<juce::String> ScreenText::read (const juce::Image& picture, const juce::StringArray& candidates, const std::vector<juce::Font>& fonts)
{
    const auto ranking = rank (picture, candidates, fonts);

    if (ranking.empty())
        return std::nullopt;

    const auto& best = ranking.front();

    // Most of its ink on light pixels, and ahead of the next candidate by more than the noise at
    // the letters' edges (texts that differ in one character differ by a few dozen pixels).
    if (best.score < best.inkPixels * 6 / 10)
        return std::nullopt;

    if (ranking.size() > 1 && best.score - ranking[1].score < juce::jmax (8, best.inkPixels / 25))
        return std::nullopt;

    return best.text;
}

juce::String ScreenText::describe (const std::vector<Match>& ranking)
{
    juce::StringArray parts;

    for (const auto& m : ranking)
        parts.add (m.text.quoted() + " " + juce::String (m.score) + "/" + juce::String (m.inkPixels));

    return parts.joinIntoString (", ");
}
} // namespace ORV::test
