// The preset service and bar with a large preset folder: listing, rebuilding the bar's list,
// loading, saving, and refusing the largest and the deepest files it must not parse. Everything
// happens in a temporary home folder that is removed afterwards.

#include "bench/BenchRegistry.h"

#include "core/PluginProcessor.h"
#include "core/PresetManager.h"
#include "editor/orv_preset_panel.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
/** Median and largest of the times a step took, in milliseconds. */
template <typename Step>
void measure (const char* label, int runs, Step&& step)
{
    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        step (i);
        times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    std::sort (times.begin(), times.end());
    std::printf ("%-44s median %8.3f ms   max %8.3f ms   (%d runs)\n", label, times[times.size() / 2], times.back(), runs);
}

int run (const std::vector<std::string>& args)
{
    const auto count = args.empty() ? 1000 : std::max (1, std::atoi (args[0].c_str()));

    // Never the user's own documents folder.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orv-bench-home", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        ORV::PluginProcessor processor;
        auto& presets = *processor.presetManager;

        if (! presets.presetFolder.isAChildOf (home))
        {
            std::cerr << "the preset folder is not below the temporary home\n";
            return 1;
        }

        // count presets, a tenth of them in each of ten sub-folders and the rest at the top.
        for (int i = 0; i < count; ++i)
        {
            const auto name = (i % 2 == 0 ? juce::String ("Folder ") + juce::String (i % 10) + "/" : juce::String()) + "Preset " + juce::String (i);

            if (presets.savePreset (presets.presetFolder.getChildFile (name + ".fxb")).failed())
            {
                std::cerr << "cannot write the presets\n";
                return 1;
            }
        }

        std::printf ("%d presets (half of them in 10 sub-folders)\n", count);
        const auto names = presets.getAllPresets();

        measure ("list (getAllPresets)", 20, [&] (int)
                 { (void) presets.getAllPresets(); });

        Gui::PresetPanel bar (presets);
        measure ("rebuild the bar's list (loadPresetList)", 20, [&] (int)
                 { bar.loadPresetList(); });

        measure ("load a preset (loadPreset)", 50, [&] (int i)
                 { presets.loadPreset (names[i % names.size()]); });

        measure ("save a preset over itself (savePreset)", 50, [&] (int)
                 { (void) presets.savePreset (presets.presetFolder.getChildFile ("Preset 1.fxb")); });

        const auto huge = presets.presetFolder.getChildFile ("Huge.fxb");
        {
            juce::FileOutputStream out (huge);
            out.writeText ("<VELMORC/>", false, false, nullptr);
            out.writeRepeatedByte (' ', 8 * 1024 * 1024);
        }
        measure ("refuse an 8 MiB file", 20, [&] (int)
                 { presets.loadPreset ("Huge"); });

        std::string deep ("<VELMORC>");
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        presets.presetFolder.getChildFile ("Deep.fxb").replaceWithText (deep);
        measure ("refuse 100000 nested elements", 20, [&] (int)
                 { presets.loadPreset ("Deep"); });
    }

    home.deleteRecursively();
    return 0;
}

const ORV::bench::Registration registration { "presets", "preset service and bar with a large folder [count, default 1000]", run };
} // namespace
