/*
 * Runs the unit's web server on one thread. A poll loop accepts clients, moves each connection
 * through its phases and drops closed ones at the end of each round. Once a request head is
 * complete, answerFor decides the answer under the fault read at that moment; the request is
 * logged, then the answer is written, our side is shut and the connection drains until the client
 * closes. Every round first applies the refuse fault to the listener, and syncWithFault waits for
 * that step through requestedRound and finishedRound under syncLock. Connections belong only to
 * the server thread; the unit state, log and event sink are reached through Services.
 */
#include "tools/simunit/HttpServer.h"

#include "tools/simunit/EventSink.h"
#include "tools/simunit/Ipv4.h"
#include "tools/simunit/RequestLog.h"
#include "tools/simunit/UnitProtocol.h"
#include "tools/simunit/UnitState.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace ORV::sim::detail
{
namespace
{
using Clock = std::chrono::steady_clock;

// Poll timeout of each round; it bounds how late stop(), a fault change or an expired deadline is
// noticed.
constexpr int sliceMs = 50;
constexpr size_t maxHeadBytes = 8192; // a request head longer than this gets 431
constexpr size_t maxConnections = 256; // further clients wait in the listen backlog
constexpr int maxReadsPerWakeUp = 16; // so one fast sender cannot starve the others
constexpr auto readTimeout = std::chrono::seconds (5);
constexpr auto drainTimeout = std::chrono::seconds (1);

// One client connection. Its phase decides which poll event run() asks for and what service() does
// with it.
struct Connection
{
    enum class Phase
    {
        reading, // collecting the request head
        writing, // sending the answer
        draining, // answer sent and our side shut: waiting for the client to close
        holding, // request read, never answered (hung or silent unit): waiting for the client to close
        closed
    };

    Socket socket;
    std::string peer;
    // Used as the log time when the client leaves without sending anything.
    int64_t acceptedMs = 0;
    // Head bytes received so far; they are cut back to the end of the head once it is found.
    std::string input;
    std::string output;
    // Bytes of output already sent, so writeTo resumes from here after EAGAIN.
    size_t sent = 0;
    Phase phase = Phase::reading;
    // It is set to readTimeout at accept and to drainTimeout after the answer. checkDeadline acts
    // on it only in the reading and draining phases.
    Clock::time_point deadline;
};

// References bundled so the free helpers below can reach the server's collaborators without the
// HttpServer object.
struct Services
{
    UnitState& state;
    RequestLog& log;
    const EventSink& events;
};

std::string firstLine (const std::string& text)
{
    return text.substr (0, text.find_first_of ("\r\n"));
}

// Returns the index just past the first blank line, accepting CRLF or bare LF endings, whichever
// comes first. For example, "GET / HTTP/1.1\r\n\r\n" has crlf at 14, so the result is 18.
size_t findHeadEnd (const std::string& input)
{
    const auto crlf = input.find ("\r\n\r\n");
    const auto lf = input.find ("\n\n");

    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
        return crlf + 4;

    return lf == std::string::npos ? std::string::npos : lf + 2;
}

/** The answer to one request head under the given fault, or nothing when the unit does not
    answer; applies control changes and sets applied when it did. */
std::optional<std::string> answerFor (const std::optional<RequestLine>& line, const std::string& peer, Fault fault, const Services& services, bool& applied)
{
    // These faults are checked before parsing, so even a malformed head gets no answer.
    if (fault == Fault::silent || fault == Fault::hangHttp || fault == Fault::resetHttp)
        return std::nullopt;

    if (! line)
        return httpResponse (400, "Bad Request\r\n");

    const auto notFound = httpResponse (404, "Error 404: Not Found\r\n");

    // The || short-circuits, so a planned failure is consulted only for GET requests that arrive
    // while errorPages is not set.
    if (fault == Fault::errorPages || line->method != "GET" || services.state.takePlannedFailure (line->target))
        return notFound;

    if (line->target == "/dinfo")
    {
        auto text = httpResponse (200, dinfoBody (services.state.serialFor (fault), services.state.deviceTypeFor (fault)));

        // Readers reject identity pages under 200 characters.
        if (fault == Fault::shortPages)
            text.resize (std::min<size_t> (text.size(), 150));

        return text;
    }

    if (line->target == "/info")
    {
        services.state.noteInfoRequest (peer);
        auto text = httpResponse (200, infoBody (services.state.streamPort()), "application/json");

        // Cut where the port number would begin: the field readers take is then missing.
        if (fault == Fault::shortPages)
            if (const auto key = text.find ("port"); key != std::string::npos)
                text.resize (std::min (text.size(), key + 7));

        return text;
    }

    // The changes are applied before the answer is built, and applied marks the log record.
    if (const auto changes = parseKnobTarget (line->target))
    {
        services.state.applyRemoteChanges (*changes);
        applied = true;
        return httpResponse (200, "OK\r\n");
    }

    return notFound;
}

void logRequest (Connection& connection, int64_t receivedMs, const std::string& target, bool applied, const std::string& description, const Services& services)
{
    services.log.add ({ receivedMs, "http", connection.peer, target, applied });
    services.events.emit ("request " + description + " from " + connection.peer);
}

/** Ends the connection with a reset instead of an orderly close, as a web service that restarts
    with connections queued may do: a zero linger time makes close() send RST at once. */
void resetConnection (Connection& connection)
{
    // Linger on with zero seconds.
    const linger abortive { 1, 0 };
    ::setsockopt (connection.socket.fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof (abortive));
    connection.socket.close();
    connection.phase = Connection::Phase::closed;
}

void handleHead (Connection& connection, const Services& services)
{
    const auto receivedMs = RequestLog::nowMs();
    const auto line = parseRequestLine (connection.input);
    // An unparsable head is logged under its raw first line, so the log still shows what arrived.
    const auto target = line ? line->target : firstLine (connection.input);

    // The request is logged once its effects are applied and its answer is decided, so that a
    // caller that has seen it in the log also sees its changes, and a fault set after that does
    // not alter the answer.
    const auto fault = services.state.fault();
    bool applied = false;
    auto answer = answerFor (line, connection.peer, fault, services, applied);
    logRequest (connection, receivedMs, target, applied, "http " + (line ? line->method + " " : std::string()) + target, services);

    // resetHttp also yields no answer, like silent and hangHttp, but it resets the connection
    // instead of holding it.
    if (fault == Fault::resetHttp)
    {
        resetConnection (connection);
        services.events.emit ("connection reset, request left unanswered");
    }
    else if (answer)
    {
        connection.output = std::move (*answer);
        connection.phase = Connection::Phase::writing;
    }
    else
    {
        // No deadline applies while holding, so the connection stays open until the client closes
        // it or the server stops.
        connection.phase = Connection::Phase::holding;
        services.events.emit ("request left unanswered");
    }
}

/** The client closed (or reset) its side. */
void peerClosed (Connection& connection, const Services& services)
{
    // Only the reading phase logs here; a request whose head was complete was already logged by
    // handleHead.
    if (connection.phase == Connection::Phase::reading)
    {
        if (connection.input.empty())
        {
            services.log.add ({ connection.acceptedMs, "connect", connection.peer, {} });
            services.events.emit ("connect from " + connection.peer + " (no request)");
        }
        else
        {
            logRequest (connection, RequestLog::nowMs(), firstLine (connection.input), false, "http (incomplete) " + firstLine (connection.input), services);
        }
    }

    connection.phase = Connection::Phase::closed;
}

void readFrom (Connection& connection, const Services& services)
{
    char buffer[4096];

    // At most 16 recv calls per wake-up; poll reports any remaining bytes again in the next round.
    for (int round = 0; round < maxReadsPerWakeUp && connection.phase != Connection::Phase::closed; ++round)
    {
        const auto received = ::recv (connection.socket.fd(), buffer, sizeof (buffer), 0);

        // EINTR is treated like EAGAIN: the connection waits for the next poll.
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;

        // 0 is an orderly close and a negative value is any other error; both count as the client
        // leaving.
        if (received <= 0)
        {
            peerClosed (connection, services);
            return;
        }

        // In the draining and holding phases this loop keeps reading until recv returns 0, which
        // is how the client's close is noticed.
        if (connection.phase != Connection::Phase::reading)
            continue; // bytes after the request head are read and dropped

        connection.input.append (buffer, static_cast<size_t> (received));

        if (const auto end = findHeadEnd (connection.input); end != std::string::npos)
        {
            // Bytes past the head are dropped.
            connection.input.resize (end);
            handleHead (connection, services);
            return;
        }

        // This check runs only when no head end was found, so input slightly over 8192 bytes that
        // contains a complete head is still answered normally.
        if (connection.input.size() > maxHeadBytes)
        {
            logRequest (connection, RequestLog::nowMs(), firstLine (connection.input).substr (0, 256), false, "http (head too long)", services);
            connection.output = httpResponse (431, "Request head too long\r\n");
            connection.phase = Connection::Phase::writing;
            return;
        }
    }
}

void writeTo (Connection& connection)
{
    while (connection.sent < connection.output.size())
    {
        // MSG_NOSIGNAL makes a vanished client give an error instead of raising SIGPIPE.
        const auto written = ::send (connection.socket.fd(), connection.output.data() + connection.sent, connection.output.size() - connection.sent, MSG_NOSIGNAL);

        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;

        // A zero write or a hard error closes the connection without shutting our side first.
        if (written <= 0)
        {
            connection.phase = Connection::Phase::closed;
            return;
        }

        connection.sent += static_cast<size_t> (written);
    }

    // Shut our side and wait for the client's close, so that unread bytes of the client do not
    // turn our close into a reset that could destroy the answer in flight.
    ::shutdown (connection.socket.fd(), SHUT_WR);
    connection.phase = Connection::Phase::draining;
    connection.deadline = Clock::now() + drainTimeout;
}

// A writing connection is served on POLLOUT and closed on an error without writability. Otherwise
// reading runs, and an answer it produces is written at once rather than a round later.
void service (Connection& connection, short revents, const Services& services)
{
    if (connection.phase == Connection::Phase::writing)
    {
        if ((revents & (POLLERR | POLLHUP)) != 0 && (revents & POLLOUT) == 0)
            connection.phase = Connection::Phase::closed;
        else
            writeTo (connection);

        return;
    }

    readFrom (connection, services);

    if (connection.phase == Connection::Phase::writing)
        writeTo (connection);
}

// Deadlines are ignored in the writing and holding phases.
void checkDeadline (Connection& connection, Clock::time_point now, const Services& services)
{
    if (now < connection.deadline)
        return;

    if (connection.phase == Connection::Phase::reading)
        peerClosed (connection, services); // an idle or stalled client is treated like one that left
    else if (connection.phase == Connection::Phase::draining)
        connection.phase = Connection::Phase::closed;
}
} // namespace

HttpServer::HttpServer (UnitState& s, RequestLog& l, const EventSink& e)
    : state (s)
    , log (l)
    , events (e)
{
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start (in_addr a, int port, std::string& error)
{
    // Stopping first joins any earlier thread, so start() can be called again.
    stop();

    address = a;
    listener = Socket::openTcpListener (address, port, error);

    if (! listener.isOpen())
        return false;

    // The bound port is kept so that port 0 reports the real port and the refuse fault can reopen
    // the same one.
    boundPort = listener.localPort();

    // Under the refuse fault the port is bound to learn its number and then closed at once.
    if (state.fault() == Fault::refuseHttp)
        listener.close();

    stopping = false;

    {
        const std::lock_guard<std::mutex> guard (syncLock);
        // running is set before the thread starts, so a syncWithFault right after start() waits
        // for the first round.
        running = true;
    }

    thread = std::thread ([this]
                          { run(); });
    return true;
}

void HttpServer::stop()
{
    stopping = true;

    if (thread.joinable())
        thread.join();

    // The listener is closed only after the join, because the thread uses it until then.
    listener.close();
}

void HttpServer::syncWithFault()
{
    std::unique_lock<std::mutex> guard (syncLock);

    if (! running)
        return;

    // For example, if requestedRound is 3 this asks for round 4. The next loop pass copies 4
    // before applying the fault and then sets finishedRound to 4.
    const auto round = ++requestedRound;
    synced.wait_for (guard, std::chrono::seconds (2), [&]
                     { return finishedRound >= round || ! running; });
}

void HttpServer::applyListeningWish (bool& reportedBindFailure)
{
    const bool wantOpen = state.fault() != Fault::refuseHttp;

    if (! wantOpen && listener.isOpen())
    {
        listener.close();
        events.emit ("http port " + std::to_string (boundPort.load()) + " closed (refusing connections)");
    }
    else if (wantOpen && ! listener.isOpen())
    {
        std::string error;
        // A failed reopen is retried every round, but its error is reported only once until a bind
        // succeeds.
        listener = Socket::openTcpListener (address, boundPort.load(), error);

        if (listener.isOpen())
        {
            reportedBindFailure = false;
            events.emit ("http port " + std::to_string (boundPort.load()) + " open again");
        }
        else if (! reportedBindFailure)
        {
            reportedBindFailure = true;
            events.emit (error);
        }
    }
}

void HttpServer::run()
{
    const Services services { state, log, events };
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> descriptors;
    bool reportedBindFailure = false;

    while (! stopping)
    {
        // The round is read before applyListeningWish reads the fault, so finishedRound covers
        // only requests made before that read.
        uint64_t round = 0;

        {
            const std::lock_guard<std::mutex> guard (syncLock);
            round = requestedRound;
        }

        applyListeningWish (reportedBindFailure);

        {
            const std::lock_guard<std::mutex> guard (syncLock);
            finishedRound = round;
        }

        synced.notify_all();

        // acceptNow is fixed before poll, so the listener entry, when present, is always
        // descriptors.back().
        const bool acceptNow = listener.isOpen() && connections.size() < maxConnections;
        descriptors.clear();

        // Only writing waits for POLLOUT; the reading, draining and holding phases wait for
        // POLLIN, which also reports the client's close.
        for (const auto& connection : connections)
            descriptors.push_back ({ connection->socket.fd(),
                                     static_cast<short> (connection->phase == Connection::Phase::writing ? POLLOUT : POLLIN),
                                     0 });

        if (acceptNow)
            descriptors.push_back ({ listener.fd(), POLLIN, 0 });

        // A poll failure other than EINTR ends the loop and drops every connection.
        if (::poll (descriptors.data(), descriptors.size(), sliceMs) < 0 && errno != EINTR)
            break;

        const auto now = Clock::now();

        for (size_t i = 0; i < connections.size(); ++i)
        {
            auto& connection = *connections[i];

            // descriptors[i] matches connections[i], because no connection is added or removed
            // between building the list and this loop.
            if (descriptors[i].revents != 0)
                service (connection, descriptors[i].revents, services);

            // Deadlines are checked every round, even when a connection had no events.
            checkDeadline (connection, now, services);
        }

        connections.erase (std::remove_if (connections.begin(), connections.end(), [] (const auto& c)
                                           { return c->phase == Connection::Phase::closed; }),
                           connections.end());

        if (acceptNow && (descriptors.back().revents & POLLIN) != 0)
        {
            // Accepts until accept4 fails or the cap is reached; new connections are polled from
            // the next round.
            while (connections.size() < maxConnections)
            {
                sockaddr_in peer {};
                socklen_t length = sizeof (peer);
                const auto fd = ::accept4 (listener.fd(), reinterpret_cast<sockaddr*> (&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);

                if (fd < 0)
                    break;

                auto connection = std::make_unique<Connection>();
                connection->socket = Socket (fd);
                connection->peer = formatIPv4 (peer.sin_addr);
                connection->acceptedMs = RequestLog::nowMs();
                connection->deadline = Clock::now() + readTimeout;
                connections.push_back (std::move (connection));
            }
        }
    }

    connections.clear();

    {
        const std::lock_guard<std::mutex> guard (syncLock);
        // Clearing running and notifying releases any syncWithFault waiter once the thread ends.
        running = false;
    }

    synced.notify_all();
}
} // namespace ORV::sim::detail
