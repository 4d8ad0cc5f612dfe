#pragma once

// What the tests of the built plug-ins against a simulated unit share: the unit on the test
// network, reading the plug-in's state from the block a host saves, and host windows on the
// virtual screen for the plug-ins' editors.

#include "tools/simunit/SimulatedUnit.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <vector>

struct _XDisplay;

namespace ORV::test
{
/** An X window id (Xlib's Window), without Xlib's macros in every file that includes this. */
using XWindow = unsigned long;

/** The unit's address and serial on the test network. */
inline constexpr const char* testUnitAddress = "10.77.0.2";
inline constexpr const char* testUnitSerial = "VLM0000001";

/** [any] Starts the unit at testUnitAddress: HTTP on port 80, answering discovery probes, its
    state stream every 20 ms. Returns null (with a test failure) when it cannot start. */
std::unique_ptr<sim::SimulatedUnit> startTestUnit();

/** [any] The state tree held in a host state block (the framework's binary XML), or null. */
std::unique_ptr<juce::XmlElement> stateXml (const void* data, size_t size);

/** [any] Whether the state shows the instance bound to the unit at the address: committed,
    its stream flowing and no longer searching. */
bool connectedTo (const juce::XmlElement* state, const juce::String& address);

/** [any] Whether the state shows the instance holding no unit: no address, not connected. */
bool released (const juce::XmlElement* state);

/** [any] Whether the unit's control holds the value (the unit keeps the number it was sent). */
bool unitHolds (const sim::SimulatedUnit& unit, int control, double value);

/** Windows of a host on the process's virtual screen (started on first use, see XvfbDisplay),
    for plug-in editors to be embedded into; an X error handler is installed as hosts do. */
class HostWindows
{
public:
    /** [any] Connects to the virtual screen; isOpen() tells whether that worked. */
    HostWindows();

    /** [any] Destroys the windows made and disconnects. */
    ~HostWindows();

    bool isOpen() const noexcept { return display != nullptr; }

    /** [any] A new mapped window, below the ones made before. */
    XWindow make();

    /** [any] Whether the window has exactly one child (an embedded editor) and it is mapped. */
    bool holdsOneViewableChild (XWindow parent);

private:
    _XDisplay* display = nullptr;
    std::vector<XWindow> windows;

    HostWindows (const HostWindows&) = delete;
    HostWindows& operator= (const HostWindows&) = delete;
};
} // namespace ORV::test
