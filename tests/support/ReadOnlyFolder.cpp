#include "tests/support/ReadOnlyFolder.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace ORV::test
{
namespace
{
// The namespace belongs to the calling thread; mounts made in it must not travel back to the
// namespace it was copied from, so every mount in it is made private first.
bool inPrivateMountNamespace (juce::String& reason)
{
    thread_local bool done = false;

    if (done)
        return true;

    if (unshare (CLONE_NEWNS) != 0)
    {
        reason = "unshare (CLONE_NEWNS): " + juce::String (std::strerror (errno));
        return false;
    }

    if (mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        reason = "making mounts private: " + juce::String (std::strerror (errno));
        return false;
    }

    done = true;
    return true;
}
} // namespace

ReadOnlyFolder::ReadOnlyFolder (const juce::File& folderToProtect)
    : folder (folderToProtect)
{
    if (! inPrivateMountNamespace (reason))
        return;

    const auto path = folder.getFullPathName().toStdString();

    if (mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    {
        reason = "bind mount: " + juce::String (std::strerror (errno));
        return;
    }

    mounted = true;

    if (mount (nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    {
        reason = "read-only remount: " + juce::String (std::strerror (errno));
        return;
    }

    const auto probe = folder.getChildFile (".write-probe");
    readOnly = ! probe.create().wasOk();

    if (! readOnly)
    {
        probe.deleteFile();
        reason = "the folder stayed writable";
    }
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (mounted)
        umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
}
} // namespace ORV::test
