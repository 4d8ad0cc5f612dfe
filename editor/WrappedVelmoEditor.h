#pragma once

#include "editor/SettingsWindow.h"
#include "editor/VelmoEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ORV
{
class PluginProcessor;

/** The editor the host receives: the 2465 x 450 front plate scaled as a whole to the window's
    width, with a fixed aspect ratio, remembering the last scale in the editor settings file. */
class WrappedVelmoEditor : public juce::AudioProcessorEditor
    , public juce::ValueTree::Listener
{
public:
    /** [message] Builds the front plate, reads the last scale and sizes the editor to it. */
    explicit WrappedVelmoEditor (PluginProcessor& processor);
    ~WrappedVelmoEditor() override;

    static constexpr int nativeWidth = VelmoEditor::nativeWidth;
    static constexpr int nativeHeight = VelmoEditor::nativeHeight;

    /** Scales a stored settings file may ask for; anything else gives the native size. */
    static constexpr double minimumScale = 0.1, maximumScale = 4.0;

    /** The sizes the editor takes: the widths whose scale lies in minimumScale .. maximumScale,
        and the heights that go with them at the fixed aspect ratio. */
    static constexpr int minimumWidth = 247, maximumWidth = 9860;
    static constexpr int minimumHeight = nativeHeight * minimumWidth / nativeWidth;
    static constexpr int maximumHeight = nativeHeight * maximumWidth / nativeWidth;

    /** [message] Stores the scale and scales the front plate to the new width. A size outside the
        constrainer's limits (which setSize and setBounds do not apply) is first replaced by the
        nearest one within them. */
    void resized() override;

    /** [message] Fills the editor black below the front plate. The VST2 wrapper marks the editor
        opaque, so whatever the plate leaves uncovered (a pixel row of rounding) must be painted. */
    void paint (juce::Graphics& g) override;

    /** [message] Does nothing. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** [message] The front plate. */
    VelmoEditor& getFrontPlate() noexcept { return editor; }

private:
    /** [message] The settings file chosen by the framework's rule; null when the files could not
        be read safely. */
    juce::PropertiesFile* settings();

    VelmoEditor editor;
    juce::AudioProcessorValueTreeState& apvts;
    SettingsWindow settingsWindow;
    juce::ApplicationProperties appProperties;

    /** Whether appProperties got its storage parameters: not when a settings file failed the
        checks, so that the framework never reads it. */
    bool settingsReadable = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrappedVelmoEditor)
};
} // namespace ORV
