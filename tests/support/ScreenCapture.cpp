/*
 * Each call opens its own connection to the named X display, which the unique_ptr deleter closes
 * on every return path, so no state is kept between calls. largestWindowOn asks the server for the
 * root window's direct children and keeps the viewable one with the largest area. captureScreen
 * clips the requested area to the screen, reads it with XGetImage and converts every pixel into an
 * RGB juce::Image by scaling each colour channel through the masks the image reports.
 */
#include "tests/support/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace ORV::test
{
namespace
{
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

DisplayConnection open (const std::string& displayName)
{
    // XOpenDisplay yields null when the server cannot be reached; both callers test the resulting
    // unique_ptr for null and return an empty result.
    return DisplayConnection (XOpenDisplay (displayName.c_str()));
}

juce::Rectangle<int> screenOf (Display* display)
{
    const auto screen = DefaultScreen (display);
    // The whole default screen with its origin at zero, used to clip capture areas.
    return { 0, 0, DisplayWidth (display, screen), DisplayHeight (display, screen) };
}
} // namespace

juce::Rectangle<int> largestWindowOn (const std::string& displayName)
{
    const auto display = open (displayName);

    if (display == nullptr)
        return {};

    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    juce::Rectangle<int> largest;

    // Only the root's direct children are listed, so nested windows are never measured; a zero
    // result means the query failed.
    if (XQueryTree (display.get(), DefaultRootWindow (display.get()), &root, &parent, &children, &count) == 0)
        return {};

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};

        // Windows whose attributes cannot be read or that are not viewable are skipped, so only
        // shown windows compete.
        if (XGetWindowAttributes (display.get(), children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;

        const juce::Rectangle<int> bounds (attributes.x, attributes.y, attributes.width, attributes.height);

        // The comparison is strict and largest starts with zero area: an 800x600 window (480000)
        // beats a 640x480 one (307200), and of two equal areas the first listed is kept.
        if (bounds.getWidth() * bounds.getHeight() > largest.getWidth() * largest.getHeight())
            largest = bounds;
    }

    if (children != nullptr)
        XFree (children);

    return largest;
}

juce::Image captureScreen (const std::string& displayName, juce::Rectangle<int> area)
{
    const auto display = open (displayName);

    if (display == nullptr)
        return {};

    // For example, the area (-10, -10, 100, 100) on a 1920x1080 screen becomes (0, 0, 90, 90).
    const auto clipped = area.getIntersection (screenOf (display.get()));

    if (clipped.isEmpty())
        return {};

    auto* shot = XGetImage (display.get(),
                            DefaultRootWindow (display.get()),
                            clipped.getX(),
                            clipped.getY(),
                            static_cast<unsigned int> (clipped.getWidth()),
                            static_cast<unsigned int> (clipped.getHeight()),
                            AllPlanes,
                            ZPixmap);

    if (shot == nullptr)
        return {};

    // The picture is left uncleared because the loop below writes every pixel.
    juce::Image picture (juce::Image::RGB, clipped.getWidth(), clipped.getHeight(), false);
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

    // The server's visual: 24-bit true colour with the masks it reports.
    const auto channel = [] (unsigned long value, unsigned long mask)
    {
        // A zero mask would make the shift search below loop forever, so that channel reads as
        // zero.
        if (mask == 0)
            return static_cast<juce::uint8> (0);

        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;

        const auto maximum = mask >> shift;
        // The shift finds the mask's lowest set bit and the result is scaled to 0..255: mask
        // 0xff00 gives shift 8 and maximum 255, so the channel reads unchanged; a five-bit mask
        // 0x1f gives maximum 31, so 31 becomes 255 and 16 becomes 131.
        return static_cast<juce::uint8> (((value & mask) >> shift) * 255 / maximum);
    };

    for (int y = 0; y < clipped.getHeight(); ++y)
    {
        for (int x = 0; x < clipped.getWidth(); ++x)
        {
            const auto value = XGetPixel (shot, x, y);
            pixels.setPixelColour (x, y, juce::Colour (channel (value, shot->red_mask), channel (value, shot->green_mask), channel (value, shot->blue_mask)));
        }
    }

    // The XImage is freed once its pixels have been copied into the picture.
    XDestroyImage (shot);
    return picture;
}
} // namespace ORV::test
