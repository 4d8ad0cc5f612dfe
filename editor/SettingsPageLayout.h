#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ORV
{
/** [message] Lays out a settings page's controls in one column of 220 x 80 items, each 10 pixels
    from the top and the left of its slot. */
void layOutSettingsPage (juce::Rectangle<int> area, const juce::Array<juce::Component*>& items);
} // namespace ORV
