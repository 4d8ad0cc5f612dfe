#include "tests/support/XvfbDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ORV::test
{
XvfbDisplay::XvfbDisplay (const std::string& screenSize, int dpi)
{
    // Servers started at the same moment in different network namespaces may pick the same
    // display number (each one's abstract socket is free in its own namespace) and then lose the
    // race for its lock file; the loser ends at once, and a new start picks another number.
    for (int attempt = 0; attempt < 5 && ! isRunning(); ++attempt)
        if (! start (screenSize, dpi))
            break;
}

bool XvfbDisplay::start (const std::string& screenSize, int dpi)
{
    const auto dpiText = std::to_string (dpi > 0 ? dpi : 0);

    int fds[2];

    if (::pipe (fds) != 0)
        return false;

    const auto parent = ::getpid();
    pid = ::fork();

    if (pid == 0)
    {
        // Child: only async-signal-safe calls until exec.

        // The server ends with the test program, also with one that aborts and never runs the
        // destructor. The signal follows the thread that forked, not the process: servers are
        // started from the test's main thread, which lasts as long as the program. A parent that
        // died before the request took effect is no longer ours to wait for.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);

        if (::getppid() != parent)
            ::_exit (0);

        ::close (fds[0]);
        const int devNull = ::open ("/dev/null", O_RDWR);

        if (devNull >= 0)
        {
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
        }

        char fdText[16];
        auto value = fds[1];
        int length = 0;
        char reversed[16];

        do
        {
            reversed[length++] = static_cast<char> ('0' + value % 10);
            value /= 10;
        } while (value > 0);

        for (int i = 0; i < length; ++i)
            fdText[i] = reversed[length - 1 - i];

        fdText[length] = 0;

        const char* args[] = { "Xvfb", "-displayfd", fdText, "-nolisten", "tcp", "-screen", "0", screenSize.c_str(), "-noreset", nullptr, nullptr, nullptr };

        if (dpi > 0)
        {
            args[9] = "-dpi";
            args[10] = dpiText.c_str();
        }

        ::execvp ("Xvfb", const_cast<char* const*> (args));
        ::_exit (127);
    }

    ::close (fds[1]);

    if (pid < 0)
    {
        ::close (fds[0]);
        return false;
    }

    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    bool endedEarly = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd p { fds[0], POLLIN, 0 };

        if (::poll (&p, 1, 100) <= 0)
            continue;

        char c = 0;

        if (::read (fds[0], &c, 1) != 1)
        {
            endedEarly = true;
            break;
        }

        if (c == '\n')
        {
            displayName = ":" + number;
            break;
        }

        number += c;
    }

    ::close (fds[0]);

    if (displayName.empty())
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    // Only a server that ended by itself is worth another start; one that hung is not.
    return isRunning() || endedEarly;
}

XvfbDisplay::~XvfbDisplay()
{
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }
}

XvfbDisplay* XvfbDisplay::shared()
{
    static std::unique_ptr<XvfbDisplay> display = []
    {
        auto d = std::make_unique<XvfbDisplay>();

        if (! d->isRunning())
            return std::unique_ptr<XvfbDisplay>();

        ::setenv ("DISPLAY", d->name().c_str(), 1);
        return d;
    }();

    return display.get();
}
} // namespace ORV::test
