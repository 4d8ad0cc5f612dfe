/*
 * Starts "xdg-open" through posix_spawnp, with the target as its only argument, and records each
 * started child's id in a list guarded by a lock. Each open() first reaps the children that have
 * ended. It then refuses bad targets and builds a SpawnSetup whose destructor frees the spawn
 * attributes and actions on every return. A child's id is added to the list only after its spawn
 * succeeds.
 */
#include "editor/DesktopOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <vector>

// The host's environment, handed to the child unchanged.
extern char** environ;

namespace ORV
{
namespace
{
// A function-local static is built on first use, and C++ makes that construction thread-safe.
std::mutex& childrenLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<pid_t>& startedChildren()
{
    static std::vector<pid_t> children;
    return children;
}

// Reaps the children that have ended; a child that a host's own SIGCHLD handling reaped already
// gives ECHILD and is dropped as well.
void reapEndedChildren()
{
    const std::lock_guard<std::mutex> lock (childrenLock());
    auto& children = startedChildren();

    children.erase (std::remove_if (children.begin(),
                                    children.end(),
                                    [] (pid_t child)
                                    {
                                        int status = 0;
                                        // WNOHANG returns 0 for a child still running, which is
                                        // kept; a reaped id or -1 (error) drops it from the list.
                                        return waitpid (child, &status, WNOHANG) != 0;
                                    }),
                    children.end());
}

/** The attributes and descriptor actions of a spawn, released on every path. */
struct SpawnSetup
{
    SpawnSetup()
    {
        ok = posix_spawn_file_actions_init (&actions) == 0;
        // Both init calls always run; ok is true only when both succeeded, and prepare() refuses
        // otherwise.
        ok = (posix_spawnattr_init (&attributes) == 0) && ok;
    }

    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }

    bool prepare()
    {
        if (! ok)
            return false;

        // A host may block or catch signals on its threads; the handler must start clean.
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);

        // The && chain stops at the first failing step. The child's three standard streams are
        // reopened on /dev/null and every descriptor from 3 upward is closed.
        return posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
               && posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
               && posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0
               && posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1) == 0
               && posix_spawnattr_setsigmask (&attributes, &none) == 0
               && posix_spawnattr_setsigdefault (&attributes, &all) == 0
               && posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool ok = false;
};
} // namespace

bool DesktopOpener::open (const juce::String& target)
{
    reapEndedChildren();

    if (target.isEmpty() || target.startsWithChar ('-'))
        return false;

    SpawnSetup setup;

    if (! setup.prepare())
        return false;

    const juce::String program ("xdg-open");
    // argv[0] is the program name, argv[1] the target and a null ends the list; both strings
    // outlive the spawn call.
    char* arguments[] = { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (target.toRawUTF8()), nullptr };

    pid_t child = 0;

    // The "p" variant looks the program up on PATH.
    if (posix_spawnp (&child, program.toRawUTF8(), &setup.actions, &setup.attributes, arguments, environ) != 0)
        return false;

    // The lock is taken only after the spawn, so it is not held while the child starts.
    const std::lock_guard<std::mutex> lock (childrenLock());
    startedChildren().push_back (child);
    return true;
}

bool DesktopOpener::openFile (const juce::File& fileOrFolder)
{
    return open (fileOrFolder.getFullPathName());
}
} // namespace ORV
