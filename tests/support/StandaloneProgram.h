#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ORV::test
{
/** A program started with this process's environment plus some variables of its own, its output
    (standard output and error) sent to a file or to /dev/null; ended (SIGTERM, then SIGKILL after 2 s) when this goes. For the built
    standalone program in tests and benchmarks. Used from one thread at a time. */
class StandaloneProgram
{
public:
    /** [any] Starts the program; the given variables replace any of the same name. Its output goes
        to the file at outputPath (replaced), or nowhere when that is empty. */
    StandaloneProgram (const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& variables,
                       const std::string& outputPath = {});
    ~StandaloneProgram();

    StandaloneProgram (const StandaloneProgram&) = delete;
    StandaloneProgram& operator= (const StandaloneProgram&) = delete;

    /** [any] Whether the program was started and has not ended (an ended program is reaped, and
        never signalled again). */
    bool isRunning() const;

    /** [any] Asks the program to quit as Ctrl+C in its terminal does (SIGINT) and waits up to
        timeoutMs for it to end. Returns how it ended: its exit code, or 128 + the number of the
        signal that ended it (also when it had ended before); -1 when it was never started, did
        not end in time (it is then killed) or was reaped by someone else. */
    int quit (int timeoutMs);

    /** [any] Its process id, or -1 when it could not be started. */
    pid_t processId() const noexcept { return pid; }

    /** [any] CPU seconds (user and system) the program has used so far, or -1. */
    double cpuSeconds() const;

private:
    /** Collects the program's end when it has come (waiting up to timeoutMs); whether it has. */
    bool reap (int timeoutMs) const;

    pid_t pid = -1;
    mutable std::optional<int> ending; // how it ended, once collected
};
} // namespace ORV::test
