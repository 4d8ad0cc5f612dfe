#include "editor/EmbeddedResource.h"

#include <BinaryData.h>

namespace ORV
{
juce::Image EmbeddedResource::image (const char* resourceName)
{
    int size = 0;

    if (const auto* bytes = BinaryData::getNamedResource (resourceName, size); bytes != nullptr && size > 0)
        return juce::ImageCache::getFromMemory (bytes, size);

    return {};
}

juce::MemoryBlock EmbeddedResource::data (const char* resourceName)
{
    int size = 0;

    if (const auto* bytes = BinaryData::getNamedResource (resourceName, size); bytes != nullptr && size > 0)
        return { bytes, static_cast<size_t> (size) };

    return {};
}
} // namespace ORV
