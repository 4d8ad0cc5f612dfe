/*
 * Makes metal textures from a juce::Random seeded by the finish, so equal finishes give equal
 * pixels. horizontal gives each row a random tone, adds streaks blurred along the row and
 * per-pixel grain, and multiplies the result into the base colour. spun draws one tone per
 * quarter-pixel ring around a centre, blurs it across neighbouring rings, and adds grain in the
 * same way. Both share the bell-shaped noise, the ring blur and the clamped channel helper.
 */
#include "tools/artgen/BrushedMetal.h"

#include <cmath>
#include <vector>

namespace ORV::art
{
namespace
{
// Sum of uniform values: a cheap bell-shaped spread in -1..1.
float bell (juce::Random& random)
{
    // Three uniforms in 0..1 sum to 0..3 with mean 1.5; dividing by 1.5 and subtracting 1 maps
    // that to -1..1 with mean 0, so 0.5, 0.5, 0.5 gives 0.
    return (random.nextFloat() + random.nextFloat() + random.nextFloat()) / 1.5f - 1.0f;
}

// Two passes of a running box blur over a ring of values, rescaled to about unit spread.
std::vector<float> smoothed (std::vector<float> values, int length)
{
    const auto n = (int) values.size();
    // The window is 2*radius+1 values wide, so a streakLength of 48 gives radius 24 and a 49-value
    // window; indices wrap modulo n, so the blur treats the values as a ring.
    const auto radius = juce::jmax (1, length / 2);
    std::vector<float> out ((size_t) n);

    for (int pass = 0; pass < 2; ++pass)
    {
        float sum = 0.0f;
        // This is the first window, centred on index 0; the double modulo sends negative indices
        // to the end of the ring.
        for (int i = -radius; i <= radius; ++i)
            sum += values[(size_t) ((i % n + n) % n)];

        for (int i = 0; i < n; ++i)
        {
            out[(size_t) i] = sum / (float) (2 * radius + 1);
            // The window slides by adding the value that enters at i+radius+1 and dropping the one
            // that leaves at i-radius, so each step costs two lookups.
            sum += values[(size_t) ((i + radius + 1) % n)] - values[(size_t) ((i - radius + n) % n)];
        }

        // Swapping makes the second pass blur the first pass's output; after both passes the
        // result is in values.
        values.swap (out);
    }

    // Averaging 2r+1 independent values shrinks their spread by about sqrt(2r+1), so this gain
    // restores it: for radius 24 that is sqrt(49)*0.8 = 5.6.
    const auto gain = std::sqrt ((float) (2 * radius + 1)) * 0.8f;
    for (auto& v : values)
        v *= gain;

    return values;
}

juce::uint8 channel (float base, float factor)
{
    // The product is rounded and clamped to a byte: base 58 with factor 1.1 gives 63.8, which
    // becomes 64, and any factor below 0 gives 0.
    return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (base * factor));
}
} // namespace

juce::Image BrushedMetal::horizontal (int width, int height, const Finish& finish)
{
    // The image is left uncleared because every pixel is written below.
    juce::Image image (juce::Image::RGB, width, height, false);
    // Draws come in a fixed order: the row tone, then width streak values, then one grain value
    // per pixel. Changing that order changes the pixels for the same seed.
    juce::Random random (finish.seed);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    const float r = finish.base.getRed(), g = finish.base.getGreen(), b = finish.base.getBlue();
    std::vector<float> noise ((size_t) width);

    for (int y = 0; y < height; ++y)
    {
        // A single tone shared by the whole row is what draws the horizontal brushing lines.
        const auto rowTone = bell (random) * finish.rowVariation;

        for (auto& v : noise)
            v = bell (random);

        // The streak noise is blurred with wrap-around, so a row's left and right ends join
        // smoothly.
        const auto streak = smoothed (noise, finish.streakLength);

        for (int x = 0; x < width; ++x)
        {
            // The factor stays near 1: a row tone of 0.02 plus a streak of 0.5*0.06 = 0.03 gives
            // about 1.05 before grain.
            const auto factor = 1.0f + rowTone + streak[(size_t) x] * finish.streaks + bell (random) * finish.grain;
            auto* p = pixels.getPixelPointer (x, y);
            // RGB images keep their bytes as a PixelRGB: blue, green, red.
            reinterpret_cast<juce::PixelRGB*> (p)->setARGB (255, channel (r, factor), channel (g, factor), channel (b, factor));
        }
    }

    return image;
}

juce::Image BrushedMetal::spun (int width, int height, juce::Point<float> centre, const Finish& finish)
{
    // The image is cleared to transparent, then every pixel in the rectangle is written opaque.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Random random (finish.seed);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // One tone per ring of 0.25 pixel, smoothed a little across rings.
    const auto maxRadius = std::hypot ((float) width, (float) height) + 2.0f;
    // There are four rings per pixel of radius; maxRadius, the image diagonal plus 2, covers any
    // centre inside the image, and the clamp below catches anything farther out.
    const auto rings = (int) (maxRadius * 4.0f);
    std::vector<float> tone ((size_t) rings);
    for (auto& t : tone)
        t = bell (random);
    // A length of 9 gives radius 4, so each ring's tone averages 9 rings, about 2.25 pixels
    // across.
    tone = smoothed (tone, 9);

    const float r = finish.base.getRed(), g = finish.base.getGreen(), b = finish.base.getBlue();

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto distance = std::hypot ((float) x + 0.5f - centre.x, (float) y + 0.5f - centre.y);
            // The distance times 4 picks the ring, so a pixel 10.3 from the centre uses ring 41.
            const auto ring = juce::jlimit (0, rings - 1, (int) (distance * 4.0f));
            // Here rowVariation scales the ring tone; spun reads neither streaks nor streakLength.
            const auto factor = 1.0f + tone[(size_t) ring] * finish.rowVariation + bell (random) * finish.grain;
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB (255, channel (r, factor), channel (g, factor), channel (b, factor));
        }
    }

    return image;
}
} // namespace ORV::art
