#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ORV
{
/** Keeps track of the self-deleting desktop windows (message and About windows) that belong to
    one object, and closes those still open when that object goes: a window whose callback refers
    to its owner must not outlive it. A closed window reports nothing.

    everyWindow() tracks every such window of this plug-in file; the processor closes them when
    the last instance goes, so that no window runs code of a plug-in the host may unload.

    Threading: message thread only. */
class WindowOwner
{
public:
    /** [message] */
    WindowOwner() = default;

    /** [message] Closes every window still tied to this owner. */
    ~WindowOwner();

    /** [message] Ties a window to this owner; it is closed with the owner unless it has closed
        itself before. */
    void tie (juce::DocumentWindow& window);

    /** [message] Deletes every window still tied to this owner, without any report. Also
        callable from a thread that holds the message manager's lock. */
    void closeAll();

    /** [message] Number of tied windows still open. */
    int getNumOpen() const;

    /** [message] The list of every message and About window of this plug-in file. */
    static WindowOwner& everyWindow();

private:
    void dropClosed();

    juce::Array<juce::Component::SafePointer<juce::DocumentWindow>> windows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowOwner)
};
} // namespace ORV
