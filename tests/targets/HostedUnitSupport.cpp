/*
 * Provides what tests of built plug-ins share when run against a simulated unit: a unit started
 * with fixed network settings, checks on the state tree a host saves, and host windows on the
 * virtual X screen. stateXml parses a saved state block, and connectedTo and released then read
 * that tree's attributes. HostWindows needs isOpen() to be true before make or
 * holdsOneViewableChild, since both use its display connection.
 */
#include "tests/targets/HostedUnitSupport.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cmath>

namespace ORV::test
{
std::unique_ptr<sim::SimulatedUnit> startTestUnit()
{
    sim::UnitConfig config;
    config.address = testUnitAddress;
    config.serial = testUnitSerial;
    config.httpPort = 80;
    config.streamIntervalMs = 20;
    config.answerDiscovery = true;
    config.announceIntervalMs = 0;

    auto unit = std::make_unique<sim::SimulatedUnit> (config);

    if (! unit->start())
    {
        ADD_FAILURE() << "the unit does not start: " << unit->lastError();
        return nullptr;
    }

    return unit;
}

std::unique_ptr<juce::XmlElement> stateXml (const void* data, size_t size)
{
    if (data == nullptr || size <= 9)
        return nullptr;

    // Skips the block's first 8 bytes and leaves out its last byte, so a 20-byte block yields 11
    // bytes from offset 8.
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, static_cast<int> (size) - 9));
}

bool connectedTo (const juce::XmlElement* state, const juce::String& address)
{
    // A missing searching attribute defaults to true, so it counts as still searching.
    return state != nullptr && state->getStringAttribute ("DEVICE_IP") == address && state->getBoolAttribute ("CONNECTION")
           && state->getBoolAttribute ("UDP_CONNECTED") && ! state->getBoolAttribute ("DEVICE_FINDER_SEARCHING", true);
}

bool released (const juce::XmlElement* state)
{
    // A missing connection attribute defaults to true, so it does not count as released.
    return state != nullptr && state->getStringAttribute ("DEVICE_IP").isEmpty() && ! state->getBoolAttribute ("CONNECTION", true);
}

bool unitHolds (const sim::SimulatedUnit& unit, int control, double value)
{
    return std::abs (unit.controls()[static_cast<size_t> (control)] - value) < 0.01;
}

//==============================================================================
HostWindows::HostWindows()
{
    if (! ensureTestDesktop())
        return;

    display = XOpenDisplay (XvfbDisplay::shared()->name().c_str());
}

HostWindows::~HostWindows()
{
    if (display == nullptr)
        return;

    for (auto w : windows)
        XDestroyWindow (display, w);

    XCloseDisplay (display);
}

XWindow HostWindows::make()
{
    // Each window sits 600 px below the last; at 580 px tall this leaves a 20 px gap, so the third
    // window starts at y = 1200.
    const auto y = static_cast<int> (windows.size()) * 600;
    const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, y, 2600, 580, 0, 0, 0);
    XMapWindow (display, w);
    // Syncs so the window exists on the server before an editor is embedded in it.
    XSync (display, False);
    windows.push_back (w);
    return w;
}

bool HostWindows::holdsOneViewableChild (XWindow parent)
{
    XSync (display, False);
    ::Window root = 0, parentOfParent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return false;

    // Any count other than one yields 0, which makes the result false.
    const auto child = count == 1 ? children[0] : 0;

    if (children != nullptr)
        XFree (children);

    XWindowAttributes attributes {};
    return child != 0 && XGetWindowAttributes (display, child, &attributes) != 0 && attributes.map_state == IsViewable;
}
} // namespace ORV::test
