#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

namespace ORV
{
/** One UDP socket and one receive thread per local port, shared by every stream receiver of this
    plug-in file that listens on that port.

    Obtain it through juce::SharedResourcePointer<ORV::UdpStreamHub>: the first holder creates it,
    the last one destroys it.

    Threading: addListener and removeListener may be called from any thread (the receivers call
    them on the message thread); `lock` guards the map of ports to workers. Each worker runs its
    own thread, named "UDP Hub :" followed by the port, and calls its listeners from there while
    it holds its own listener lock. Lock order: the hub's lock before a worker's listener lock; a
    worker thread never takes the hub's lock.
*/
class UdpStreamHub
{
public:
    /** Receives the datagrams and ticks of one port. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** [worker] One datagram: senderIP is the dotted IPv4 text of its source address, text
            its payload up to the first zero byte, one character per byte (ISO 8859-1). Called
            while the worker holds its listener lock: return quickly and never call
            addListener or removeListener from here. */
        virtual void hubPacketReceived (const juce::String& senderIP, const juce::String& text) = 0;

        /** [worker] Called after every completed wait of the port's socket, whether or not a
            datagram arrived, and every 100 ms while the port cannot be bound: at most 100 ms
            apart as long as the worker runs. */
        virtual void hubTick() = 0;
    };

    /** [message] Creates an empty hub; no thread runs until a listener is added. */
    UdpStreamHub();

    /** [message] Stops every worker that is still running. */
    ~UdpStreamHub();

    /** [any] Registers a listener for a local UDP port, starting that port's worker when it has
        none. A listener is held at most once per port. */
    void addListener (int port, Listener* listener);

    /** [any] Unregisters a listener from a port; the port's worker is stopped and its socket
        closed when it was the last one. When this returns, no callback for that port reaches the
        listener any more. Blocks until the worker's thread has ended, which takes at most one
        short wait. */
    void removeListener (int port, Listener* listener);

    /** Largest number of payload bytes read from one datagram. */
    static constexpr int maxDatagramBytes = 65535;

    /** Longest wait of a worker for its socket, and so the longest time between two ticks. */
    static constexpr int tickIntervalMs = 100;

    /** Pause after a socket error before the socket is opened again. */
    static constexpr int reopenDelayMs = 200;

    /** Pause between two attempts to bind a port that cannot be bound. */
    static constexpr int bindRetryMs = 500;

    /** [any] Converts received bytes to text as the listeners get it: the bytes up to the first
        zero byte, each as one character of ISO 8859-1 (so 0xE9 becomes U+00E9). */
    static juce::String textFromDatagram (const char* bytes, size_t numBytes);

private:
    class PortWorker;

    juce::CriticalSection lock;
    std::map<int, std::unique_ptr<PortWorker>> workers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UdpStreamHub)
};
} // namespace ORV
