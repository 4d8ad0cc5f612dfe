/*
 * Builds the 13 host parameters and their front-plate descriptors from two shared tables, so the
 * ids, names and positions of each control agree between host and editor. Knobs become floats from
 * 0 to 255 starting at 0, switches become bools starting off, and every id carries version 1.
 */
#include "core/ParameterLayout.h"

namespace ORV
{
namespace
{
struct KnobSpec
{
    const char* id;
    const char* name;
    int x, y;
};

struct SwitchSpec
{
    const char* id;
    const char* name;
    int x, y;
};

// Front-plate order; the host order of the knobs is the same.
constexpr KnobSpec knobSpecs[] = {
    { "1", "Low Boost", 363, 71 },
    { "3", "Low Freq", 647, 71 },
    { "5", "High Freq", 925, 71 },
    { "7", "Hi Boost", 1205, 71 },
    { "9", "Output", 1485, 71 },
    { "2", "Threshold", 503, 251 },
    { "4", "Attack", 787, 251 },
    { "6", "Release", 1067, 251 },
    { "8", "Ratio", 1348, 251 },
};

// Switch ids fill the gaps around the knobs, "0" and then "10" to "12", so together the two tables
// cover "0" to "12".
constexpr SwitchSpec switchSpecs[] = {
    { "0", "Bypass", 215, 126 },
    { "10", "60 Hz", 215, 300 },
    { "11", "120 Hz", 316, 300 },
    { "12", "Routing", 1644, 300 },
};

// One size for every knob and one square size for every switch.
constexpr int knobWidth = 194, knobHeight = 179, switchSize = 80;
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The knob loop runs before the switch loop, which sets the host order.
    for (const auto& k : knobSpecs)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { k.id, 1 }, k.name, 0.0f, 255.0f, 0.0f));

    for (const auto& s : switchSpecs)
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { s.id, 1 }, s.name, false));

    return layout;
}

void appendKnobDescriptors (juce::OwnedArray<KnobParameters, juce::DummyCriticalSection>& knobs)
{
    for (const auto& k : knobSpecs)
        knobs.add (new KnobParameters { k.id, 1, k.name, 0.0f, 255.0f, 0.0f, { k.x, k.y, knobWidth, knobHeight } });
}

void appendButtonDescriptors (juce::OwnedArray<ButtonParameters, juce::DummyCriticalSection>& buttons)
{
    for (const auto& s : switchSpecs)
        buttons.add (new ButtonParameters { s.id, 1, s.name, false, { s.x, s.y, switchSize, switchSize } });
}
} // namespace ORV
