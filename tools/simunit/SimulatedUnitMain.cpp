// simulated-unit: runs one or more simulated units until SIGINT or SIGTERM and prints one line per
// event.

#include "tools/simunit/CommandLine.h"
#include "tools/simunit/SimulatedUnit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop (int) { stopRequested = 1; }

std::mutex outputLock;

void printLine (const std::string& line)
{
    const std::lock_guard<std::mutex> guard (outputLock);
    std::fputs ((line + "\n").c_str(), stdout);
    std::fflush (stdout);
}

void installSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);

    // A reader that goes away must not kill the units mid-answer.
    std::signal (SIGPIPE, SIG_IGN);
}
} // namespace

int main (int argc, char** argv)
{
    std::string error;
    const auto options = ORV::sim::parseCommandLine ({ argv + 1, argv + argc }, std::getenv ("ORV_DEVICE_HTTP_PORT"), error);

    if (! options)
    {
        std::fprintf (stderr, "simulated-unit: %s\n%s", error.c_str(), ORV::sim::usageText().c_str());
        return 2;
    }

    if (options->help)
    {
        std::fputs (ORV::sim::usageText().c_str(), stdout);
        return 0;
    }

    const auto configs = ORV::sim::unitConfigs (*options, error);

    if (! configs)
    {
        std::fprintf (stderr, "simulated-unit: %s\n", error.c_str());
        return 2;
    }

    installSignalHandlers();

    std::vector<std::unique_ptr<ORV::sim::SimulatedUnit>> units;

    for (const auto& config : *configs)
    {
        auto unit = std::make_unique<ORV::sim::SimulatedUnit> (config);
        unit->setEventLog (printLine);

        if (! unit->start())
        {
            std::fprintf (stderr, "simulated-unit: unit %s cannot start: %s\n", config.address.c_str(), unit->lastError().c_str());
            return 1; // the units already started stop in their destructors
        }

        units.push_back (std::move (unit));
    }

    // The handler only sets the flag; a signal also cuts the wait short.
    while (stopRequested == 0)
        ::poll (nullptr, 0, 100);

    for (auto& unit : units)
        unit->stop();

    printLine ("simulated-unit stopped");
    return 0;
}
