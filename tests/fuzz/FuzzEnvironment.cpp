#include "tests/fuzz/FuzzEnvironment.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ORV::fuzz
{
namespace
{
/** Writes log lines to stderr and aborts on a failed framework assertion. */
class AbortingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());

        if (message.startsWith ("JUCE Assertion failure"))
            std::abort();
    }
};

struct Framework
{
    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    AbortingLogger logger;
    std::vector<std::function<void()>> shutdownFunctions;
};

Framework* framework = nullptr;

juce::File makeTemporaryHome()
{
    const char* tmp = std::getenv ("TMPDIR");
    auto pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orv-fuzz-home-XXXXXX";

    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::fprintf (stderr, "Cannot make a temporary home folder\n");
        std::exit (2);
    }

    const juce::File home (pattern);

    const auto set = [] (const char* name, const juce::File& folder)
    {
        folder.createDirectory();
        setenv (name, folder.getFullPathName().toRawUTF8(), 1);
    };

    set ("HOME", home);
    set ("XDG_CONFIG_HOME", home.getChildFile (".config"));
    set ("XDG_DATA_HOME", home.getChildFile (".local/share"));
    set ("XDG_CACHE_HOME", home.getChildFile (".cache"));
    set ("XDG_STATE_HOME", home.getChildFile (".local/state"));
    set ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents"));

    // No display: nothing here draws, and the framework must not reach another program's server.
    setenv ("DISPLAY", ":29999", 1);
    return home;
}

void shutDown()
{
    if (framework == nullptr)
        return;

    for (auto f = framework->shutdownFunctions.rbegin(); f != framework->shutdownFunctions.rend(); ++f)
        (*f)();

    framework->shutdownFunctions.clear();

    // Closures posted while the programs ran hold memory until they are delivered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    juce::Logger::setCurrentLogger (nullptr);
    framework->initialiser.reset();
    framework->home.deleteRecursively();

    delete framework;
    framework = nullptr;
}
} // namespace

void startFramework()
{
    if (framework != nullptr)
        return;

    // The framework's record of the running threads is a function-local static that a thread
    // makes when it is the first to start; made here, before the exit function is registered, it
    // outlives the shutdown, which still ends threads.
    juce::Thread::getCurrentThread();

    framework = new Framework();
    framework->home = makeTemporaryHome();
    framework->initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::Logger::setCurrentLogger (&framework->logger);
}

void atShutdown (std::function<void()> function)
{
    jassert (framework != nullptr);
    framework->shutdownFunctions.push_back (std::move (function));
}

void shutDownAtExit()
{
    jassert (framework != nullptr);
    std::atexit (shutDown);
}

juce::File fuzzHome()
{
    return framework != nullptr ? framework->home : juce::File();
}

void fail (const char* what, const char* file, int line)
{
    std::fprintf (stderr, "Expectation failed at %s:%d: %s\n", file, line, what);
    std::abort();
}
} // namespace ORV::fuzz
