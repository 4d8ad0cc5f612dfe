/*
 * Plays the plug-in's client side against the simulated unit over plain POSIX sockets. connectTo
 * opens non-blocking connections with a bounded wait. exchange pushes bytes through sendAll and
 * collects the reply with readAnswer, which closes the socket, so a descriptor from openConnection
 * belongs to the caller until it is handed to readAnswer. The other functions are pure string
 * readers that repeat the plug-in's parsing of pages, datagrams and discovery replies, including
 * its fixed offsets and size limits.
 */
#include "tests/tools/PluginSide.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ORV::test::unit
{
namespace
{
/** A connected TCP socket to address:port, or -1; waits at most timeoutMs for the connection. */
int connectTo (const std::string& address, int port, int timeoutMs)
{
    // The socket is non-blocking so connect returns at once and the wait can be bounded by poll
    // instead of the kernel's own connect timeout.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return -1;

    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons (static_cast<uint16_t> (port));
    ::inet_pton (AF_INET, address.c_str(), &remote.sin_addr);

    // On loopback, connect can succeed immediately, which skips the wait entirely.
    if (::connect (fd, reinterpret_cast<const sockaddr*> (&remote), sizeof (remote)) != 0)
    {
        pollfd entry { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t length = sizeof (error);

        // Any errno other than EINPROGRESS, a poll timeout (poll returns 0), or a pending SO_ERROR
        // such as a refusal counts as failure. Writability alone does not prove the connection
        // succeeded, which is why SO_ERROR is checked.
        if (errno != EINPROGRESS || ::poll (&entry, 1, timeoutMs) != 1
            || ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        {
            ::close (fd);
            return -1;
        }
    }

    return fd;
}

bool isAlphanumeric (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string upToZeroByte (const std::string& text)
{
    // find gives npos when there is no zero byte, and substr then keeps the whole text.
    return text.substr (0, text.find ('\0'));
}
} // namespace

int openConnection (const std::string& address, int port)
{
    return connectTo (address, port, 2000);
}

bool sendAll (int connection, const std::string& bytes)
{
    // send may write fewer bytes than asked, so the loop resumes at the offset, waiting up to 2 s
    // for room each round.
    for (size_t sent = 0; sent < bytes.size();)
    {
        pollfd entry { connection, POLLOUT, 0 };

        if (::poll (&entry, 1, 2000) != 1)
            return false;

        // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE
        // in the test process.
        const auto written = ::send (connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (written <= 0)
            return false;

        sent += static_cast<size_t> (written);
    }

    return true;
}

HttpExchange readAnswer (int connection, int quietMs)
{
    HttpExchange result;
    result.connected = true;
    char buffer[4096];

    while (true)
    {
        pollfd entry { connection, POLLIN, 0 };

        // quietMs is an idle limit that restarts after every read, not a bound on the whole
        // answer.
        if (::poll (&entry, 1, quietMs) != 1)
            break;

        const auto received = ::recv (connection, buffer, sizeof (buffer), 0);

        if (received <= 0)
        {
            // An orderly close (0) or a reset counts as closed by the unit. Other errors leave the
            // flag false, as a timeout does.
            result.closedByUnit = received == 0 || errno == ECONNRESET;
            break;
        }

        result.text.append (buffer, static_cast<size_t> (received));
    }

    ::close (connection);
    return result;
}

HttpExchange exchange (const std::string& address, int port, const std::string& bytes, int quietMs)
{
    const int connection = openConnection (address, port);

    if (connection < 0)
        return {};

    // The reply is read even when sending stopped early, so whatever a unit answers before closing
    // is still recorded.
    sendAll (connection, bytes);
    return readAnswer (connection, quietMs);
}

HttpExchange httpGet (const std::string& address, int port, const std::string& path, int quietMs)
{
    return exchange (address, port, "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n", quietMs);
}

bool tcpProbe (const std::string& address, int port, int timeoutMs)
{
    const int fd = connectTo (address, port, timeoutMs);

    if (fd < 0)
        return false;

    ::close (fd);
    return true;
}

std::string bodyOf (const std::string& answer)
{
    const auto end = answer.find ("\r\n\r\n");
    // The + 4 skips the "\r\n\r\n" separator.
    return end == std::string::npos ? std::string() : answer.substr (end + 4);
}

int statusOf (const std::string& answer)
{
    // Twelve characters are "HTTP/1.1 " plus three digits, so "HTTP/1.1 404 Not Found" gives 404.
    // atoi turns non-digits into 0.
    if (answer.rfind ("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
        return 0;

    return std::atoi (answer.substr (9, 3).c_str());
}

std::string serialFromDinfo (const std::string& answer)
{
    const auto error404 = answer.find ("Error 404");

    // An answer beginning with "Error 404" is not treated as an error page; only a later
    // occurrence or a length under 200 bytes is.
    if ((error404 != std::string::npos && error404 > 0) || answer.size() < 200)
        return "Error";

    const auto key = answer.find ("SNR: \"");

    if (key == std::string::npos)
        return "Error";

    const auto close = answer.find ('"', key + 6);

    if (close == std::string::npos)
        return "Error";

    // key + 6 skips `SNR: "`, so `SNR: "VLM0000001"` gives VLM0000001.
    return answer.substr (key + 6, close - key - 6);
}

int checkRightDevice (const std::string& answer, const std::string& savedSerial, const std::string& deviceName)
{
    const auto error404 = answer.find ("404");

    if ((error404 != std::string::npos && error404 > 0) || answer.size() < 200)
        return -1;

    const auto contains = [&answer] (const std::string& part)
    { return answer.find (part) != std::string::npos; };

    // With a saved serial, a missing device name gives -1, and otherwise the serial's presence
    // decides between 1 and 2. All matches are plain substring searches.
    if (! savedSerial.empty())
    {
        if (! deviceName.empty() && ! contains (deviceName))
            return -1;

        return contains (savedSerial) ? 1 : 2;
    }

    return deviceName.empty() || contains (deviceName) ? 1 : -1;
}

std::optional<long> portFromInfo (const std::string& answer)
{
    if (answer.find ("HTTP/1.1 500") != std::string::npos)
        return std::nullopt;

    const auto key = answer.find ("port");

    // For text such as `"port": 50010`, the five characters at key + 7 are 50010. A field that is
    // present but not a number still yields 0 from strtol, not nothing.
    if (key == std::string::npos || key == 0 || key + 7 >= answer.size())
        return std::nullopt;

    const auto field = answer.substr (key + 7, 5);
    return std::strtol (field.c_str(), nullptr, 10);
}

std::optional<SplitDatagram> splitDatagram (const std::string& datagram)
{
    const auto text = upToZeroByte (datagram);
    const auto cut = text.find ("]],");

    if (cut == std::string::npos)
        return std::nullopt;

    SplitDatagram result;
    // The knobs part runs through "]]" and gets a closing brace. The comp part skips "]]," and one
    // further character, then gets an opening brace.
    result.knobs = text.substr (0, cut + 2) + "}";
    result.comp = "{" + (cut + 4 < text.size() ? text.substr (cut + 4) : std::string());
    return result;
}

std::string serialFromReply (const std::string& reply)
{
    const auto text = upToZeroByte (reply);
    const auto colon = text.find (':');
    // Starts two characters past the first colon, or at index 2 when there is none, and takes at
    // most ten characters; it is empty when the start is past the end.
    const auto start = colon == std::string::npos ? size_t { 2 } : colon + 3;

    return start < text.size() ? text.substr (start, 10) : std::string();
}

bool containsWholeWord (const std::string& text, const std::string& word)
{
    if (word.empty())
        return false;

    // The search resumes at at + 1, so later matches are still tried; for "KOMP" in "KOMPX KOMP",
    // the hit at 0 is rejected because of the X, and the hit at 6 is accepted.
    for (auto at = text.find (word); at != std::string::npos; at = text.find (word, at + 1))
    {
        const bool before = at > 0 && isAlphanumeric (text[at - 1]);
        const auto after = at + word.size();

        if (! before && ! (after < text.size() && isAlphanumeric (text[after])))
            return true;
    }

    return false;
}
} // namespace ORV::test::unit
