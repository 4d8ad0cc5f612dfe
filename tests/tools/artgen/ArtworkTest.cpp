// The generator draws exactly the pictures the tree embeds: each is drawn again and compared pixel
// for pixel with the decoded embedded one.

#include "tools/artgen/Artwork.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstring>

namespace ORV::art
{
// Names the picture in test output.
void PrintTo (const Artwork::Picture& picture, std::ostream* out)
{
    *out << picture.fileName;
}
} // namespace ORV::art

namespace
{
using ORV::art::Artwork;

// Resource names have '.' replaced by '_', so "Menu.png" is looked up as "Menu_png"; an unknown
// name gives an invalid image.
juce::Image embedded (const juce::String& fileName)
{
    int bytes = 0;
    const auto* data = BinaryData::getNamedResource (fileName.replaceCharacter ('.', '_').toRawUTF8(), bytes);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) bytes) : juce::Image();
}

// What a drawn pixel becomes on its way through a PNG file, as the embedded picture went: the
// framework stores it unpremultiplied and premultiplies it again when it reads it.
juce::uint32 throughPng (const juce::uint8* pixel, juce::Image::PixelFormat format)
{
    // An RGB pixel has no alpha, so it passes unchanged and is read as opaque.
    if (format == juce::Image::RGB)
    {
        const auto& rgb = *reinterpret_cast<const juce::PixelRGB*> (pixel);
        return juce::PixelARGB (255, rgb.getRed(), rgb.getGreen(), rgb.getBlue()).getNativeARGB();
    }

    // Unpremultiplying and then premultiplying reproduces the rounding that the embedded pixel
    // went through.
    auto argb = *reinterpret_cast<const juce::PixelARGB*> (pixel);
    argb.unpremultiply();
    argb.premultiply();
    return argb.getNativeARGB();
}

// The embedded pixel is already decoded, so it is only widened to ARGB for the comparison.
juce::uint32 decoded (const juce::uint8* pixel, juce::Image::PixelFormat format)
{
    if (format == juce::Image::RGB)
    {
        const auto& rgb = *reinterpret_cast<const juce::PixelRGB*> (pixel);
        return juce::PixelARGB (255, rgb.getRed(), rgb.getGreen(), rgb.getBlue()).getNativeARGB();
    }

    return reinterpret_cast<const juce::PixelARGB*> (pixel)->getNativeARGB();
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

    // Bounds and format must match before raw rows can be compared byte for byte.
    ASSERT_EQ (drawn.getBounds(), expected.getBounds());
    ASSERT_EQ (drawn.getFormat(), expected.getFormat());
    const juce::Image::BitmapData a (drawn, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
    // rowBytes covers only the visible pixels of a row, so memcmp skips any padding at the end of
    // a row.
    const auto rowBytes = (size_t) a.width * (size_t) a.pixelStride;
    const auto format = drawn.getFormat();
    juce::int64 differing = 0;
    juce::String first;

    for (int y = 0; y < a.height; ++y)
    {
        // Opaque and clear pixels come back unchanged; others may round differently.
        if (std::memcmp (a.getLinePointer (y), e.getLinePointer (y), rowBytes) == 0)
            continue;

        for (int x = 0; x < a.width; ++x)
        {
            const auto pa = throughPng (a.getPixelPointer (x, y), format), pe = decoded (e.getPixelPointer (x, y), format);
            // The description is built only for the first mismatch, while the count goes on across
            // the whole image.
            if (pa != pe && differing++ == 0)
                first << "first at (" << x << ", " << y << "): " << juce::String::toHexString ((int) pa) << " instead of " << juce::String::toHexString ((int) pe);
        }
    }

    EXPECT_EQ (differing, 0) << first << " - redraw resources/ with the artwork target if the change is meant";
}

// The name generator turns "Menu.png" into "Menu_png", because gtest test names allow only
// letters, digits and underscores.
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
    // getNonexistentChildFile gives a fresh folder, so finding exactly one file afterwards shows
    // that write left nothing else behind.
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
    // A plain file stands where the folder should be, so writeAll cannot create the folder, and
    // the file's text "x" must stay untouched.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("not-a-folder", {}, false);
    ASSERT_TRUE (file.replaceWithText ("x"));
    EXPECT_TRUE (Artwork().writeAll (file).startsWith ("cannot create"));
    EXPECT_TRUE (file.loadFileAsString() == "x");
    file.deleteFile();
}
} // namespace
