/*
 * Turns the program's arguments and the ORV_DEVICE_HTTP_PORT text into options, then expands them
 * into one configuration per simulated unit. parseCommandLine starts from the variable's HTTP port
 * and lets later arguments override earlier values, so a repeated option keeps its last value.
 * unitConfigs copies the first unit's settings for every unit, steps the IPv4 address by one per
 * unit, and numbers the serial with numberedSerial. Failures come back as an empty optional with a
 * message in the caller's error string.
 */
#include "tools/simunit/CommandLine.h"

#include "tools/simunit/Ipv4.h"

#include <arpa/inet.h>
#include <cstdint>

namespace ORV::sim
{
namespace
{
/** A whole decimal text in [low, high], or nothing. */
std::optional<long> wholeNumber (const std::string& text, long low, long high)
{
    // At most nine digits keeps the value below 10^9, so it cannot overflow long before the range
    // check.
    if (text.empty() || text.size() > 9)
        return std::nullopt;

    long value = 0;

    for (auto c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        value = value * 10 + (c - '0');
    }

    if (value < low || value > high)
        return std::nullopt;

    return value;
}
} // namespace

std::string usageText()
{
    return "usage: simulated-unit [--address A] [--serial S] [--type WORD] [--http-port P] [--stream-port P]\n"
           "                      [--interval MS] [--discovery] [--announce MS] [--announce-to A] [--units N]\n"
           "  --address A      the first unit's IPv4 address (default 127.0.0.2)\n"
           "  --serial S       the first unit's serial (default VLM0000001); further units count it up\n"
           "  --type WORD      the device-type word (default VELMORC)\n"
           "  --http-port P    HTTP port, 0 for any free one (default: ORV_DEVICE_HTTP_PORT when it is a\n"
           "                   valid port, else 80)\n"
           "  --stream-port P  UDP port announced in /info, 0 for a free one (default 0)\n"
           "  --interval MS    period of the state stream (default 100)\n"
           "  --discovery      answer the discovery probe on UDP port 4029\n"
           "  --announce MS    announce on UDP port 50004 every MS milliseconds, 0 for never (default 1000)\n"
           "  --announce-to A  where announcements go (default: the broadcast address of the unit's subnet)\n"
           "  --units N        N units on consecutive addresses (default 1)\n"
           "Stops on SIGINT or SIGTERM.\n";
}

int httpPortFromVariable (const char* text)
{
    constexpr int fallback = 80;

    if (text == nullptr)
        return fallback;

    // Skips the characters isspace accepts in the C locale: space, tab, newline, vertical tab,
    // form feed and carriage return.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;

    bool negative = false;

    if (*text == '+' || *text == '-')
        negative = *text++ == '-';

    long value = 0;
    bool anyDigit = false;

    for (; *text >= '0' && *text <= '9'; ++text)
    {
        anyDigit = true;
        // Clamping at 65536 stops long digit runs from overflowing while still failing the range
        // check below, so "99999999999" ends as 65536 and yields 80.
        value = std::min (value * 10 + (*text - '0'), 65536L);
    }

    // Any minus sign, even in "-0", falls back to 80, while "+8080x" gives 8080 because reading
    // stops at the first non-digit.
    if (! anyDigit || negative || value < 1 || value > 65535)
        return fallback;

    return static_cast<int> (value);
}

std::optional<ProgramOptions> parseCommandLine (const std::vector<std::string>& arguments,
                                                const char* httpPortVariable,
                                                std::string& error)
{
    ProgramOptions options;
    options.unit.httpPort = httpPortFromVariable (httpPortVariable);

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& name = arguments[i];

        if (name == "--help" || name == "-h")
        {
            options.help = true;
            continue;
        }

        if (name == "--discovery")
        {
            options.unit.answerDiscovery = true;
            continue;
        }

        // Every option except the two flags takes the next argument as its value; a lone word is
        // reported as unknown, and a lone "--name" as missing its value.
        if (i + 1 >= arguments.size())
        {
            error = name.rfind ("--", 0) == 0 ? "missing value after " + name : "unknown argument: " + name;
            return std::nullopt;
        }

        const auto& value = arguments[++i];
        // Returns the value as an int, or writes a message naming the option and its range into
        // error when the text is not a whole number in range.
        const auto number = [&] (long low, long high) -> std::optional<int>
        {
            if (const auto n = wholeNumber (value, low, high))
                return static_cast<int> (*n);

            error = name + " needs a whole number from " + std::to_string (low) + " to " + std::to_string (high)
                    + ", not \"" + value + "\"";
            return std::nullopt;
        };

        if (name == "--address" || name == "--announce-to")
        {
            if (! detail::parseIPv4 (value))
            {
                error = name + " needs a dotted IPv4 address, not \"" + value + "\"";
                return std::nullopt;
            }

            (name == "--address" ? options.unit.address : options.unit.announceTarget) = value;
        }
        else if (name == "--serial" || name == "--type")
        {
            if (value.empty() || value.find_first_of ("\"\r\n") != std::string::npos)
            {
                error = name + " needs a non-empty text without quotes or line breaks";
                return std::nullopt;
            }

            (name == "--serial" ? options.unit.serial : options.unit.deviceType) = value;
        }
        else if (name == "--http-port" || name == "--stream-port" || name == "--interval" || name == "--units" || name == "--announce")
        {
            // Ranges: interval 1 to 600000 ms, announce 0 (never) to 600000, units 1 to 1000, and
            // both ports 0 to 65535, where 0 asks for a free port.
            const auto parsed = name == "--interval"   ? number (1, 600000)
                                : name == "--announce" ? number (0, 600000)
                                : name == "--units"    ? number (1, 1000)
                                                       : number (0, 65535);

            if (! parsed)
                return std::nullopt;

            if (name == "--http-port")
                options.unit.httpPort = *parsed;
            else if (name == "--stream-port")
                options.unit.streamPort = *parsed;
            else if (name == "--interval")
                options.unit.streamIntervalMs = *parsed;
            else if (name == "--announce")
                options.unit.announceIntervalMs = *parsed;
            else
                options.units = *parsed;
        }
        else
        {
            error = "unknown argument: " + name;
            return std::nullopt;
        }
    }

