#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ORV
{
/** Listening to the units' announcements: UDP datagrams to port 50004, of which only the sender's
    address counts (the payload is never looked at).

    The port is bound with address and port reuse, so several instances of one process can listen
    at once. What a sender on the network controls is bounded: at most maxSenders distinct senders
    are kept (later ones are ignored), each costs one entry however often it announces, at most
    maxDatagramBytes are read of a datagram, and a flood of datagrams cannot hold the listening
    past its deadline. The deadline is taken from the steady clock, so it neither wraps nor moves
    with the wall clock, and every wait is a short poll slice that ends as soon as the caller's
    stop check says so. */
class AnnouncementListener
{
public:
    static constexpr int announcementPort = 50004;

    /** Bytes read of one datagram. */
    static constexpr int maxDatagramBytes = 1500;

    /** Most distinct senders one listening keeps. */
    static constexpr int maxSenders = 32;

    /** [worker] Listens on port 50004 for the given time (a negative time counts as 0) or until
        shouldStop returns true (checked before every wait slice of at most a few tens of
        milliseconds), and returns the addresses that sent a datagram of at least one byte, as
        dotted IPv4 texts in the order they were first heard. Returns at once with nothing when
        no socket can be made or the port cannot be bound. Senders 0.0.0.0 and 255.255.255.255
        name no unit and are ignored. */
    static juce::StringArray listen (int milliseconds, const std::function<bool()>& shouldStop);
};
} // namespace ORV
