#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace ORV::test
{
/** Reads which of a few known texts a picture of light text on a darker ground shows, the way a
    person tells "10.77.0.2" from "10.77.1.2": each candidate is drawn in the given font and laid
    over the picture where its ink starts (give or take a few pixels), and the light pixels of
    both are compared. */
class ScreenText
{
public:
    /** How well one candidate matches the picture at its best offset. */
    struct Match
    {
        juce::String text;
        int score = 0; // light pixels both share, less the light pixels only one of them has
        int inkPixels = 0; // light pixels of the candidate drawn on its own
    };

    /** [any] The candidates ranked by how well they match, best first. Each is tried in every one of
        the fonts (the best font counts), so a font height that is not known exactly can be given
        as a few heights. */
    static std::vector<Match> rank (const juce::Image& picture, const juce::StringArray& candidates, const std::vector<juce::Font>& fonts);

    /** [any] The candidate the picture shows: the best one when it covers most of its own ink and
        clearly beats the others; nothing when the picture shows none of them (no text at all, or
        another text). */
    static std::optional<juce::String> read (const juce::Image& picture, const juce::StringArray& candidates, const std::vector<juce::Font>& fonts);

    /** [any] A one-line account of a ranking, for failure messages. */
    static juce::String describe (const std::vector<Match>& ranking);
};
} // namespace ORV::test