    return options;
}

std::string numberedSerial (const std::string& serial, int index)
{
    // Unit 0 and an empty serial keep the serial unchanged.
    if (index <= 0 || serial.empty())
        return serial;

    auto digitsStart = serial.size();

    while (digitsStart > 0 && serial[digitsStart - 1] >= '0' && serial[digitsStart - 1] <= '9')
        --digitsStart;

    // At most 18 digits, so that the count fits in 64 bits.
    digitsStart = std::max (digitsStart, serial.size() - std::min<size_t> (serial.size(), 18));

    // With no trailing digits, the last three characters are counted instead and each non-digit
    // reads as 0, so "ABCDEF" as unit 1 becomes "ABC001".
    if (digitsStart == serial.size())
        digitsStart = serial.size() - std::min<size_t> (serial.size(), 3);

    const auto width = serial.size() - digitsStart;
    uint64_t modulus = 1;

    for (size_t i = 0; i < width; ++i)
        modulus *= 10;

    uint64_t value = 0;

    for (auto i = digitsStart; i < serial.size(); ++i)
        value = value * 10 + (serial[i] >= '0' && serial[i] <= '9' ? static_cast<uint64_t> (serial[i] - '0') : 0);

    // The count wraps within the width and is left-padded with zeros. "VLM0000001" as unit 2 gives
    // 1 + 2 = 3, padded to "0000003", so "VLM0000003"; "A99" as unit 1 gives 100 % 100 = 0, so
    // "A00".
    auto counted = std::to_string ((value + static_cast<uint64_t> (index)) % modulus);
    counted.insert (0, width - counted.size(), '0');
    return serial.substr (0, digitsStart) + counted;
}

std::optional<std::vector<UnitConfig>> unitConfigs (const ProgramOptions& options, std::string& error)
{
    const auto first = detail::parseIPv4 (options.unit.address);

    if (! first)
    {
        error = "not an IPv4 address: " + options.unit.address;
        return std::nullopt;
    }

    // Host byte order makes consecutive units consecutive integers, and uint64_t leaves room to
    // detect running past the last address.
    const auto base = static_cast<uint64_t> (ntohl (first->s_addr));

    if (base + static_cast<uint64_t> (options.units) - 1 > 0xffffffffu)
    {
        error = "the addresses of " + std::to_string (options.units) + " units from " + options.unit.address
                + " run past 255.255.255.255";
        return std::nullopt;
    }

    std::vector<UnitConfig> configs;

    for (int i = 0; i < options.units; ++i)
    {
        auto config = options.unit;
        const in_addr address { htonl (static_cast<uint32_t> (base + static_cast<uint64_t> (i))) };
        config.address = detail::formatIPv4 (address);
        config.serial = numberedSerial (options.unit.serial, i);
        configs.push_back (config);
    }

    return configs;
}
} // namespace ORV::sim
