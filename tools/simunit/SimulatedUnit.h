#pragma once

// A program-side stand-in for the hardware unit: discovery replies, announcements, an HTTP server
// with the unit's pages and the control-change endpoint, and the UDP state stream. Plain C++ and
// POSIX sockets, so that tests and tools can use it without the plug-in's framework.

#include <array>
#include <cstddef>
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
    std::string address = "127.0.0.2"; // the unit's own IPv4 address (must exist on this host)
    std::string serial = "VLM0000001"; // 10 characters
    std::string deviceType = "VELMORC"; // the device-type word in discovery replies and "/dinfo"
    int httpPort = 80; // the unit's HTTP port (0: any free port, see httpPort())
    int streamIntervalMs = 100; // period of the state stream once a stream target is known
    bool answerDiscovery = false; // bind UDP 4029 and answer the discovery probe
    int streamPort = 0; // the stream port announced in "/info" (0: a free one)
    size_t requestLogCapacity = 100000; // the request log keeps this many latest records
    int announceIntervalMs = 1000; // period of the announcements to port 50004 (0: none)
    std::string announceTarget; // where they go (empty: the broadcast address of the unit's subnet)
};

/** One request the unit received, as it was read off the wire. */
struct RequestRecord
{
    int64_t steadyMs = 0; // std::chrono::steady_clock time of receipt, in milliseconds
    std::string kind; // "http", "discovery" or "connect" (a TCP connection that sent nothing)
    std::string peer; // sender address
    std::string target; // HTTP request target (e.g. "/knob?3/127.5"), or the datagram text
    bool applied = false; // a "/knob?" request whose control changes the unit applied (and answers "200 OK")
};

/** Faults the unit can be told to show. One fault at a time; Fault::none ends it. */
enum class Fault
{
    none,
    silent, // no discovery replies, HTTP requests read and logged but never answered
    wrongSerial, // pages and replies carry another serial
    otherDeviceType, // pages and replies carry another device-type word
    refuseHttp, // the HTTP port is closed
    hangHttp, // the HTTP request is read but never answered (nor applied)
    resetHttp, // the HTTP request is read but not applied, and its connection is reset (RST) unanswered
    shortPages, // "/dinfo" answers cut below 200 characters, "/info" answers cut before the port
    errorPages, // every page answers "404 Not Found" ("/knob?" changes are not applied)
    stopStream, // no state datagrams
    malformedStream, // state datagrams that are not the expected JSON
};

/** One simulated unit on its own IPv4 address.

    Threading: the unit runs its own threads (HTTP server, stream sender, discovery responder)
    between start() and stop(). Every member may be called from any thread, except that start(),
    stop() and the destructor must not run at the same time as other calls. */
class SimulatedUnit
{
public:
    /** [any] Makes a stopped unit; start() opens its sockets. */
    explicit SimulatedUnit (UnitConfig config);
    /** [any] Stops the unit (see stop()). */
    ~SimulatedUnit();

    /** [any] Opens the unit's sockets and starts its threads. Returns false when a socket cannot be
        bound (the reason is in lastError()); then nothing is left open. Does nothing while running. */
    bool start();
    /** [any] Closes every socket and joins every thread of the unit; returns within about 100 ms. */
    void stop();
    /** [any] Why the last start() failed. */
    std::string lastError() const;

    /** [any] The configuration the unit was made with. */
    const UnitConfig& config() const;
    /** [any] The bound HTTP port (the configured one, or the one picked for port 0); 0 before start(). */
    int httpPort() const;

    /** [any] The 14 control values (index 13: brightness) and the hardware-override flags. */
    std::array<double, 14> controls() const;
    /** [any] The hardware-override flag of each control as the stream reports it. */
    std::array<bool, 14> overrides() const;
    /** [any] Moves a control on the unit itself: sets its value and its override flag. */
    void turnKnob (int index, double value, bool hardwareOverride);
    /** [any] The gain reduction the stream reports ("comp"). */
    void setCompression (int gainReduction);
    /** [any] The gain reduction set last. */
    int compression() const;

    /** [any] The UDP port the state stream goes to (announced in "/info"). */
    int streamPort() const;
    /** [any] Moves the stream to another port; 0 picks a free one. */
    void setStreamPort (int port);
    /** [any] Where the stream is sent; the default (and an empty address) is the address that last
        asked for "/info". */
    void setStreamTarget (const std::string& address);
    /** [any] The address the stream goes to now (empty while unknown). */
    std::string streamTarget() const;

    /** [any] Shows a fault from now on (Fault::none ends it); returns once the HTTP server follows it. */
    void setFault (Fault fault);
    /** [any] The fault shown now. */
    Fault fault() const;

    /** [any] The next count HTTP requests for the target (such as "/info") answer "404 Not
        Found" and change nothing, whatever the fault; later ones are served as before. A count of
        0 ends a plan not yet used up. */
    void failNextRequests (const std::string& target, int count);

    /** [any] Sends one announcement datagram from the unit's address to port 50004 at the given
        address (a broadcast address too). A running unit also announces by itself, see UnitConfig. */
    void announceTo (const std::string& address);
    /** [any] Sends one raw datagram from the unit's address (or another address) to the stream target. */
    void sendRawDatagram (const std::string& text, const std::string& fromAddress = {});

    /** [any] The latest received requests, oldest first. An HTTP request is logged once its
        control changes are applied and its answer is decided (the answer may still be on its way). */
    std::vector<RequestRecord> requests() const;
    /** [any] Forgets every logged request. */
    void clearRequests();
    /** [any] Blocks up to timeoutMs until a request (already logged or arriving) satisfies the
        predicate; returns it if found. The predicate runs on the calling thread. */
    bool waitForRequest (const std::function<bool (const RequestRecord&)>& predicate, int timeoutMs, RequestRecord* found = nullptr) const;

    /** [any] Called on the unit's threads for every event, one line each (the command-line program prints them). */
    void setEventLog (std::function<void (const std::string&)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    SimulatedUnit (const SimulatedUnit&) = delete;
    SimulatedUnit& operator= (const SimulatedUnit&) = delete;
};
} // namespace ORV::sim
