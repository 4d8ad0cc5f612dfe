#pragma once

// Picking a UDP port for a stream that is bound later, by this process or another.

#include <utility>

namespace ORV::sim
{
/** [any] The range of ports the system picks from for automatic binds (to port 0, or a send from
    an unbound socket): this network namespace's ip_local_port_range. */
std::pair<int, int> automaticPortRange();

/** [any] A UDP port that no socket holds right now and that no automatic bind can take later: it
    lies outside automaticPortRange(). A port found free and left unbound until someone binds it
    on purpose could otherwise be taken in between by any socket bound to port 0 (the unit's own
    sender among them). Successive calls give different ports; 0 when none is found. */
int freeUdpPort();
} // namespace ORV::sim
