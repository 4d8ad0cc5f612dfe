#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV::art
{
/** The menu button's pictures (Menu.png and Menu_Down.png, 52 x 52, shown stretched into 52 x 37):
    a small graphite key with three lines, raised or pressed. */
class MenuIcon
{
public:
    /** [any] The raised (normal) or pressed picture. */
    static juce::Image render (bool pressed);

private:
    MenuIcon() = delete;
};
} // namespace ORV::art
