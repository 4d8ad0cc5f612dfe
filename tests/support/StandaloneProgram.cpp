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
StandaloneProgram::StandaloneProgram (const std::string& path, const std::vector<std::pair<std::string, std::string>>& variables)
{
    std::vector<std::string> environment;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        bool replaced = false;

        for (const auto& [name, value] : variables)
            replaced = replaced || text.rfind (name + "=", 0) == 0;

        if (! replaced)
            environment.push_back (text);
    }

    for (const auto& [name, value] : variables)
        environment.push_back (name + "=" + value);

    std::vector<char*> envp;

    for (auto& text : environment)
        envp.push_back (text.data());

    envp.push_back (nullptr);

    std::string program = path;
    char* argv[] = { program.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

StandaloneProgram::~StandaloneProgram()
{
    // Once the program has been reaped its process id may belong to another process.
    if (pid <= 0 || ended)
        return;

    ::kill (pid, SIGTERM);

    for (int i = 0; i < 100; ++i)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

bool StandaloneProgram::isRunning() const
{
    if (pid <= 0 || ended)
        return false;

    // A program that has ended is reaped here, and never signalled again.
    const auto result = ::waitpid (pid, nullptr, WNOHANG);

    if (result == pid || (result < 0 && errno == ECHILD))
        ended = true;

    return result == 0;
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

    return static_cast<double> (utime + stime) / static_cast<double> (::sysconf (_SC_CLK_TCK));
}
} // namespace ORV::test
