// The simulated-unit program: it serves, prints one line per event and ends cleanly on a signal.

#include "tests/tools/PluginSide.h"
#include "tests/tools/UdpEndpoint.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Launches the simulated-unit program with posix_spawn, passing the parent's environment from
// environ, and reads its standard output through a pipe. RunningProgram owns the child and the
// pipe. waitForLine matches lines in order and remembers how far it got, stopWith signals the
// child and collects its exit code, and the destructor kills and reaps any child still running.
// The tests check the listening and request lines, a zero exit on SIGINT and SIGTERM, and stream
// and discovery events. They also check the HTTP port from ORV_DEVICE_HTTP_PORT, broadcast
// announcements, and the exit codes for bad input.
extern char** environ;

namespace
{
using namespace ORV::test::unit;

/** The program running with its standard output on a pipe; killed if a test leaves it running. */
class RunningProgram
{
public:
    // If pipe fails, pid and output stay -1, so isRunning is false and the destructor does
    // nothing.
    RunningProgram (const std::vector<std::string>& arguments, const std::string& httpPortVariable)
    {
        int pipeEnds[2];

        if (::pipe (pipeEnds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // In the child, standard output becomes the pipe's write end, and the read end is closed
        // there.
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);

        // The program path comes first, then the test's arguments. argv points into texts, so
        // texts must outlive the posix_spawn call.
        std::vector<std::string> texts { ORV_SIMULATED_UNIT_PROGRAM };
        texts.insert (texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;

        for (auto& text : texts)
            argv.push_back (text.data());

        argv.push_back (nullptr);

        std::vector<std::string> environment;

        // The parent's environment is copied without any inherited ORV_DEVICE_HTTP_PORT, so only
        // the test's value, if given, reaches the program.
        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (std::string (*entry).rfind ("ORV_DEVICE_HTTP_PORT=", 0) != 0)
                environment.emplace_back (*entry);

        if (! httpPortVariable.empty())
            environment.push_back ("ORV_DEVICE_HTTP_PORT=" + httpPortVariable);

        std::vector<char*> envp;

        for (auto& text : environment)
            envp.push_back (text.data());

        envp.push_back (nullptr);

        // If the spawn fails, pid is -1, so isRunning reports false and no kill follows.
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[1]);
        // The parent keeps only the read end. With the write end closed here, reads reach end of
        // file once the child exits.
        output = pipeEnds[0];
    }

    ~RunningProgram()
    {
        // A child left running by a test is killed and reaped, so no process outlives the test.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        if (output >= 0)
            ::close (output);
    }

    bool isRunning() const { return pid > 0; }

    /** Reads output until a line matches, at most timeoutMs; the match or nothing. */
    std::optional<std::smatch> waitForLine (const std::regex& pattern, int timeoutMs)
    {
        const Deadline deadline (timeoutMs);

        while (true)
        {
            // Each complete line is moved out of pending, and a partial last line waits for more
            // bytes.
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                lines.push_back (pending.substr (0, end));
                pending.erase (0, end + 1);
            }

            // scanned persists across calls, so each line is matched at most once. A second call
            // with the same pattern therefore finds the next match.
            for (; scanned < lines.size(); ++scanned)
            {
                std::smatch match;

                if (std::regex_search (lines[scanned], match, pattern))
                {
                    // The loop's increment is skipped by the return, so the matched line is passed
                    // over here.
                    ++scanned;
                    return match;
                }
            }

            // Gives up when time is up or when no more bytes come, which includes the program
            // having closed its output.
            if (deadline.passed() || ! readSome (deadline.remainingMs()))
                return std::nullopt;
        }
    }

