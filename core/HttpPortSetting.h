#pragma once

namespace ORV
{
/** Name of the environment variable that overrides the unit's HTTP port. */
constexpr const char* httpPortVariable = "ORV_DEVICE_HTTP_PORT";

/** Port used when the variable is absent or unusable. */
constexpr int defaultHttpPort = 80;

/** [any] Reads a port from the variable's text: optional leading white space, an optional sign,
    then decimal digits up to the first other character. A value outside 1 .. 65535, a text
    without digits or a null pointer gives the default port. Never overflows. */
int parseHttpPort (const char* text) noexcept;

/** [any] The port named by the environment variable, or the default port. */
int httpPortFromEnvironment() noexcept;
} // namespace ORV
