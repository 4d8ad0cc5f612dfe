/*
 * Takes a test network address off its interface with the ip tool for the object's lifetime. The
 * constructor checks the address, finds its interface through getifaddrs, records the interface
 * name, prefix length and broadcast, and deletes the address. The destructor re-adds it from those
 * records.
 */
#include "tests/support/AddressOutage.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace ORV::test
{
namespace
{
juce::String textOf (const sockaddr* address)
{
    // A null or non-IPv4 address gives empty text, so IPv6 entries never match.
    if (address == nullptr || address->sa_family != AF_INET)
        return {};

    char text[INET_ADDRSTRLEN] {};
    inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (address)->sin_addr, text, sizeof (text));
    return juce::String (static_cast<const char*> (text));
}

int prefixLengthOf (const sockaddr* netmask)
{
    if (netmask == nullptr || netmask->sa_family != AF_INET)
        return 32;

    const auto bits = ntohl (reinterpret_cast<const sockaddr_in*> (netmask)->sin_addr.s_addr);
    int length = 0;

    for (auto mask = bits; (mask & 0x80000000u) != 0; mask <<= 1)
        ++length;

    return length;
}

/** Runs the system's "ip" tool; returns its complaint, or nothing when it succeeded. */
juce::String runIp (const juce::StringArray& arguments)
{
    juce::StringArray command ("ip");
    command.addArray (arguments);

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "cannot run " + command.joinIntoString (" ");

    // Output is read before waiting, so the complaint below can quote what ip wrote to stdout or
    // stderr.
    const auto output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (10000))
    {
        process.kill();
        return command.joinIntoString (" ") + " did not end";
    }

    if (process.getExitCode() != 0)
        return command.joinIntoString (" ") + ": " + output.trim();

    return {};
}
} // namespace

AddressOutage::AddressOutage (const juce::String& addressToTakeOff)
    : address (addressToTakeOff)
{
    in_addr parsed {};

    // Compares the top 16 bits with the test network's prefix, so a bad parse or any other address
    // is refused before anything changes.
    if (inet_pton (AF_INET, address.toRawUTF8(), &parsed) != 1 || (ntohl (parsed.s_addr) & 0xffff0000u) != 0x0a4d0000u)
    {
        error = address + " is not an address of the test network";
        return;
    }

    ifaddrs* list = nullptr;

    if (getifaddrs (&list) != 0)
    {
        error = "cannot list the interfaces";
        return;
    }

    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (textOf (entry->ifa_addr) != address)
            continue;

        interfaceName = entry->ifa_name;
        prefixLength = juce::String (prefixLengthOf (entry->ifa_netmask));
        broadcast = textOf (entry->ifa_broadaddr);
        break;
    }

    freeifaddrs (list);

    if (interfaceName.isEmpty())
    {
        error = address + " is on no interface";
        return;
    }

    error = runIp ({ "addr", "del", address + "/" + prefixLength, "dev", interfaceName });
    // Only a successful deletion marks the outage active, so a failed one is never undone in the
    // destructor.
    active = error.isEmpty();
}

AddressOutage::~AddressOutage()
{
    if (! active)
        return;

    juce::StringArray arguments { "addr", "add", address + "/" + prefixLength };

    // The broadcast is passed only if the interface had one, so the address is restored as it was.
    if (broadcast.isNotEmpty())
        arguments.addArray (juce::StringArray { "broadcast", broadcast });

    arguments.addArray (juce::StringArray { "dev", interfaceName });
    const auto complaint = runIp (arguments);
    jassert (complaint.isEmpty());
    juce::ignoreUnused (complaint);
}
} // namespace ORV::test