    /** Sends the signal and waits for the exit, at most timeoutMs; the exit code or -1. */
    int stopWith (int signal, int timeoutMs)
    {
        ::kill (pid, signal);
        const Deadline deadline (timeoutMs);

        // The pipe reaches its end when the program has exited.
        while (! deadline.passed() && readSome (deadline.remainingMs()))
        {
        }

        // The pipe closes a moment before the exit can be collected.
        int status = 0;

        // Polls every 5 ms with WNOHANG until the child is reaped or the deadline passes.
        while (::waitpid (pid, &status, WNOHANG) != pid)
        {
            if (deadline.passed())
                return -1;

            ::poll (nullptr, 0, 5);
        }

        // Reset so the destructor does not signal a pid that has already been reaped.
        pid = -1;
        // A death by signal returns -1, like a timeout, so only a normal exit gives its code.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    /** Everything printed so far. */
    std::string allOutput()
    {
        std::string text;

        for (const auto& line : lines)
            text += line + "\n";

        // The unfinished last line is appended as it is, without a newline.
        return text + pending;
    }

private:
    pid_t pid = -1;
    int output = -1;
    std::string pending;
    std::vector<std::string> lines;
    size_t scanned = 0;

    // Waits up to timeoutMs for data and returns true after appending at least one byte. It
    // returns false on timeout, on end of file once the program exits, or on a read error.
    bool readSome (int timeoutMs)
    {
        pollfd entry { output, POLLIN, 0 };

        if (::poll (&entry, 1, timeoutMs) != 1)
            return false;

        char buffer[4096];
        const auto received = ::read (output, buffer, sizeof (buffer));

        if (received <= 0)
            return false;

        pending.append (buffer, static_cast<size_t> (received));
        return true;
    }
};

// Captures the unit's address, serial and HTTP port from the line printed when a unit starts
// listening.
const std::regex listening (R"(\[(127\.0\.0\.\d+)\] unit (\S+) \(VELMORC\) listening on http port (\d+))");

class ProgramSignals : public ::testing::TestWithParam<int>
{
};

TEST_P (ProgramSignals, ServeSeveralUnitsPrintEventsAndStopCleanly)
{
    RunningProgram program ({ "--units", "2", "--http-port", "0", "--interval", "20" }, "");
    ASSERT_TRUE (program.isRunning());

    const auto first = program.waitForLine (listening, 10000);
    // This call resumes after the first match, so it finds the second unit's line.
    const auto second = program.waitForLine (listening, 10000);
    ASSERT_TRUE (first && second) << program.allOutput();
    EXPECT_EQ ((*first)[1], "127.0.0.2");
    EXPECT_EQ ((*first)[2], "VLM0000001");
    EXPECT_EQ ((*second)[1], "127.0.0.3");
    EXPECT_EQ ((*second)[2], "VLM0000002");

    // The printed port is the only way to reach the second unit, since its port was picked at
    // start.
    const auto secondPort = std::stoi ((*second)[3]);
    EXPECT_EQ (serialFromDinfo (httpGet ("127.0.0.3", secondPort, "/dinfo").text), "VLM0000002");
    EXPECT_TRUE (program.waitForLine (std::regex (R"(\[127\.0\.0\.3\] request http GET /dinfo from 127\.0\.0\.1)"), 5000))
        << program.allOutput();

    // SIGINT and SIGTERM must both end the program with exit code 0 and its stopped message.
    EXPECT_EQ (program.stopWith (GetParam(), 5000), 0) << program.allOutput();
    EXPECT_NE (program.allOutput().find ("simulated-unit stopped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P (Signals, ProgramSignals, ::testing::Values (SIGINT, SIGTERM));

TEST (SimulatedUnitProgram, PrintsStreamAndDiscoveryEventsAndTakesThePortFromTheVariable)
{
    // No --http-port is given, so the variable's value 18404 must become the HTTP port.
    RunningProgram program ({ "--address", "127.0.0.4", "--serial", "VLM0000400", "--discovery", "--interval", "20" }, "18404");
    ASSERT_TRUE (program.isRunning());
    const auto started = program.waitForLine (listening, 10000);
    ASSERT_TRUE (started) << program.allOutput();
    EXPECT_EQ ((*started)[3], "18404");

    EXPECT_TRUE (portFromInfo (httpGet ("127.0.0.4", 18404, "/info").text).has_value());
    EXPECT_TRUE (program.waitForLine (std::regex (R"(stream started to 127\.0\.0\.1:\d+)"), 5000)) << program.allOutput();

    UdpEndpoint plugIn ("127.0.0.1", 4028, true);
    ASSERT_TRUE (plugIn.sendTo ("127.0.0.4", 4029, "Ciao Mac ist hier"));
    const auto reply = plugIn.receive (2000);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (serialFromReply (reply->text), "VLM0000400");
    EXPECT_TRUE (program.waitForLine (std::regex (R"(discovery reply sent to 127\.0\.0\.1:4028)"), 5000)) << program.allOutput();

    EXPECT_EQ (program.stopWith (SIGTERM, 5000), 0) << program.allOutput();
    // Stopping the program also stops the stream started above and prints that it did.
    EXPECT_NE (program.allOutput().find ("stream stopped"), std::string::npos) << program.allOutput();
}

// Every unit announces itself to the broadcast address of its subnet, so every listener on the
// port hears it; one told not to stays quiet.
TEST (SimulatedUnitProgram, UnitsAnnounceThemselvesUnlessToldNotTo)
{
    // Both listeners share port 50004, so each must hear every announcement on its own.
    UdpEndpoint first ("0.0.0.0", 50004, true);
    UdpEndpoint second ("0.0.0.0", 50004, true);
    ASSERT_TRUE (first.isOpen() && second.isOpen());

    RunningProgram announcing ({ "--units", "2", "--http-port", "0", "--announce", "100" }, "");
    RunningProgram quiet ({ "--address", "127.0.0.6", "--http-port", "0", "--announce", "0" }, "");
    ASSERT_TRUE (announcing.isRunning() && quiet.isRunning());
    // Waiting for the quiet program's listening line ensures it is running before the listeners
    // start counting.
    ASSERT_TRUE (quiet.waitForLine (listening, 10000)) << quiet.allOutput();

    for (auto* listener : { &first, &second })
    {
        std::set<std::string> heard;
        // Each listener collects for 3 s, long enough for many 100 ms announcements.
        const Deadline deadline (3000);

        while (! deadline.passed())
            if (const auto datagram = listener->receive (deadline.remainingMs()))
                heard.insert (datagram->sender);

        EXPECT_EQ (heard, (std::set<std::string> { "127.0.0.2", "127.0.0.3" }));
    }

    EXPECT_TRUE (announcing.waitForLine (std::regex (R"(\[127\.0\.0\.2\] announcing to 127\.255\.255\.255:50004 every 100 ms)"), 5000))
        << announcing.allOutput();
}

TEST (SimulatedUnitProgram, RefusesBadArgumentsAndUnbindableAddresses)
{
    RunningProgram badArgument ({ "--units", "zero" }, "");
    ASSERT_TRUE (badArgument.isRunning());
    // Signal 0 sends nothing, so stopWith only waits. A bad argument must end the program by
    // itself with exit code 2.
    EXPECT_EQ (badArgument.stopWith (0, 5000), 2);

    RunningProgram foreignAddress ({ "--address", "192.0.2.1", "--http-port", "0" }, "");
    ASSERT_TRUE (foreignAddress.isRunning());
    // An address the program cannot bind ends it with exit code 1, which differs from the argument
    // error.
    EXPECT_EQ (foreignAddress.stopWith (0, 5000), 1);
}
} // namespace
