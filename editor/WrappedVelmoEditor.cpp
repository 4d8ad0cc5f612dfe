#include "editor/WrappedVelmoEditor.h"

#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"

namespace ORV
{
namespace
{
/** The front plate at its native size; it shows the product name until the plate's own controls
    are in place. */
class PlainFrontPlate : public juce::Component
{
public:
    explicit PlainFrontPlate (juce::String nameToShow)
        : name (std::move (nameToShow))
    {
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1b1d21));
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.setFont (juce::Font (60.0f));
        g.drawText (name, getLocalBounds(), juce::Justification::centred);
    }

private:
    juce::String name;
};
} // namespace

WrappedVelmoEditor::WrappedVelmoEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p)
    , orvProcessor (p)
{
    frontPlate = std::make_unique<PlainFrontPlate> (orvProcessor.getName());
    addAndMakeVisible (*frontPlate);

    appProperties.setStorageParameters (EditorSettings::options());
    getConstrainer()->setFixedAspectRatio (static_cast<double> (nativeWidth) / nativeHeight);

    auto scale = 1.0;
    if (auto* settings = appProperties.getCommonSettings (true))
        scale = settings->getDoubleValue (EditorSettings::scaleFactorKey, 1.0);

    // A damaged or hostile file must not ask for a window of absurd size.
    if (! std::isfinite (scale) || scale < minimumScale || scale > maximumScale)
        scale = 1.0;

    setResizable (true, true);
    setSize (static_cast<int> (nativeWidth * scale), static_cast<int> (nativeHeight * scale));
}

WrappedVelmoEditor::~WrappedVelmoEditor() = default;

void WrappedVelmoEditor::resized()
{
    if (frontPlate == nullptr)
        return;

    const auto scale = static_cast<float> (getWidth()) / static_cast<float> (nativeWidth);

    if (auto* settings = appProperties.getCommonSettings (true))
        settings->setValue (EditorSettings::scaleFactorKey, static_cast<double> (scale));

    frontPlate->setTransform (juce::AffineTransform::scale (scale));
    frontPlate->setBounds (0, 0, nativeWidth, nativeHeight);
}
} // namespace ORV
