#pragma once

// Shared pieces of the HTTP client, discovery and finder tests.

#include "core/Identifiers.h"
#include "tests/support/TestEnvironment.h"

#include <juce_data_structures/juce_data_structures.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <string>

namespace ORV::test
{
/** [any] The socket address of a dotted IPv4 text and a port, for the scripted peers. */
inline sockaddr_in socketAddress (const std::string& address, int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    inet_pton (AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

/** [message] A bare state tree as the processor sets it up for the device link. */
inline juce::ValueTree makeLinkState (int httpPort)
{
    juce::ValueTree state ("VELMORC");
    state.setProperty (IDs::HTTP_PORT, httpPort, nullptr);
    state.setProperty (IDs::DEVICE_NAME, "VELMORC", nullptr);
    state.setProperty (IDs::DEVICE_IP, juce::String(), nullptr);
    return state;
}

/** Milliseconds on the steady clock, for measuring how long a call took. */
class Stopwatch
{
public:
    long long elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

/** [message] Runs the work on another thread while this thread runs the message loop, and
    returns its result; the loop runs until the work is done or the time is up (the result is
    then awaited without the loop). */
template <typename Work>
auto runOnWorker (Work&& work, int timeoutMs = 30000)
{
    auto future = std::async (std::launch::async, std::forward<Work> (work));
    pumpUntil ([&]
               { return future.wait_for (std::chrono::seconds (0)) == std::future_status::ready; },
               timeoutMs);
    return future.get();
}

/** [any] How many UDP sockets of this network namespace are bound to the local port (any
    address), read from /proc/net/udp; -1 when it cannot be read. Lets a test wait until a
    listener is ready instead of sleeping. */
inline int udpSocketsBoundTo (int port)
{
    const auto table = juce::File ("/proc/net/udp").loadFileAsString();

    if (table.isEmpty())
        return -1;

    const auto needle = ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4) + " ";
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (table))
    {
        const auto fields = juce::StringArray::fromTokens (line.trim(), " ", {});

        if (fields.size() > 1 && (fields[1] + " ").endsWith (needle))
            ++count;
    }

    return count;
}

/** A complete HTTP/1.1 answer with the given status line and body. */
inline std::string httpAnswer (const std::string& statusLine, const std::string& body)
{
    return statusLine + "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

/** A "/dinfo" answer of exactly the given length (at least the length of its parts) that holds
    the serial key and the device-type word. */
inline std::string identityAnswer (const std::string& serial, int totalLength, const std::string& deviceType = "VELMORC")
{
    auto text = httpAnswer ("HTTP/1.1 200 OK", "TYPE: " + deviceType + " SNR: \"" + serial + "\" ");

    if (static_cast<int> (text.size()) < totalLength)
        text.append (static_cast<size_t> (totalLength) - text.size(), '.');

    return text;
}
} // namespace ORV::test
