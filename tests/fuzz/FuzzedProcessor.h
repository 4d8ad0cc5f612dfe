#pragma once

#include "core/PluginProcessor.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <cmath>

namespace ORV::fuzz
{
/** [message] The one processor of a fuzz program, made after the framework started and deleted at
    exit before the framework shuts down (the program's initialiser calls shutDownAtExit). Its 500 ms scheduler is stopped and the message loop never runs
    while inputs are fed, so it contacts no unit: what an input does happens synchronously. */
inline PluginProcessor& fuzzedProcessor()
{
    static PluginProcessor* processor = []
    {
        startFramework();
        auto* made = new PluginProcessor();
        made->stopTimer();
        atShutdown ([made]
                    { delete made; });
        return made;
    }();

    return *processor;
}

/** [message] Expects every parameter to hold a finite normalised value in 0 .. 1. */
inline void expectSaneParameters (PluginProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        ORV_FUZZ_EXPECT (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    }
}
} // namespace ORV::fuzz
