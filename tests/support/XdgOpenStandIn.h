#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ORV::test
{
/** A recording stand-in for "xdg-open": while it lives, a small script of that name sits first on
    PATH and records the arguments of every call in its own folder, so tests can see what the
    desktop would have been asked to open without opening anything. */
class XdgOpenStandIn
{
public:
    /** [message] Writes the script and puts its folder first on PATH. */
    XdgOpenStandIn();

    /** [message] Restores PATH and removes the folder. */
    ~XdgOpenStandIn();

    /** [message] The arguments of each finished call (the program name not included), in no
        particular order. */
    std::vector<juce::StringArray> calls() const;

    /** [message] Waits, pumping the message loop, until at least count calls have finished or the
        time is up; returns whether they have. */
    bool waitForCalls (size_t count, int timeoutMs = 10000) const;

private:
    juce::TemporaryFile folder;
    juce::String savedPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XdgOpenStandIn)
};
} // namespace ORV::test
