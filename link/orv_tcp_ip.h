#pragma once

#include "link/HttpGet.h"
#include "link/StateMirror.h"

#include <juce_data_structures/juce_data_structures.h>

#include <mutex>

namespace ORV
{
/** The small HTTP/1.1 client for the unit's information pages ("/dinfo", "/info") and its TCP
    reachability probe. Every request and probe opens its own connection; the answer is kept as
    raw text (status line, headers and body).

    It also keeps SLAVE_CONNECTED_IP, the address last handed to the client: setIP writes it, and
    every change of DEVICE_IP copies the root's DEVICE_IP into it.

    Addresses are checked strictly (Ipv4Address) before any system call; a bad address gives the
    failure code at once. Every wait is bounded in total, so no caller (the message thread
    included) is held for more than a few seconds, and a caller running as a thread-pool job that
    is asked to stop is released within a few tens of milliseconds.

    Threading: used from the processor's connection pool, the message thread and the host's
    thread that restores a state. The tree-listener callbacks and the tree writes run on the
    message thread (writes from other threads are posted there). lastResponse is guarded by
    responseLock; DEVICE_IP is read through the state mirror; httpPort is fixed at construction. */
class TcpIp : private juce::ValueTree::Listener
{
public:
    /** The answer of one request together with its result code. */
    using Answer = HttpGet::Answer;

    /** Result codes of getSite (those of HttpGet): 1, -3 (empty path or host), -6 (no
        connection, bad address), -7 (request not sent). */
    using Code = HttpGet::Code;

    /** Longest wait of the reachability probe. */
    static constexpr int probeTimeoutMs = 1000;

    /** [message] Reads HTTP_PORT once (80 when missing) and starts following DEVICE_IP. The
        device name has no effect. */
    TcpIp (juce::ValueTree& state, const juce::String& deviceName);

    /** [message] Stops listening to the tree. */
    ~TcpIp() override;

    /** [any] Writes SLAVE_CONNECTED_IP: the address in canonical form, or the empty text when the
        address is empty or not a unit address. */
    void setIP (juce::String address);

    /** [any] Requests the path from the host (see fetchPage) and returns only the result code;
        on success the answer is in lastResponse. The int and bool have no effect. */
    int getSite (int unused, const juce::String& path, const juce::String& host, bool unusedFlag = false);

    /** [any] Requests the path from the host and returns the code with this request's own
        answer; on success the answer also replaces lastResponse. Waits up to 2000 ms for the
        connection and up to 3000 ms for the answer (2000 ms at most between two pieces of it);
        keeps at most 32 KiB of it. */
    Answer fetchPage (const juce::String& path, const juce::String& host);

    /** [any] Opens and closes a TCP connection to the address (an empty address means the current
        DEVICE_IP) on the HTTP port: 1 when it was established within 1 s, else -1. */
    int checkSocketConnection (const juce::String& address);

    /** [any] The complete text of the answer to the most recent successful request. */
    juce::String getLastResponse() const;

    /** [any] The TCP port of the unit's HTTP server, fixed at construction. */
    int getHttpPort() const noexcept { return httpPort; }

    /** [any] The current DEVICE_IP as the client sees it. */
    juce::String getSelectedAddress() const;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    juce::ValueTree& stateTree;
    StateMirror mirror;
    const int httpPort;
    const HttpGet::Limits limits;

    mutable std::mutex responseLock;
    juce::String lastResponse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TcpIp)
};
} // namespace ORV
