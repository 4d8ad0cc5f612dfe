// editor-open: how long the host waits for the editor. Each round creates the editor through the
// processor (as a host does), paints it once at its native size (the first frame a host shows)
// and deletes it. The first round decodes the pictures (the 250 x 45000 knob film strip is most
// of it); later rounds find them decoded. With --gap-ms the loop runs that long between rounds,
// so the framework's image cache can let go of pictures nobody holds.
// Runs no network: the processor contacts no unit before its timer's first kick.

#include "bench/BenchRegistry.h"
#include "bench/BenchSupport.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"
#include "editor/WrappedVelmoEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
using ORV::bench::nowMs;
int run (const std::vector<std::string>& args)
{
    int rounds = 20;
    int gapMs = 0;

    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--rounds")
            rounds = std::max (2, std::stoi (args[i + 1]));
        else if (args[i] == "--gap-ms")
            gapMs = std::max (0, std::stoi (args[i + 1]));
    }

    // Headless: no display of another program is used.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        setenv ("DISPLAY", ":65535", 1);

    // The editor's settings go to a folder of this run, not the machine's or the user's.
    const juce::TemporaryFile settingsFolder;
    ORV::EditorSettings::setBaseFolderOverride (settingsFolder.getFile());

    auto processor = std::make_unique<ORV::PluginProcessor>();
    std::vector<double> construct, paint;
    double knobsReadyMs = 0.0;

    for (int round = 0; round < rounds; ++round)
    {
        if (round > 0 && gapMs > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (gapMs);

        const auto t0 = nowMs();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        const auto t1 = nowMs();
        const auto frame = editor->createComponentSnapshot (editor->getLocalBounds());
        const auto t2 = nowMs();
        juce::ignoreUnused (frame);

        // The first editor of the process draws its knobs when the film strip has been decoded.
        if (round == 0)
        {
            auto& plate = dynamic_cast<ORV::WrappedVelmoEditor&> (*editor).getFrontPlate();

            while (! plate.hasKnobFilmStrip())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            knobsReadyMs = nowMs() - t0;
        }

        editor.reset();

        construct.push_back (t1 - t0);
        paint.push_back (t2 - t1);
    }

    std::printf ("first open: %.1f ms to construct, %.1f ms to paint the first frame (%.1f ms); knobs drawn after %.1f ms\n",
                 construct[0],
                 paint[0],
                 construct[0] + paint[0],
                 knobsReadyMs);

    std::vector<double> later;
    for (size_t i = 1; i < construct.size(); ++i)
        later.push_back (construct[i] + paint[i]);

    std::sort (later.begin(), later.end());
    std::printf ("later opens (%zu, %d ms apart): construct + first frame median %.1f ms, max %.1f ms\n",
                 later.size(),
                 gapMs,
                 later[later.size() / 2],
                 later.back());
    // The host waits for the first frame; the knobs follow when their film strip is decoded.
    const auto first = construct[0] + paint[0];
    const auto laterMedian = later[later.size() / 2];
    std::printf ("SUMMARY|editor first open, first frame (knobs drawn)|%.1f ms (%.1f ms)|< 250 ms|%s\n",
                 first,
                 knobsReadyMs,
                 first < 250.0 ? "met" : "MISSED");
    std::printf ("SUMMARY|editor later opens, median (max)|%.1f ms (%.1f ms)|< 60 ms|%s\n",
                 laterMedian,
                 later.back(),
                 laterMedian < 60.0 ? "met" : "MISSED");

    processor.reset();
    ORV::EditorSettings::setBaseFolderOverride ({});
    return 0;
}

const ORV::bench::Registration registration { "editor-open", "time to create and first paint the editor, first and later opens ([--rounds N] [--gap-ms MS])", run };
} // namespace
