#pragma once

#include "core/ControlDescriptors.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace ORV
{
/** Number of host parameters; their ids are the texts "0" .. "12". */
constexpr int numParameters = 13;

/** Entries of the unit's "knobs" array: the 13 controls plus the brightness at index 13. */
constexpr int numUnitControls = 14;

/** [any] The 13 host parameters in host order: the nine knobs, then the four switches. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** [any] Appends the nine knob descriptors in front-plate order. */
void appendKnobDescriptors (juce::OwnedArray<KnobParameters, juce::DummyCriticalSection>& knobs);

/** [any] Appends the four switch descriptors in front-plate order. */
void appendButtonDescriptors (juce::OwnedArray<ButtonParameters, juce::DummyCriticalSection>& buttons);
} // namespace ORV
