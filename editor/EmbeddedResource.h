#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ORV
{
/** The pictures and the typeface compiled into the program, reached by resource name (the file
    name with the dot replaced by an underscore, e.g. "Potiv2_png"). */
struct EmbeddedResource
{
    /** [message] The picture decoded through the framework's image cache (decoded once while any
        copy of it lives); an invalid image when the resource is missing or cannot be decoded. */
    static juce::Image image (const char* resourceName);

    /** [any] The resource's bytes, or an empty block when there is no such resource. */
    static juce::MemoryBlock data (const char* resourceName);
};
} // namespace ORV
