#include "editor/CustomFontLookAndFeel.h"

#include "editor/EmbeddedResource.h"

#include <juce_events/juce_events.h>

namespace
{
/** Holds the typeface until the framework shuts down (before static destruction, so the glyphs it
    has loaded are gone when the framework checks for leaks). */
class EmbeddedTypeface : private juce::DeletedAtShutdown
{
public:
    EmbeddedTypeface()
    {
        size_t size = 0;

        if (const auto* data = ORV::EmbeddedResource::find ("BeatriceRegular_ttf", size))
            typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    }

    ~EmbeddedTypeface() override { clearSingletonInstance(); }

    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (EmbeddedTypeface)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedTypeface)
} // namespace

juce::Typeface::Ptr CustomFontLookAndFeel::getCustomFont()
{
    return EmbeddedTypeface::getInstance()->typeface;
}
