#pragma once

#include "tools/artgen/Lettering.h"

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** The maker's wordmark for the About window (logo.png, 1200 x 300, transparent, light lettering;
    shown stretched into 200 x 36 on the window's dark green). */
class Wordmark
{
public:
    /** [any] Paints the whole picture. */
    static juce::Image render (const Lettering& lettering);

private:
    Wordmark() = delete;
};
} // namespace ORV::art
