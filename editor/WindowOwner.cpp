#include "editor/WindowOwner.h"

namespace ORV
{
WindowOwner::~WindowOwner()
{
    closeAll();
}

void WindowOwner::tie (juce::DocumentWindow& window)
{
    JUCE_ASSERT_MESSAGE_THREAD
    dropClosed();
    windows.add (&window);
}

void WindowOwner::closeAll()
{
    dropClosed();

    if (windows.isEmpty())
        return;

    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // Deleting one window may delete others (an owner of its own going with it): take them one
    // at a time and look again.
    while (! windows.isEmpty())
    {
        auto window = windows.removeAndReturn (windows.size() - 1);
        delete window.getComponent();
    }
}

int WindowOwner::getNumOpen() const
{
    int open = 0;

    for (const auto& window : windows)
        if (window != nullptr)
            ++open;

    return open;
}

WindowOwner& WindowOwner::everyWindow()
{
    // Windows are closed with the last instance, long before this goes at exit.
    static WindowOwner all;
    return all;
}

void WindowOwner::dropClosed()
{
    windows.removeIf ([] (const auto& window)
                      { return window == nullptr; });
}
} // namespace ORV
