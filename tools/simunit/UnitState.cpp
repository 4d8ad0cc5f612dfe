/*
 * Keeps the simulated unit's changing state behind one mutex: control values, override flags, gain
 * reduction, current fault, planned per-target request failures, stream port and stream target.
 * Each reader copies its field out under the lock, and snapshot copies every stream field in one
 * locked step. A fault changes the identity the unit presents, derived from the fixed
 * configuration on each call rather than stored. The stream target falls back from an explicitly
 * set address to the last "/info" peer.
 */
#include "tools/simunit/UnitState.h"

#include <cmath>

namespace ORV::sim::detail
{
const char* faultName (Fault fault)
{
    switch (fault)
    {
        case Fault::none:
            return "none";
        case Fault::silent:
            return "silent";
        case Fault::wrongSerial:
            return "wrongSerial";
        case Fault::otherDeviceType:
            return "otherDeviceType";
        case Fault::refuseHttp:
            return "refuseHttp";
        case Fault::hangHttp:
            return "hangHttp";
        case Fault::resetHttp:
            return "resetHttp";
        case Fault::shortPages:
            return "shortPages";
        case Fault::errorPages:
            return "errorPages";
        case Fault::stopStream:
            return "stopStream";
        case Fault::malformedStream:
            return "malformedStream";
    }

    // Reached only for a value that matches no enumerator, such as one made by a cast.
    return "unknown";
}

UnitState::UnitState (UnitConfig c)
    : configuration (std::move (c))
{
    // Knobs and the brightness start at mid travel, switches off.
    values.fill (128.0);

    // The fill must come first, or it would overwrite these four zeros; every other index,
    // brightness included, keeps 128.
    for (auto switchIndex : { 0, 10, 11, 12 })
        values[static_cast<size_t> (switchIndex)] = 0.0;
}

std::array<double, numControls> UnitState::controls() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return values;
}

std::array<bool, numControls> UnitState::overrides() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return overrideFlags;
}

int UnitState::compression() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return comp;
}

void UnitState::applyRemoteChanges (const std::vector<std::pair<int, double>>& changes)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Bad pairs are dropped one by one, so one unusable pair does not stop the rest; overrideFlags
    // stay untouched.
    for (const auto& [index, value] : changes)
        if (index >= 0 && index < numControls && std::isfinite (value))
            values[static_cast<size_t> (index)] = value;
}

void UnitState::turnKnob (int index, double value, bool hardwareOverride)
{
    // Rejected before taking the lock, since the check needs no shared state.
    if (index < 0 || index >= numControls || ! std::isfinite (value))
        return;

    const std::lock_guard<std::mutex> guard (lock);
    values[static_cast<size_t> (index)] = value;
    // The flag is written on every accepted turn, so a later turn with hardwareOverride false
    // clears an earlier override.
    overrideFlags[static_cast<size_t> (index)] = hardwareOverride;
}

void UnitState::setCompression (int gainReduction)
{
    const std::lock_guard<std::mutex> guard (lock);
    comp = gainReduction;
}

Fault UnitState::fault() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return currentFault;
}

void UnitState::setFault (Fault f)
{
    const std::lock_guard<std::mutex> guard (lock);
    currentFault = f;
}

void UnitState::failNextRequests (const std::string& target, int count)
{
    const std::lock_guard<std::mutex> guard (lock);

    // A zero or negative count cancels the plan; a stored 0 would still give one failure, because
    // takePlannedFailure finds the entry and returns true before removing it.
    if (count > 0)
        plannedFailures[target] = count;
    else
        plannedFailures.erase (target);
}

bool UnitState::takePlannedFailure (const std::string& target)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto planned = plannedFailures.find (target);

    if (planned == plannedFailures.end())
        return false;

    // Example: failNextRequests("/info", 2) lets two calls return true; the second brings the
    // count to 0 and erases the entry, so a third returns false.
    if (--planned->second <= 0)
        plannedFailures.erase (planned);

    return true;
}

// fault() releases the lock before serialFor runs, which reads only the const configuration.
std::string UnitState::presentedSerial() const { return serialFor (fault()); }

std::string UnitState::presentedDeviceType() const { return deviceTypeFor (fault()); }

std::string UnitState::serialFor (Fault f) const
{
    // Only wrongSerial changes the serial; the alternate is recomputed on each call.
    return f == Fault::wrongSerial ? alternateSerial (configuration.serial) : configuration.serial;
}

std::string UnitState::deviceTypeFor (Fault f) const
{
    return f == Fault::otherDeviceType ? alternateDeviceType (configuration.deviceType) : configuration.deviceType;
}

int UnitState::streamPort() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return port;
}

void UnitState::setStreamPort (int p)
{
    const std::lock_guard<std::mutex> guard (lock);
    port = p;
}

void UnitState::setStreamTarget (const std::string& address)
{
    const std::lock_guard<std::mutex> guard (lock);
    explicitTarget = address;
}

void UnitState::noteInfoRequest (const std::string& peer)
{
    const std::lock_guard<std::mutex> guard (lock);
    infoPeer = peer;
}

std::string UnitState::streamTarget() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return targetLocked();
}

// The caller must already hold lock; locking here again would lock the non-recursive mutex twice.
std::string UnitState::targetLocked() const
{
    return explicitTarget.empty() ? infoPeer : explicitTarget;
}

StreamSnapshot UnitState::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // All six fields are copied under one lock, so values, fault, port and target describe the
    // same moment.
    return { values, overrideFlags, comp, currentFault, port, targetLocked() };
}
} // namespace ORV::sim::detail
