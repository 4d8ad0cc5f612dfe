#include "editor/CustomFontLookAndFeel.h"

#include "editor/EmbeddedResource.h"

juce::Typeface::Ptr CustomFontLookAndFeel::getCustomFont()
{
    static const juce::Typeface::Ptr typeface = []() -> juce::Typeface::Ptr
    {
        const auto bytes = ORV::EmbeddedResource::data ("BeatriceRegular_ttf");

        if (bytes.isEmpty())
            return nullptr;

        return juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
    }();

    return typeface;
}
