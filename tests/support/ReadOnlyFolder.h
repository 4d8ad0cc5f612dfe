#pragma once

#include <juce_core/juce_core.h>

namespace ORV::test
{
/** Makes a folder read-only for the calling thread while it lives, in a way that binds root as
    well: the thread moves to a private mount namespace (once), and the folder is bind-mounted
    onto itself read-only, so every write below it fails with EROFS. Only the calling thread sees
    the change; other threads and processes keep the writable folder. */
class ReadOnlyFolder
{
public:
    /** [message] Mounts the folder read-only; isReadOnly() tells whether that worked. */
    explicit ReadOnlyFolder (const juce::File& folder);

    /** [message] Removes the read-only mount. */
    ~ReadOnlyFolder();

    /** Whether writes below the folder now fail (checked by trying one). */
    bool isReadOnly() const noexcept { return readOnly; }

    /** Why the folder could not be made read-only, for a skipped test. */
    const juce::String& failure() const noexcept { return reason; }

private:
    juce::File folder;
    bool mounted = false;
    bool readOnly = false;
    juce::String reason;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadOnlyFolder)
};
} // namespace ORV::test
