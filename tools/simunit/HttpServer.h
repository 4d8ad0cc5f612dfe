#pragma once

#include "tools/simunit/Socket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ORV::sim::detail
{
class EventSink;
class RequestLog;
class UnitState;

/** The unit's web server: answers GET "/dinfo", "/info" and "/knob?..." (anything else 404) with
    HTTP/1.1, Content-Length and a close after the answer, logs every request and every connection
    that sends nothing, and shows the HTTP faults (refused port, hung or silent server, connections
    reset unanswered, short or error pages).

    Threading: one server thread owns the listening socket and every connection and serves them
    with poll() in slices of at most 50 ms, so stop() returns promptly. start(), stop() and
    syncWithFault() are called from the owner's thread; the server reads the unit state and writes
    the log under their own locks. */
class HttpServer
{
public:
    HttpServer (UnitState& state, RequestLog& log, const EventSink& events);
    ~HttpServer();

    /** [any] Binds address:port (0: any free port) and starts the server thread. Returns false
        with the reason in error when the port cannot be bound. */
    bool start (in_addr address, int port, std::string& error);

    /** [any] Stops the server thread and closes every connection; returns when it has ended. */
    void stop();

    /** [any] The bound port (also while a refuse fault has closed it), 0 before start(). */
    int port() const noexcept { return boundPort.load(); }

    /** [any] Returns once the server thread has seen the unit's current fault (so a refuse fault
        has closed the port, or its end re-opened it), or after 2 s. */
    void syncWithFault();

private:
    UnitState& state;
    RequestLog& log;
    const EventSink& events;

    in_addr address {};
    std::atomic<int> boundPort { 0 };
    Socket listener;
    std::thread thread;
    std::atomic<bool> stopping { false };

    std::mutex syncLock;
    std::condition_variable synced;
    uint64_t requestedRound = 0;
    uint64_t finishedRound = 0;
    bool running = false;

    void run();
    void applyListeningWish (bool& reportedBindFailure);

    HttpServer (const HttpServer&) = delete;
    HttpServer& operator= (const HttpServer&) = delete;
};
} // namespace ORV::sim::detail
