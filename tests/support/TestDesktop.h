#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ORV::test
{
/** [message] Makes sure this process's desktop windows go to a private virtual X server, with an
    X error handler installed (as hosts do; without one Xlib ends the process on an error). Call
    it before the first window opens. Returns false when no such server can be started. */
bool ensureTestDesktop();

/** [message] Clicks the named button inside the component as a user would (the click is
    delivered through the message loop). Returns false when there is no such button. */
bool clickButtonNamed (juce::Component& parent, const juce::String& name);

/** [message] The first child (at any depth) with the given component name, or null. */
juce::Component* findChildNamed (juce::Component& parent, const juce::String& name);
} // namespace ORV::test
