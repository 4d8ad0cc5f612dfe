// The editor's picture set: every picture decodes at the size the front plate lays out for.

#include "editor/VelmoImageManager.h"

#include <gtest/gtest.h>

namespace
{
void expectSize (const juce::Image* image, int width, int height, const char* what)
{
    ASSERT_NE (image, nullptr) << what;
    EXPECT_TRUE (image->isValid()) << what;
    EXPECT_EQ (image->getWidth(), width) << what;
    EXPECT_EQ (image->getHeight(), height) << what;
}

TEST (VelmoImageManager, HoldsEveryPictureAtItsSize)
{
    VelmoImageManager images;
    expectSize (images.getBackgroundImage(), 2465, 450, "front panel");
    expectSize (images.getMeterImage (0), 709, 709, "meter frame");
    expectSize (images.potiStrip.get(), 250, 45000, "knob film strip");
    expectSize (images.knobOn.get(), 236, 236, "lit button");
    expectSize (images.knobOff.get(), 236, 236, "unlit button");
    expectSize (images.onKnob.get(), 150, 150, "small lit knob");
    expectSize (images.offKnob.get(), 150, 150, "small unlit knob");

    EXPECT_EQ (images.getMeterImage (3), images.getMeterImage (0));
    EXPECT_EQ (images.getPreMeterImage (0), nullptr);
    EXPECT_EQ (images.getNumMeterImages(), 1);
}

TEST (VelmoImageManager, PicturesAreDecodedOnceWhileAnyEditorHoldsThem)
{
    VelmoImageManager first;
    VelmoImageManager second;
    EXPECT_EQ (first.potiStrip->getPixelData(), second.potiStrip->getPixelData());
    EXPECT_EQ (first.getBackgroundImage()->getPixelData(), second.getBackgroundImage()->getPixelData());
}
} // namespace
