/*
 * Wraps the BinaryData lookup, turning its int count into a size_t and a missing or empty resource
 * into null with size 0.
 */
#include "editor/EmbeddedResource.h"

#include <BinaryData.h>

namespace ORV
{
const void* EmbeddedResource::find (const char* resourceName, size_t& size)
{
    int bytes = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, bytes);

    if (data == nullptr || bytes <= 0)
    {
        size = 0;
        return nullptr;
    }

    size = static_cast<size_t> (bytes);
    return data;
}
} // namespace ORV
