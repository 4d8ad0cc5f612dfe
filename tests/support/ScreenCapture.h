#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace ORV::test
{
/** [any] The largest window shown directly on the screen of the X display (a program's main
    window on a server without window manager), in screen pixels; empty when there is none or
    the display cannot be reached. */
juce::Rectangle<int> largestWindowOn (const std::string& displayName);

/** [any] What the X display shows in the area (clipped to the screen), as an RGB picture;
    invalid when the display cannot be reached or the area lies off the screen. */
juce::Image captureScreen (const std::string& displayName, juce::Rectangle<int> area);
} // namespace ORV::test
