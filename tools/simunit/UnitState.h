#pragma once

#include "tools/simunit/SimulatedUnit.h"
#include "tools/simunit/UnitProtocol.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ORV::sim::detail
{
/** [any] The enumerator's name ("none", "silent", ...), for event lines. */
const char* faultName (Fault fault);

/** What the unit's streams and pages report at one moment. */
struct StreamSnapshot
{
    std::array<double, numControls> values {};
    std::array<bool, numControls> overrides {};
    int comp = 0;
    Fault fault = Fault::none;
    int port = 0;
    std::string target; // empty while nobody asked for "/info" and no target was set
};

/** The unit's controls, gain reduction, fault and stream settings.

    Threading: any thread; one mutex guards every field. The configuration is fixed at
    construction. */
class UnitState
{
public:
    explicit UnitState (UnitConfig config);

    /** [any] The configuration the unit was made with. */
    const UnitConfig& config() const noexcept { return configuration; }

    /** [any] The control values, override flags and gain reduction. */
    std::array<double, numControls> controls() const;
    std::array<bool, numControls> overrides() const;
    int compression() const;

    /** [any] Applies control changes received over HTTP; the override flags stay. */
    void applyRemoteChanges (const std::vector<std::pair<int, double>>& changes);
    /** [any] A control moved on the unit itself; indices outside 0..13 and non-finite values are
        ignored. */
    void turnKnob (int index, double value, bool hardwareOverride);
    /** [any] Sets the gain reduction the stream reports. */
    void setCompression (int gainReduction);

    /** [any] The fault shown now, and a new one (Fault::none ends it). */
    Fault fault() const;
    void setFault (Fault fault);

    /** [any] Plans the next count requests for the target to fail, and takes one planned
        failure for the target when there is one left (returns whether it did). */
    void failNextRequests (const std::string& target, int count);
    bool takePlannedFailure (const std::string& target);

    /** [any] The serial and device-type word the unit shows now (faults may change them). */
    std::string presentedSerial() const;
    std::string presentedDeviceType() const;

    /** [any] The serial and device-type word the unit shows while the given fault holds; for code
        that decided on one fault reading and must answer with it. */
    std::string serialFor (Fault fault) const;
    std::string deviceTypeFor (Fault fault) const;

    /** [any] The UDP port the stream goes to and "/info" announces. */
    int streamPort() const;
    void setStreamPort (int port);
    /** [any] Sets the stream target; an empty address goes back to following "/info". */
    void setStreamTarget (const std::string& address);
    /** [any] Notes the peer of an "/info" request (the default stream target). */
    void noteInfoRequest (const std::string& peer);
    /** [any] Where the stream goes: the set target, else the last "/info" asker, else empty. */
    std::string streamTarget() const;

    /** [any] Everything the stream sender needs, read at once. */
    StreamSnapshot snapshot() const;

private:
    const UnitConfig configuration;
    mutable std::mutex lock;
    std::array<double, numControls> values {};
    std::array<bool, numControls> overrideFlags {};
    int comp = 0;
    Fault currentFault = Fault::none;
    std::map<std::string, int> plannedFailures;
    int port = 0;
    std::string explicitTarget;
    std::string infoPeer;

    std::string targetLocked() const;

    UnitState (const UnitState&) = delete;
    UnitState& operator= (const UnitState&) = delete;
};
} // namespace ORV::sim::detail
