#include "editor/WrappedVelmoEditor.h"

#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"

#include <cmath>

namespace ORV
{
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

    getConstrainer()->setFixedAspectRatio (static_cast<double> (nativeWidth) / nativeHeight);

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
    const auto scale = static_cast<float> (getWidth()) / static_cast<float> (nativeWidth);

    if (auto* file = settings())
        file->setValue (EditorSettings::scaleFactorKey, static_cast<double> (scale));

    editor.setTransform (juce::AffineTransform::scale (scale));
    editor.setBounds (0, 0, nativeWidth, nativeHeight);
}
} // namespace ORV
