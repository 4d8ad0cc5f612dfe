#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>

/** The entry points libFuzzer calls: once at start, then once per input. */
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace ORV::fuzz
{
/** [message] Starts the framework for a fuzz program on the calling thread, which is the message
    thread from then on (libFuzzer calls every input on the thread that ran its initialiser). The
    process gets a temporary home and XDG folders, so nothing of the user's is read or written,
    and from now on a failed framework assertion aborts, so that libFuzzer records the input. */
void startFramework();

/** [message] Registers a function that deletes an object the program made and that holds
    framework pieces; these run at exit, last registered first, before the framework shuts down. */
void atShutdown (std::function<void()> function);

/** [message] Arranges the shutdown at exit: the functions given to atShutdown, then the framework
    itself, so that LeakSanitizer sees every framework singleton deleted. Called once, at the end
    of the program's initialiser: the exit function must be registered after the framework's
    function-local statics exist, or they would be destroyed before it runs. */
void shutDownAtExit();

/** The temporary home folder of this run. */
juce::File fuzzHome();

/** [any] Reports a broken expectation of a fuzz program and aborts, so that libFuzzer records the
    input that broke it. */
[[noreturn]] void fail (const char* what, const char* file, int line);
} // namespace ORV::fuzz

/** An expectation of a fuzz program that must hold for every input. */
#define ORV_FUZZ_EXPECT(condition)                            \
    do                                                        \
    {                                                         \
        if (! (condition))                                    \
            ORV::fuzz::fail (#condition, __FILE__, __LINE__); \
    } while (false)
