/*
 * Turns the text of the port environment variable into a port number, falling back to the default
 * port whenever the text is absent or yields nothing in 1 .. 65535.
 */
#include "core/HttpPortSetting.h"

#include <cstdlib>

namespace ORV
{
int parseHttpPort (const char* text) noexcept
{
    if (text == nullptr)
        return defaultHttpPort;

    auto isSpace = [] (char c)
    { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };

    while (isSpace (*text))
        ++text;

    bool negative = false;

    if (*text == '+' || *text == '-')
        negative = (*text++ == '-');

    // Accumulate with saturation: anything past 65535 is out of range anyway.
    long value = 0;
    bool anyDigit = false;

    for (; *text >= '0' && *text <= '9'; ++text)
    {
        anyDigit = true;
        value = value * 10 + (*text - '0');

        if (value > 65535)
            value = 65536;
    }

    // For example, "  8080abc" gives 8080, while "-0", "0", "abc" and "70000" (saturated to 65536)
    // each give the default.
    if (! anyDigit || negative || value < 1 || value > 65535)
        return defaultHttpPort;

    return static_cast<int> (value);
}

int httpPortFromEnvironment() noexcept
{
    return parseHttpPort (std::getenv (httpPortVariable));
}
} // namespace ORV
