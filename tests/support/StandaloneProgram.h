#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ORV::test
{
/** A program started with this process's environment plus some variables of its own, its output
    sent to /dev/null; ended (SIGTERM, then SIGKILL after 2 s) when this goes. For the built
    standalone program in tests and benchmarks. */
class StandaloneProgram
{
public:
    /** [any] Starts the program; the given variables replace any of the same name. */
    StandaloneProgram (const std::string& path, const std::vector<std::pair<std::string, std::string>>& variables);
    ~StandaloneProgram();

    StandaloneProgram (const StandaloneProgram&) = delete;
    StandaloneProgram& operator= (const StandaloneProgram&) = delete;

    /** [any] Whether the program was started and has not ended (an ended program is reaped). */
    bool isRunning() const;

    /** [any] Its process id, or -1 when it could not be started. */
    pid_t processId() const noexcept { return pid; }

    /** [any] CPU seconds (user and system) the program has used so far, or -1. */
    double cpuSeconds() const;

private:
    pid_t pid = -1;
    mutable bool ended = false;
};
} // namespace ORV::test
