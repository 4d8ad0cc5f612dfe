#include "editor/WrappedVelmoEditor.h"

#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"

#include <cmath>

namespace ORV
{
namespace
{
constexpr double scaleOfWidth (int width)
{
    return width / static_cast<double> (WrappedVelmoEditor::nativeWidth);
}

static_assert (scaleOfWidth (WrappedVelmoEditor::minimumWidth) >= WrappedVelmoEditor::minimumScale
                   && scaleOfWidth (WrappedVelmoEditor::minimumWidth - 1) < WrappedVelmoEditor::minimumScale,
               "the smallest width is the first whose scale is in the accepted range");
static_assert (scaleOfWidth (WrappedVelmoEditor::maximumWidth) <= WrappedVelmoEditor::maximumScale
                   && scaleOfWidth (WrappedVelmoEditor::maximumWidth + 1) > WrappedVelmoEditor::maximumScale,
               "the largest width is the last whose scale is in the accepted range");
} // namespace

WrappedVelmoEditor::WrappedVelmoEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p)
    , editor (p, p.apvts)
    , apvts (p.apvts)
{
    addAndMakeVisible (editor);

    // A file the checks refuse is never handed to the framework's reader: the editor then opens
    // at the native size and remembers no scale while it is open.
    const auto options = EditorSettings::options();
    settingsReadable = EditorSettings::filesCanBeRead (options);

    if (settingsReadable)
        appProperties.setStorageParameters (options);

    auto* limits = getConstrainer();
    limits->setFixedAspectRatio (static_cast<double> (nativeWidth) / nativeHeight);
    limits->setSizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    auto scale = 1.0;
    if (auto* file = settings())
        scale = file->getDoubleValue (EditorSettings::scaleFactorKey, 1.0);

    // A damaged or hostile file must not ask for a window of absurd size.
    if (! std::isfinite (scale) || scale < minimumScale || scale > maximumScale)
        scale = 1.0;

    setResizable (true, true);
    setSize (static_cast<int> (nativeWidth * scale), static_cast<int> (nativeHeight * scale));

    apvts.state.addListener (this);
}

WrappedVelmoEditor::~WrappedVelmoEditor()
{
    apvts.state.removeListener (this);
}

void WrappedVelmoEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}

void WrappedVelmoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

juce::PropertiesFile* WrappedVelmoEditor::settings()
{
    return settingsReadable ? appProperties.getCommonSettings (true) : nullptr;
}

void WrappedVelmoEditor::resized()
{
    // A width of 0 would give the plate a singular transform, a huge one a huge scale. The corner
    // resizer and the CLAP layer's size adjustment keep to the limits; setSize and setBounds (as a
    // host's resize may call them) do not, so such a size is replaced here, the width leading, and
    // the resize that this causes does the rest.
    auto* limits = getConstrainer();

    if (getWidth() < limits->getMinimumWidth() || getWidth() > limits->getMaximumWidth()
        || getHeight() < limits->getMinimumHeight() || getHeight() > limits->getMaximumHeight())
    {
        auto allowed = getBounds();
        limits->checkBounds (allowed, getBounds(), {}, false, false, false, false);
        setBounds (allowed);
        return;
    }

    const auto scale = static_cast<float> (getWidth()) / static_cast<float> (nativeWidth);

    if (auto* file = settings())
        file->setValue (EditorSettings::scaleFactorKey, static_cast<double> (scale));

    editor.setTransform (juce::AffineTransform::scale (scale));
    editor.setBounds (0, 0, nativeWidth, nativeHeight);
}
} // namespace ORV
