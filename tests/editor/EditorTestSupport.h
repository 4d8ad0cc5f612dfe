#pragma once

#include "core/PluginProcessor.h"
#include "editor/VelmoEditor.h"
#include "tests/support/TestEnvironment.h"
#include "tools/simunit/SimulatedUnit.h"

#include <memory>
#include <vector>

namespace ORV::test
{
/** The direct children of a component that are of the given type, in child order. */
template <typename ComponentType>
std::vector<ComponentType*> childrenOfType (juce::Component& parent)
{
    std::vector<ComponentType*> found;

    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<ComponentType*> (child))
            found.push_back (c);

    return found;
}

/** The direct child with the given component name, or null. */
inline juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

/** A simulated unit on 127.0.0.2 whose HTTP port (80, free in the test's own network namespace)
    answers the processor's probes, so that a connected state set by a test stays connected. */
inline std::unique_ptr<sim::SimulatedUnit> startAnsweringUnit()
{
    sim::UnitConfig config;
    config.address = "127.0.0.2";
    config.httpPort = 80;
    auto unit = std::make_unique<sim::SimulatedUnit> (config);
    return unit->start() ? std::move (unit) : nullptr;
}

/** A processor and a front plate built straight on it (no host editor, so the processor's
    connection logic stays idle), laid out at the native size. */
struct PlateFixture
{
    PluginProcessor processor;
    std::unique_ptr<VelmoEditor> plate;

    juce::ValueTree& root() { return processor.apvts.state; }

    VelmoEditor& open()
    {
        plate = std::make_unique<VelmoEditor> (processor, processor.apvts);
        plate->setBounds (0, 0, VelmoEditor::nativeWidth, VelmoEditor::nativeHeight);
        plate->setVisible (true);
        return *plate;
    }

    /** [message] Waits until the knobs have their film strip (decoded in the background the first
        time a plate opens in the process). */
    bool waitForFilmStrip()
    {
        return pumpUntil ([this]
                          { return plate->hasKnobFilmStrip(); },
                          60000);
    }

    /** The switch buttons: image buttons without a name. */
    std::vector<juce::ImageButton*> switches()
    {
        std::vector<juce::ImageButton*> found;

        for (auto* b : childrenOfType<juce::ImageButton> (*plate))
            if (b->getName().isEmpty())
                found.push_back (b);

        return found;
    }

    juce::Label& label (const char* name) { return *dynamic_cast<juce::Label*> (childNamed (*plate, name)); }
};
} // namespace ORV::test
