#pragma once

// A program-side stand-in for the hardware unit: discovery replies, announcements, an HTTP server
// with the unit's pages and the control-change endpoint, and the UDP state stream. Plain C++ and
// POSIX sockets, so that tests and tools can use it without the plug-in's framework.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ORV::sim
{
/** How a simulated unit presents itself. */
struct UnitConfig
{
    std::string address = "127.0.0.2";   // the unit's own IPv4 address (must exist on this host)
    std::string serial = "VLM0000001";   // 10 characters
    std::string deviceType = "VELMORC";  // the device-type word in discovery replies and "/dinfo"
    int httpPort = 80;                   // the unit's HTTP port
    int streamIntervalMs = 100;          // period of the state stream once a stream port is set
    bool answerDiscovery = false;        // bind UDP 4029 and answer the discovery probe
};

/** One request the unit received, as it was read off the wire. */
struct RequestRecord
{
    int64_t steadyMs = 0;    // std::chrono::steady_clock time of receipt, in milliseconds
    std::string kind;        // "http", "discovery" or "connect" (a TCP connection that sent nothing)
    std::string peer;        // sender address
    std::string target;      // HTTP request target (e.g. "/knob?3/127.5"), or the datagram text
};

/** Faults the unit can be told to show. */
enum class Fault
{
    none,
    silent,             // no discovery replies, HTTP connections accepted but never answered
    wrongSerial,        // pages and replies carry another serial
    otherDeviceType,    // pages and replies carry another device-type word
    refuseHttp,         // the HTTP port is closed
    hangHttp,           // the HTTP request is read but never answered
    shortPages,         // "/dinfo" and "/info" answers are truncated
    errorPages,         // every page answers "404 Not Found"
    stopStream,         // no state datagrams
    malformedStream,    // state datagrams that are not the expected JSON
};

class SimulatedUnit
{
public:
    explicit SimulatedUnit (UnitConfig config);
    ~SimulatedUnit();

    /** Opens the unit's sockets and starts its threads. Returns false when a socket cannot be
        bound (the reason is in lastError()). */
    bool start();
    void stop();
    std::string lastError() const;

    const UnitConfig& config() const;

    /** The 14 control values (index 13: brightness) and the hardware-override flags. */
    std::array<double, 14> controls() const;
    void turnKnob (int index, double value, bool hardwareOverride);
    void setCompression (int gainReduction);

    /** The UDP port the state stream goes to (announced in "/info"); 0 picks a free one. */
    int streamPort() const;
    void setStreamPort (int port);
    /** Where the stream is sent; the default is the address that last asked for "/info". */
    void setStreamTarget (const std::string& address);

    void setFault (Fault fault);

    /** Sends one announcement datagram from the unit's address to port 50004 at the given address. */
    void announceTo (const std::string& address);
    /** Sends one raw datagram from the unit's address (or another address) to the stream target. */
    void sendRawDatagram (const std::string& text, const std::string& fromAddress = {});

    std::vector<RequestRecord> requests() const;
    void clearRequests();
    /** Blocks up to timeoutMs until a request satisfies the predicate; returns it if found. */
    bool waitForRequest (const std::function<bool (const RequestRecord&)>& predicate, int timeoutMs,
                         RequestRecord* found = nullptr) const;

    /** Called on the unit's threads for every event, one line each (the command-line program prints them). */
    void setEventLog (std::function<void (const std::string&)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace ORV::sim
