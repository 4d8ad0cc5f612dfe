// The resources compiled into every deliverable: pictures at their pixel sizes, and a typeface that
// draws the two characters beyond ASCII the editor shows.

#include <BinaryData.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
struct PictureSize
{
    const char* resource;
    int width, height;
};

class EmbeddedPicture : public ::testing::TestWithParam<PictureSize>
{
};

TEST_P (EmbeddedPicture, DecodesAtItsPixelSize)
{
    int bytes = 0;
    const auto* data = BinaryData::getNamedResource (GetParam().resource, bytes);
    ASSERT_NE (data, nullptr);

    const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) bytes);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), GetParam().width);
    EXPECT_EQ (image.getHeight(), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P (Resources,
                          EmbeddedPicture,
                          ::testing::Values (PictureSize { "VelmoRCFront_png", 2465, 450 },
                                             PictureSize { "RahmenVelmo_png", 709, 709 },
                                             PictureSize { "Potiv2_png", 250, 45000 },
                                             PictureSize { "KnobOn_png", 236, 236 },
                                             PictureSize { "KnobOff_png", 236, 236 },
                                             PictureSize { "OnKnob_png", 150, 150 },
                                             PictureSize { "OffKnob_png", 150, 150 },
                                             PictureSize { "Menu_png", 52, 52 },
                                             PictureSize { "Menu_Down_png", 52, 52 },
                                             PictureSize { "logo_png", 1200, 300 }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.resource); });

// The outline the typeface gives for one character. A character it lacks gives its "missing" box.
juce::Path outlineOf (juce::Typeface& face, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

    juce::Path outline;
    if (glyphs.size() == 1)
        face.getOutlineForGlyph (glyphs[0], outline);
    return outline;
}

int shapesIn (const juce::Path& outline)
{
    int shapes = 0;
    for (juce::Path::Iterator it (outline); it.next();)
        shapes += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
    return shapes;
}

// A long flat bar.
bool looksLikeADash (const juce::Path& outline)
{
    const auto bounds = outline.getBounds();
    return shapesIn (outline) == 1 && bounds.getWidth() > 4.0f * bounds.getHeight();
}

// Three dots side by side on one line.
bool looksLikeThreeDots (const juce::Path& outline)
{
    const auto bounds = outline.getBounds();
    return shapesIn (outline) == 3 && bounds.getWidth() > 3.0f * bounds.getHeight();
}

TEST (EmbeddedTypeface, DrawsTheEmDashAndTheEllipsis)
{
    const auto face = juce::Typeface::createSystemTypefaceFor (BinaryData::BeatriceRegular_ttf, (size_t) BinaryData::BeatriceRegular_ttfSize);
    ASSERT_NE (face, nullptr);

    const auto dash = outlineOf (*face, 0x2014);
    const auto dots = outlineOf (*face, 0x2026);
    EXPECT_TRUE (looksLikeADash (dash));
    EXPECT_TRUE (looksLikeThreeDots (dots));

    // The checks tell a glyph from the box drawn for a character the typeface lacks.
    const auto missing = outlineOf (*face, 0x4e00);
    EXPECT_FALSE (missing.isEmpty());
    EXPECT_FALSE (looksLikeADash (missing));
    EXPECT_FALSE (looksLikeThreeDots (missing));
}
} // namespace
