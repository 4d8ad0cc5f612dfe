/*
 * Starts the shared virtual X server once per process with an X error handler that ignores errors,
 * and finds or clicks components by name anywhere in a component tree.
 */
#include "tests/support/TestDesktop.h"

#include "tests/support/XvfbDisplay.h"

#include <X11/Xlib.h>

namespace ORV::test
{
namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

bool ensureTestDesktop()
{
    // The lambda runs once per process; a failure is remembered and never retried.
    static const bool ready = []
    {
        if (XvfbDisplay::shared() == nullptr)
            return false;

        XSetErrorHandler (ignoreXError);
        return true;
    }();

    return ready;
}

juce::Component* findChildNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;

        // Depth-first: a child's whole subtree is searched before its later siblings.
        if (auto* found = findChildNamed (*child, name))
            return found;
    }

    return nullptr;
}

bool clickButtonNamed (juce::Component& parent, const juce::String& name)
{
    // A missing component or one that is not a button gives false.
    if (auto* button = dynamic_cast<juce::Button*> (findChildNamed (parent, name)))
    {
        button->triggerClick();
        return true;
    }

    return false;
}
} // namespace ORV::test
