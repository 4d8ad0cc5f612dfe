#pragma once

// Options of the simulated-unit program.

#include "tools/simunit/SimulatedUnit.h"

#include <optional>
#include <string>
#include <vector>

namespace ORV::sim
{
/** What the command line asked for. */
struct ProgramOptions
{
    UnitConfig unit; // the first unit; further units follow on consecutive addresses
    int units = 1;
    bool help = false;
};

/** [any] The usage text of the program. */
std::string usageText();

/** [any] The HTTP port named by the text of ORV_DEVICE_HTTP_PORT, read the way the plug-in reads
    it (leading white space, an optional sign, then decimal digits up to the first other
    character); 80 when the text is missing, has no digits or is outside 1 to 65535. */
int httpPortFromVariable (const char* text);

/** [any] Parses the arguments (without the program name). The HTTP port defaults to
    httpPortFromVariable (httpPortVariable). Returns nothing and fills error on a bad argument. */
std::optional<ProgramOptions> parseCommandLine (const std::vector<std::string>& arguments,
                                                const char* httpPortVariable,
                                                std::string& error);

/** [any] The serial of unit number index (0 = the given serial): the trailing decimal digits (or,
    when there are none, the last three characters) count up by index, width kept. */
std::string numberedSerial (const std::string& serial, int index);

/** [any] One configuration per unit: consecutive IPv4 addresses from the first unit's, numbered
    serials. Returns nothing and fills error when the addresses would run past 255.255.255.255. */
std::optional<std::vector<UnitConfig>> unitConfigs (const ProgramOptions& options, std::string& error);
} // namespace ORV::sim
