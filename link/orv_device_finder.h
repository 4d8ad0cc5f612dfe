#pragma once

#include "link/StateMirror.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace ORV
{
class TcpIp;
class Broadcast;

/** Answers about units, built on the instance's HTTP client and broadcast discovery: a unit's
    serial ("/dinfo") and stream port ("/info"), whether the selected unit is reachable and is the
    saved one, and a broadcast search that picks a unit by the saved serial. Results go into the
    state tree, always on the message thread.

    Result codes:
    - checkRightDevice: 1 right kind and saved serial (or none saved), 2 right kind without the
      saved serial, -1 error page, short page or not the device type, -2 no answer;
    - doABroadcast: 1 a unit was taken (handed back, nothing published), -1 no search possible,
      search stopped or the single unit gave no serial, -2 the single unit refused its HTTP port,
      -10 no unit answered, 10 several units and none usable, 12 several units and none with the
      saved serial (a SERIAL_ARRAY node appended for each other serial).

    A 404 is recognised by the answer's status line only, so a page whose serial, date or length
    holds "404" is still read.

    Threading: called on the processor's connection pool, the message thread and the host's
    thread that restores a state. DEVICE_IP, SERIAL and DEVICE_NAME are read from the state
    mirror, which also holds what this finder published from a worker while that is on its way
    to the tree. portLock serialises the "/info" requests. Calls running as a thread-pool job
    that is asked to stop return early between their steps. */
class DeviceFinder
{
public:
    /** How often checkSocketConnect probes. */
    static constexpr int probeAttempts = 3;

    /** [message] Appends an empty DNAME_ARRAY node to the root. The client and the discovery are
        used, not owned, and must outlive every call (the finder's destructor uses neither). */
    DeviceFinder (TcpIp& tcpIp, Broadcast& broadcast, juce::ValueTree& state);

    /** [message] */
    ~DeviceFinder();

    /** [any] Sets a root property on the message thread (at once when called there). */
    void publishProperty (const juce::Identifier& property, const juce::var& value) const;

    /** [any] Appends a node as the last child of the root on the message thread. */
    void appendChildToRoot (juce::ValueTree child) const;

    /** [any] The current text of DEVICE_IP, SERIAL or DEVICE_NAME as a worker may read it,
        including what this finder published from a worker and is on its way to the tree. */
    juce::String getStateText (const juce::Identifier& property) const;

    /** [any] The unit's serial from its "/dinfo" page, or "Error" (no answer, bad address,
        404 status, a page shorter than 200 characters, no serial key or closing quote). */
    juce::String getSerialFromDevice (const juce::String& address) const;

    /** [any] The unit's UDP stream port from its "/info" page (0 when the field holds no number),
        or -1; publishes DEVICE_PORT -1 when the request fails and the number when the field
        exists. */
    int getDevicePort (const juce::String& address) const;

    /** What queryDevicePort read. */
    struct StreamPort
    {
        int port = -1; // as getDevicePort returns it
        bool failed = false; // the request itself failed
        bool hasField = false; // the page has the port field

        /** What DEVICE_PORT becomes after the read: -1 for a failed request, the number when the
            page has the field, nothing otherwise. */
        std::optional<int> published() const
        {
            if (failed)
                return -1;

            if (hasField)
                return port;

            return std::nullopt;
        }
    };

    /** [any] getDevicePort without publishing anything. */
    StreamPort queryDevicePort (const juce::String& address) const;

    /** [any] 1 when the unit at DEVICE_IP (as this finder sees it, see getStateText) accepts a TCP
        connection on its HTTP port within three probes of up to 1 s, else -1. */
    int checkSocketConnect() const;

    /** [any] The same for the unit at the given address. */
    int checkSocketConnect (const juce::String& address) const;

    /** [any] Whether a serial query's answer names a unit (neither "Error" nor empty). */
    static bool isUsableSerial (const juce::String& serial);

    /** [any] Whether the unit at DEVICE_IP is of this kind and carries the saved serial; the int
        has no effect. */
    int checkRightDevice (int unused = 0) const;

    /** A unit taken by doABroadcast. */
    struct Pick
    {
        juce::String address;
        juce::String serial;
    };

    /** [worker] Runs a broadcast search (publishing only its list of units) and picks a unit
        (see the class comment), handed back through pick when the result is 1. */
    int doABroadcast (Pick* pick = nullptr);

private:
    int probeAddress (const juce::String& address) const;

    TcpIp& tcpIp;
    Broadcast& broadcast;
    juce::ValueTree& stateTree;
    mutable StateMirror mirror;
    juce::ValueTree dnameArray;
    juce::CriticalSection portLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFinder)
};
} // namespace ORV
