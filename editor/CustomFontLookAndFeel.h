#pragma once

#include <juce_graphics/juce_graphics.h>

/** The typeface compiled into the program, used by the front plate's address label. */
struct CustomFontLookAndFeel
{
    /** [message] The embedded typeface, made on the first call and kept until the framework shuts
        down; null when the resource is missing. */
    static juce::Typeface::Ptr getCustomFont();
};
