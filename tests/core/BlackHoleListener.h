#pragma once

#include <string>

namespace ORV::test
{
/** A TCP port on a loopback address where connection attempts hang: the listener's accept queue
    (backlog 0) is filled by one connection of its own and nothing is ever accepted, so the kernel
    drops every further connection request. Stands in for a unit that does not answer. */
class BlackHoleListener
{
public:
    /** [any] Opens the listener on the address and a free port; check isOpen(). */
    explicit BlackHoleListener (const std::string& address);
    ~BlackHoleListener();

    bool isOpen() const noexcept { return port != 0; }
    int getPort() const noexcept { return port; }
    const std::string& getAddress() const noexcept { return address; }

private:
    std::string address;
    int listener = -1;
    int filler = -1;
    int port = 0;

    BlackHoleListener (const BlackHoleListener&) = delete;
    BlackHoleListener& operator= (const BlackHoleListener&) = delete;
};
} // namespace ORV::test
