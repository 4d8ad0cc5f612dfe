#pragma once

#include <juce_core/juce_core.h>

namespace ORV
{
/** Opens a folder, a document or a web address with the desktop's handler.

    The framework's own openers (Process::openDocument, URL::launchInDefaultBrowser) pass the
    target through "/bin/sh -c" unescaped, so a target holding quotes, "$( )" or backticks would
    run commands. This opener starts "xdg-open" (looked up on PATH) directly, with the target as
    its one and only argument: no shell sees it. The child's standard streams go to /dev/null and
    it inherits no other descriptor of the host process.

    Threading: open() may be called from any thread; the list of started children that are not
    yet reaped is guarded by a lock of this file.
*/
class DesktopOpener
{
public:
    /** [any] Starts "xdg-open target". Returns whether the program could be started, not whether
        the desktop found a handler. Refuses, starting nothing, an empty target and one that
        begins with "-" (the program would read it as an option). Children that have ended since
        the last call are reaped first, so no more than the still-running ones are left behind. */
    static bool open (const juce::String& target);

    /** [any] The file's full path through open(). */
    static bool openFile (const juce::File& fileOrFolder);

private:
    DesktopOpener() = delete;
};
} // namespace ORV
