#pragma once

#include <cstddef>

namespace ORV
{
/** The pictures and the typeface compiled into the program, reached by resource name (the file
    name with the dot replaced by an underscore, e.g. "Potiv2_png"). */
struct EmbeddedResource
{
    /** [any] The resource's bytes and their count, or null (and 0) when there is no such resource. */
    static const void* find (const char* resourceName, size_t& size);
};
} // namespace ORV
