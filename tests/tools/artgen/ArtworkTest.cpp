// The generator draws exactly the pictures the tree embeds: each is drawn again and compared pixel
// for pixel with the embedded one (both decoded from PNG).

#include "tools/artgen/Artwork.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
using ORV::art::Artwork;

juce::Image embedded (const juce::String& fileName)
{
    int bytes = 0;
    const auto* data = BinaryData::getNamedResource (fileName.replaceCharacter ('.', '_').toRawUTF8(), bytes);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) bytes) : juce::Image();
}

// Through PNG and back, as the embedded picture went.
juce::Image throughPng (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    if (! juce::PNGImageFormat().writeImageToStream (image, stream))
        return {};
    return juce::ImageFileFormat::loadFrom (stream.getData(), stream.getDataSize());
}

class RegeneratedPicture : public ::testing::TestWithParam<Artwork::Picture>
{
};

TEST_P (RegeneratedPicture, MatchesTheEmbeddedOnePixelForPixel)
{
    const auto expected = embedded (GetParam().fileName);
    ASSERT_TRUE (expected.isValid()) << "not embedded";

    const auto drawn = Artwork().render (GetParam().fileName);
    ASSERT_TRUE (drawn.isValid());
    EXPECT_EQ (drawn.getWidth(), GetParam().width);
    EXPECT_EQ (drawn.getHeight(), GetParam().height);

    const auto actual = throughPng (drawn);
    ASSERT_EQ (actual.getBounds(), expected.getBounds());

    const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
    juce::int64 differing = 0;
    juce::String first;

    for (int y = 0; y < a.height; ++y)
    {
        for (int x = 0; x < a.width; ++x)
        {
            const auto pa = a.getPixelColour (x, y), pe = e.getPixelColour (x, y);
            if (pa != pe)
            {
                if (differing++ == 0)
                    first << "first at (" << x << ", " << y << "): " << pa.toDisplayString (true) << " instead of " << pe.toDisplayString (true);
            }
        }
    }

    EXPECT_EQ (differing, 0) << first << " - redraw resources/ with the artwork target if the change is meant";
}

INSTANTIATE_TEST_SUITE_P (Artwork,
                          RegeneratedPicture,
                          ::testing::ValuesIn (Artwork::pictures()),
                          [] (const auto& testInfo)
                          { return juce::String (testInfo.param.fileName).replaceCharacter ('.', '_').toStdString(); });

TEST (Artwork, UnknownNameGivesNoPicture)
{
    EXPECT_FALSE (Artwork().render ("Nothing.png").isValid());
}

TEST (Artwork, WritesAPictureAsAPngFileAndNoLeftovers)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("artwork", {}, false);
    const Artwork::Picture menu { "Menu.png", 52, 52 };
    ASSERT_EQ (Artwork().write (menu, folder), juce::String());

    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("Menu.png"));
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (52, 52));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    folder.deleteRecursively();
}

TEST (Artwork, ReportsAFolderItCannotWrite)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("not-a-folder", {}, false);
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_TRUE (Artwork().writeAll (file).startsWith ("cannot create"));
    EXPECT_TRUE (file.loadFileAsString() == "x");
    file.deleteFile();
}
} // namespace
