#pragma once

#include "tools/artgen/Lettering.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ORV::art
{
/** Every picture the editor and the About window read, by file name, with its pixel size; renders
    each one and writes them as PNG files. The output depends on nothing but this code and the
    embedded typeface. */
class Artwork
{
public:
    struct Picture
    {
        const char* fileName; // the resource name is this with '.' replaced by '_'
        int width, height;
    };

    Artwork() = default;

    /** [any] The pictures in the order they are written. */
    static const std::vector<Picture>& pictures();

    /** [any] Renders one picture; an invalid image for an unknown name. */
    juce::Image render (const juce::String& fileName) const;

    /** [any] Renders one picture and writes it into the folder as a PNG file (through a temporary
        file, so a failed write leaves no half file); returns an empty text or the failure. */
    juce::String write (const Picture& picture, const juce::File& folder) const;

    /** [any] Writes every picture into the folder; returns an empty text or the first failure. */
    juce::String writeAll (const juce::File& folder) const;

private:
    Lettering lettering;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Artwork)
};
} // namespace ORV::art
