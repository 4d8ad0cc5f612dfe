/*
 * Starts one program with posix_spawn and manages it until it ends. The constructor builds the
 * child's environment from this process's environ, with the given variables replacing entries of
 * the same name, and sends its standard output and error to one file. reap polls waitpid without
 * blocking and records the outcome in ending once; after that the process id is never waited on or
 * signalled again. isRunning, quit and the destructor all go through reap, and cpuSeconds reads
 * the process's /proc stat line.
 */
#include "tests/support/StandaloneProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ORV::test
{
StandaloneProgram::StandaloneProgram (const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& variables,
                                      const std::string& outputPath)
{
    std::vector<std::string> environment;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        bool replaced = false;

        // The match is on the "NAME=" prefix, so FOO replaces FOO=1 but not FOOBAR=1.
        for (const auto& [name, value] : variables)
            replaced = replaced || text.rfind (name + "=", 0) == 0;

        if (! replaced)
            environment.push_back (text);
    }

    for (const auto& [name, value] : variables)
        environment.push_back (name + "=" + value);

    std::vector<char*> envp;

    // envp points into the strings of environment, which outlive posix_spawn as locals of this
    // constructor.
    for (auto& text : environment)
        envp.push_back (text.data());

    envp.push_back (nullptr);

    std::string program = path;
    // The path itself is argv[0]; no other arguments are passed.
    char* argv[] = { program.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto output = outputPath.empty() ? std::string ("/dev/null") : outputPath;
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is duplicated from the standard output just opened, so both share one file
    // and offset; the open action must come first.
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    // posix_spawn returns its error instead of setting errno; a failure leaves pid at -1, which
    // every other method treats as never started.
    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

StandaloneProgram::~StandaloneProgram()
{
    // Once the program has been reaped its process id may belong to another process.
    if (pid <= 0 || reap (0))
        return;

    ::kill (pid, SIGTERM);

    // SIGTERM gets 2 s before SIGKILL.
    if (reap (2000))
        return;

    ::kill (pid, SIGKILL);
    reap (10000);
}

bool StandaloneProgram::reap (int timeoutMs) const
{
    // Once an ending is recorded no waitpid is made, so a reused process id is never waited for.
    if (ending.has_value())
        return true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result == pid)
        {
            // For example exit(3) records 3, an end by SIGINT (2) records 130 and one by SIGKILL
            // (9) records 137.
            ending = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return true;
        }

        // Reaped elsewhere: ended, how is not known.
        if (result < 0 && errno == ECHILD)
        {
            ending = -1;
            return true;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

bool StandaloneProgram::isRunning() const
{
    return pid > 0 && ! reap (0);
}

int StandaloneProgram::quit (int timeoutMs)
{
    if (pid <= 0)
        return -1;

    // A program that has already ended gets no signal; its recorded ending is returned.
    if (! reap (0))
    {
        ::kill (pid, SIGINT);

        if (! reap (timeoutMs))
        {
            ::kill (pid, SIGKILL);
            reap (10000);
            // After the kill, -1 is returned even though ending now holds the signal's code.
            return -1;
        }
    }

    return *ending;
}

double StandaloneProgram::cpuSeconds() const
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;

    if (pid <= 0 || ! std::getline (stat, text))
        return -1.0;

    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    std::istringstream rest (text.substr (text.rfind (')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;

    // Parsing starts after the last ")" because the command name may contain spaces or
    // parentheses; the first token read is field 3.
    for (int index = 3; rest >> field; ++index)
    {
        if (index == 14)
            utime = std::stoull (field);
        else if (index == 15)
        {
            stime = std::stoull (field);
            break;
        }
    }

    // Clock ticks are converted to seconds: 250 ticks at 100 ticks per second give 2.5 s.
    return static_cast<double> (utime + stime) / static_cast<double> (::sysconf (_SC_CLK_TCK));
}
} // namespace ORV::test
