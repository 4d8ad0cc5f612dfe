#pragma once

#include <juce_graphics/juce_graphics.h>

/** Descriptor of one knob: its parameter, range and rectangle on the 2465 x 450 front plate. */
struct KnobParameters
{
    juce::String paramID;
    int version = 1;
    juce::String name;
    float minValue = 0.0f;
    float maxValue = 255.0f;
    float defaultValue = 0.0f;
    juce::Rectangle<int> bounds;
};

/** Descriptor of one switch: its parameter, default and rectangle on the front plate. */
struct ButtonParameters
{
    juce::String paramID;
    int version = 1;
    juce::String name;
    bool defaultValue = false;
    juce::Rectangle<int> bounds;
};
