// Draws every picture of the front plate and the About window into a folder:
//     artgen <folder>
// The tree's copies live in resources/ (regenerate with the "artwork" build target).
//     artgen --preview <folder>
// writes proof sheets instead: the plate put together as the editor shows it, and knob frames.

#include "tools/artgen/Artwork.h"
#include "tools/artgen/Preview.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    // Preview mode needs exactly three arguments with "--preview" first, so "artgen --preview out"
    // gives argc 3, while "artgen out --preview" falls through to the usage check.
    const auto preview = argc == 3 && juce::String (argv[1]) == "--preview";

    // Every other argument count prints the usage and returns 2, which keeps a wrong call apart
    // from the 1 returned when a write fails.
    if (argc != 2 && ! preview)
    {
        std::cerr << "usage: artgen <output folder>\n       artgen --preview <output folder>\n";
        return 2;
    }

    // The framework is started before any image or typeface work and stays alive until main
    // returns.
    const juce::ScopedJuceInitialiser_GUI framework;
    // In both modes the folder is the last argument; a relative path is resolved against the
    // working directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[argc - 1]));

    if (preview)
    {
        const ORV::art::Artwork artwork;
        folder.createDirectory();
        // The lambda removes any old file first, so a shorter PNG never keeps trailing bytes; it
        // returns false when no stream opens or the encoder fails.
        const auto write = [&folder] (const juce::String& name, const juce::Image& image)
        {
            const auto file = folder.getChildFile (name);
            file.deleteFile();
            auto stream = file.createOutputStream();
            return stream != nullptr && juce::PNGImageFormat().writeImageToStream (image, *stream);
        };
        // The && chain stops at the first failed sheet, so later sheets are not attempted; the
        // file names show 255 standing for 20 dB, which makes 127.5 the 10 dB midpoint.
        const auto ok = write ("plate-0dB.png", ORV::art::Preview::assembledPlate (artwork, 0.0f))
                        && write ("plate-10dB.png", ORV::art::Preview::assembledPlate (artwork, 127.5f))
                        && write ("plate-20dB.png", ORV::art::Preview::assembledPlate (artwork, 255.0f))
                        && write ("knob-frames.png", ORV::art::Preview::knobSheet (artwork));
        std::cout << (ok ? "wrote proof sheets to " : "cannot write to ") << folder.getFullPathName() << "\n";
        return ok ? 0 : 1;
    }

    const ORV::art::Artwork artwork;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // Pictures are written in the table's order, and the first error returns 1 while files already
    // written stay in the folder.
    for (const auto& picture : ORV::art::Artwork::pictures())
    {
        const auto pictureStarted = juce::Time::getMillisecondCounterHiRes();
        if (const auto error = artwork.write (picture, folder); error.isNotEmpty())
        {
            std::cerr << error << "\n";
            return 1;
        }

        std::cout << picture.fileName << ": " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - pictureStarted) << " ms\n";
    }

    std::cout << "wrote " << ORV::art::Artwork::pictures().size() << " pictures to " << folder.getFullPathName()
              << " in " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started) << " ms\n";
    return 0;
}
