#pragma once

// A unit (or another device) on the discovery port, for the discovery tests: answers probes with
// given texts or floods replies. Plain POSIX sockets and std::thread.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ORV::test
{
/** A responder on UDP port 4029 that plays a unit (or another device) on one address: every
    probe from its own /24 subnet is answered from its address with the given texts, or with a
    flood of replies carrying a new serial each. */
class ScriptedDiscoveryPeer
{
public:
    struct Script
    {
        std::vector<std::string> replies; // sent in order for every probe
        int floodMs = 0; // > 0: after a probe, flood replies for this long
        std::string floodDeviceType = "VELMORC";
    };

    /** [any] Binds the discovery port on the wildcard address (to hear broadcasts) and on the own
        address (to send from it); see isReady. */
    ScriptedDiscoveryPeer (const std::string& ownAddress, Script script);
    ~ScriptedDiscoveryPeer();

    bool isReady() const { return wildcardFd >= 0 && ownFd >= 0; }
    int probesSeen() const { return probes.load(); }

    /** [any] A reply text as the unit sends it. */
    static std::string unitReply (const std::string& serial, const std::string& deviceType = "VELMORC");

private:
    void run();

    std::string ownAddress;
    unsigned ownAddressHostOrder = 0;
    Script script;
    int wildcardFd = -1;
    int ownFd = -1;
    std::atomic<bool> stopping { false };
    std::atomic<int> probes { 0 };
    std::thread thread;
};
} // namespace ORV::test
