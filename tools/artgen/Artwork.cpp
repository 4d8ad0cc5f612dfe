/*
 * Keeps the fixed table of picture names and pixel sizes and turns each name into the image its
 * generator draws. render picks the generator by comparing the file name, and hands the shared
 * lettering to the two pictures that set text. write renders one picture and saves it as PNG into
 * a ".part" sibling, which is moved onto the real name only after the encode and flush succeed.
 * writeAll walks the table in order and stops at the first failure.
 */
#include "tools/artgen/Artwork.h"

#include "tools/artgen/FrontPlate.h"
#include "tools/artgen/KnobStrip.h"
#include "tools/artgen/MenuIcon.h"
#include "tools/artgen/MeterBezel.h"
#include "tools/artgen/PushButton.h"
#include "tools/artgen/Wordmark.h"

namespace ORV::art
{
// A function-local static, built on the first call and then shared; its order is the order in
// which files are written. Potiv2's 45000 rows are 180 frames of 250 each.
const std::vector<Artwork::Picture>& Artwork::pictures()
{
    static const std::vector<Picture> list {
        { "VelmoRCFront.png", 2465, 450 },
        { "RahmenVelmo.png", 709, 709 },
        { "Potiv2.png", 250, 45000 },
        { "KnobOn.png", 236, 236 },
        { "KnobOff.png", 236, 236 },
        { "OnKnob.png", 150, 150 },
        { "OffKnob.png", 150, 150 },
        { "Menu.png", 52, 52 },
        { "Menu_Down.png", 52, 52 },
        { "logo.png", 1200, 300 },
    };
    return list;
}

// Paired names share one renderer, and the name picks its flag; a name not in the chain gets a
// default, invalid image.
juce::Image Artwork::render (const juce::String& fileName) const
{
    if (fileName == "VelmoRCFront.png")
        return FrontPlate::render (lettering);
    if (fileName == "RahmenVelmo.png")
        return MeterBezel::render();
    if (fileName == "Potiv2.png")
        return KnobStrip().render();
    if (fileName == "KnobOn.png" || fileName == "KnobOff.png")
        return PushButton::renderSquare (fileName == "KnobOn.png");
    if (fileName == "OnKnob.png" || fileName == "OffKnob.png")
        return PushButton::renderRound (fileName == "OnKnob.png");
    if (fileName == "Menu.png" || fileName == "Menu_Down.png")
        return MenuIcon::render (fileName == "Menu_Down.png");
    if (fileName == "logo.png")
        return Wordmark::render (lettering);

    return {};
}

juce::String Artwork::write (const Picture& picture, const juce::File& folder) const
{
    // createDirectory also succeeds when the folder already exists, so only a folder that cannot
    // be made stops here.
    if (! folder.createDirectory())
        return "cannot create " + folder.getFullPathName();

    const auto image = render (picture.fileName);
    const auto file = folder.getChildFile (picture.fileName);
    // A leftover ".part" file from an earlier run is deleted before writing, so the stream starts
    // from an empty file.
    const auto temporary = file.getSiblingFile (file.getFileName() + ".part");
    temporary.deleteFile();

    bool written = false;
    // When no stream opens, written stays false and the failure branch below runs.
    if (auto stream = temporary.createOutputStream())
    {
        written = juce::PNGImageFormat().writeImageToStream (image, *stream);
        // Flushing before the status is read makes buffered write errors show up in the check.
        stream->flush();
        written = written && stream->getStatus().wasOk();
    }

    // A failed encode or move removes the ".part" file, so no half-written picture remains under
    // either name.
    if (! written || ! temporary.moveFileTo (file))
    {
        temporary.deleteFile();
        return "cannot write " + file.getFullPathName();
    }

    return {};
}

// The first error ends the loop; pictures written before it stay in the folder.
juce::String Artwork::writeAll (const juce::File& folder) const
{
    for (const auto& picture : pictures())
        if (const auto error = write (picture, folder); error.isNotEmpty())
            return error;

    return {};
}
} // namespace ORV::art
