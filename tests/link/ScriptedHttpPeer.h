#pragma once

// A peer that misbehaves on purpose, for the HTTP client tests: a TCP server that answers each
// connection by a script (answer and close, answer and stay open, trickle, flood, accept and stay
// silent). Plain POSIX sockets and std::thread.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ORV::test
{
/** A TCP server on one IPv4 address that plays a script on every connection it accepts, each
    connection on its own thread. */
class ScriptedHttpPeer
{
public:
    enum class Mode
    {
        answerAndClose, // sends the answer, then closes
        answerAndStayOpen, // sends the answer, then keeps the connection open
        trickle, // sends the answer one byte per interval, over and over, never closes
        flood, // sends the answer over and over as fast as it can, never closes
        acceptSilently // reads the request, sends nothing, never closes
    };

    struct Script
    {
        Mode mode = Mode::answerAndClose;
        std::string answer;
        int trickleIntervalMs = 50;
    };

    /** [any] Listens on the address and port (0: a free port); see isListening. */
    ScriptedHttpPeer (const std::string& address, int port, Script script);

    /** [any] Closes every connection and joins the threads. */
    ~ScriptedHttpPeer();

    bool isListening() const { return listenFd >= 0; }
    int port() const { return boundPort; }

    void setScript (Script script);
    int connectionCount() const { return connections.load(); }

    /** [any] The request heads read so far (as far as they arrived), oldest first. */
    std::vector<std::string> requests() const;

    /** [any] Waits until at least the given number of connections was accepted. */
    bool waitForConnections (int count, int timeoutMs) const;

private:
    void acceptLoop();
    void serve (int fd);
    Script currentScript() const;

    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> connections { 0 };
    mutable std::mutex lock;
    Script script;
    std::vector<std::string> heads;
    std::vector<std::thread> workers;
    std::thread acceptor;
};

} // namespace ORV::test
