// The editor's picture set: every picture decodes at the size the front plate lays out for.

#include "editor/VelmoImageManager.h"
#include "editor/PictureCache.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
void expectSize (const juce::Image* image, int width, int height, const char* what)
{
    // ASSERT_NE returns only from this helper, so a null image skips the size checks here while
    // the calling test goes on to its next picture.
    ASSERT_NE (image, nullptr) << what;
    EXPECT_TRUE (image->isValid()) << what;
    EXPECT_EQ (image->getWidth(), width) << what;
    EXPECT_EQ (image->getHeight(), height) << what;
}

juce::Image filmStrip()
{
    juce::Image strip;
    // The lambda assigns before testing, so once the background decode reports a valid image,
    // strip already holds that image.
    ORV::test::pumpUntil ([&strip]
                          { return (strip = ORV::PictureCache::getInstance()->getInBackground (ImageManager::filmStripResource)).isValid(); },
                          60000);
    return strip;
}

TEST (VelmoImageManager, HoldsEveryPictureAtItsSize)
{
    VelmoImageManager images;
    const auto strip = filmStrip();
    expectSize (&strip, 250, 45000, "knob film strip");
    expectSize (images.getBackgroundImage(), 2465, 450, "front panel");
    expectSize (images.getMeterImage (0), 709, 709, "meter frame");
    expectSize (images.knobOn.get(), 236, 236, "lit button");
    expectSize (images.knobOff.get(), 236, 236, "unlit button");
    expectSize (images.onKnob.get(), 150, 150, "small lit knob");
    expectSize (images.offKnob.get(), 150, 150, "small unlit knob");

    // Every meter index hands back the same single frame, as the count of one below confirms.
    EXPECT_EQ (images.getMeterImage (3), images.getMeterImage (0));
    EXPECT_EQ (images.getPreMeterImage (0), nullptr);
    EXPECT_EQ (images.getNumMeterImages(), 1);
}

TEST (VelmoImageManager, PicturesAreDecodedOnceAndKept)
{
    const juce::ImagePixelData* front = nullptr;
    {
        VelmoImageManager first;
        // Only the pixel-data address is kept; the manager that decoded it is destroyed at the
        // closing brace.
        front = first.getBackgroundImage()->getPixelData();
    }

    // The next editor finds them decoded, the film strip included.
    const auto strip = filmStrip();
    VelmoImageManager second;
    // Equal addresses mean the second manager reuses the first one's decoded picture instead of
    // decoding again.
    EXPECT_EQ (second.getBackgroundImage()->getPixelData(), front);
    // The manager's film strip shares its pixels with the one the picture cache returned.
    EXPECT_EQ (second.potiStrip->getPixelData(), strip.getPixelData());
}
} // namespace
