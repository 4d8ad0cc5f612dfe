/*
 * Assembles a simulated unit from shared state, a request log, an event sink and four services
 * held in Impl. start checks the address, picks a stream port if none is set, and starts the
 * services in order, stopping them all if any one fails. The setters change UnitState first and
 * then call the affected service's sync, so the service acts on the new value. lastError has its
 * own mutex, because any thread may read it.
 */
#include "tools/simunit/SimulatedUnit.h"

#include "tools/simunit/Announcer.h"
#include "tools/simunit/DiscoveryResponder.h"
#include "tools/simunit/EventSink.h"
#include "tools/simunit/FreePort.h"
#include "tools/simunit/HttpServer.h"
#include "tools/simunit/Ipv4.h"
#include "tools/simunit/RequestLog.h"
#include "tools/simunit/StreamSender.h"
#include "tools/simunit/UnitProtocol.h"
#include "tools/simunit/UnitState.h"

#include <mutex>

namespace ORV::sim
{
struct SimulatedUnit::Impl
{
    // Members are initialised in declaration order, so state, log and events exist before the
    // services that take references to them, and are destroyed after them.
    explicit Impl (UnitConfig config)
        : state (config)
        , log (config.requestLogCapacity)
        , events (config.address)
        , http (state, log, events)
        , stream (state, events)
        , discovery (state, log, events)
        , announcer (state, events)
    {
        // A stream port of 0 here is replaced by a free port in start().
        state.setStreamPort (config.streamPort);
    }

    detail::UnitState state;
    detail::RequestLog log;
    detail::EventSink events;
    detail::HttpServer http;
    detail::StreamSender stream;
    detail::DiscoveryResponder discovery;
    detail::Announcer announcer;

    mutable std::mutex errorLock;
    std::string lastError;
    bool running = false;

    void fail (const std::string& reason)
    {
        const std::lock_guard<std::mutex> guard (errorLock);
        lastError = reason;
    }

    // Stops the services in the reverse of their start order.
    void stopAll()
    {
        announcer.stop();
        discovery.stop();
        stream.stop();
        http.stop();
    }
};

SimulatedUnit::SimulatedUnit (UnitConfig config)
    : impl (std::make_unique<Impl> (std::move (config)))
{
}

SimulatedUnit::~SimulatedUnit() { stop(); }

bool SimulatedUnit::start()
{
    // A second start() while running does nothing and reports success.
    if (impl->running)
        return true;

    const auto& config = impl->state.config();
    const auto address = detail::parseIPv4 (config.address);

    if (! address)
    {
        impl->fail ("not an IPv4 address: \"" + config.address + "\"");
        return false;
    }

    // The chosen port is stored in the state, so it is reused after stop() and a later start().
    if (impl->state.streamPort() == 0)
        impl->state.setStreamPort (freeUdpPort());

    std::string error;
    // The && chain stops at the first failure, leaving error with that service's reason; discovery
    // is started only when answerDiscovery is set.
    const bool started = impl->http.start (*address, config.httpPort, error)
                         && impl->stream.start (*address, config.streamIntervalMs, error)
                         && (! config.answerDiscovery || impl->discovery.start (*address, error))
                         && impl->announcer.start (*address, config.announceIntervalMs, config.announceTarget, error);

    if (! started)
    {
        // Stops every service, including those that had already started before the failure.
        impl->stopAll();
        impl->fail (error);
        return false;
    }

    impl->running = true;
    impl->events.emit ("unit " + config.serial + " (" + config.deviceType + ") listening on http port "
                       + std::to_string (impl->http.port()) + ", stream port " + std::to_string (impl->state.streamPort())
                       + (config.answerDiscovery ? ", answering discovery" : ""));
    return true;
}

void SimulatedUnit::stop()
{
    // stop() is a no-op when not running, and the destructor relies on that too.
    if (! impl->running)
        return;

    impl->stopAll();
    impl->running = false;
    impl->events.emit ("unit stopped");
}

std::string SimulatedUnit::lastError() const
{
    const std::lock_guard<std::mutex> guard (impl->errorLock);
    return impl->lastError;
}

const UnitConfig& SimulatedUnit::config() const { return impl->state.config(); }
int SimulatedUnit::httpPort() const { return impl->http.port(); }

std::array<double, 14> SimulatedUnit::controls() const { return impl->state.controls(); }
std::array<bool, 14> SimulatedUnit::overrides() const { return impl->state.overrides(); }
void SimulatedUnit::turnKnob (int index, double value, bool hardwareOverride) { impl->state.turnKnob (index, value, hardwareOverride); }
void SimulatedUnit::setCompression (int gainReduction) { impl->state.setCompression (gainReduction); }
int SimulatedUnit::compression() const { return impl->state.compression(); }

int SimulatedUnit::streamPort() const { return impl->state.streamPort(); }

void SimulatedUnit::setStreamPort (int port)
{
    // Port 0 picks a free port, as start() does.
    impl->state.setStreamPort (port == 0 ? freeUdpPort() : port);
    impl->events.emit ("stream port set to " + std::to_string (impl->state.streamPort()));
    // The state changes first, so the sync sees the new port.
    impl->stream.sync();
}

void SimulatedUnit::setStreamTarget (const std::string& address)
{
    impl->state.setStreamTarget (address);
    impl->stream.sync();
}

std::string SimulatedUnit::streamTarget() const { return impl->state.streamTarget(); }

void SimulatedUnit::setFault (Fault fault)
{
    impl->state.setFault (fault);
    impl->events.emit (std::string ("fault set to ") + detail::faultName (fault));
    // This blocks up to 2 s, so when setFault returns the web port reflects a refuse fault or its
    // end.
    impl->http.syncWithFault();
    impl->stream.sync();
}

Fault SimulatedUnit::fault() const { return impl->state.fault(); }

void SimulatedUnit::failNextRequests (const std::string& target, int count)
{
    impl->state.failNextRequests (target, count);
    impl->events.emit ("next " + std::to_string (count) + " requests for " + target + " fail");
}

void SimulatedUnit::announceTo (const std::string& address)
{
    // The announcement is sent from the configured address; if that address cannot be parsed, an
    // event is reported instead of sending.
    if (const auto from = detail::parseIPv4 (impl->state.config().address))
        impl->announcer.announceTo (*from, address);
    else
        impl->events.emit ("announcement not sent: not an IPv4 address");
}

void SimulatedUnit::sendRawDatagram (const std::string& text, const std::string& fromAddress)
{
    impl->stream.sendRaw (text, fromAddress);
}

std::vector<RequestRecord> SimulatedUnit::requests() const { return impl->log.snapshot(); }
void SimulatedUnit::clearRequests() { impl->log.clear(); }

bool SimulatedUnit::waitForRequest (const std::function<bool (const RequestRecord&)>& predicate, int timeoutMs, RequestRecord* found) const
{
    return impl->log.waitFor (predicate, timeoutMs, found);
}

void SimulatedUnit::setEventLog (std::function<void (const std::string&)> log) { impl->events.setCallback (std::move (log)); }
} // namespace ORV::sim
