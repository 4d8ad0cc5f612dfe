/*
 * Maps each processor parameter to a host id and a plain range, answers the host's info, value and
 * text queries, applies host value events, and turns changes made inside the plug-in into output
 * events. The constructor builds entries in processor order, plus a sorted id table that findEntry
 * searches. Changes made inside the plug-in pass from queueValue and queueGesture through the
 * lock-free queue to drainTo. drainTo builds at most three events per change in built and pushes
 * them, resuming there when the host's list is full. When the queue overflows, per-parameter flags
 * keep the latest value and any gesture end for a later drain.
 */
#include "targets/clap/ParameterBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace ORV::Clap
{
namespace
{
// Holds the bridge whose host-origin scope is open on this thread. ScopedHostOrigin restores the
// previous one, so nested scopes unwind correctly, and other threads still see nullptr.
thread_local const ParameterBridge* hostOriginBridge = nullptr;

/** Decimal id texts keep their number; anything else is hashed into the id space. */
clap_id hostIdFor (const juce::AudioProcessorParameter& parameter, int index)
{
    // A parameter that is not of the hosted kind has no id text, so its position in the list
    // becomes its id.
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter);

    if (hosted == nullptr)
        return static_cast<clap_id> (index);

    const auto text = hosted->getParameterID();

    // Allowing at most nine digits keeps the number below 1000000000, inside 32 bits and away from
    // CLAP_INVALID_ID. For example, "42" maps to 42 and "007" maps to 7, so two texts can share a
    // number.
    if (text.isNotEmpty() && text.length() <= 9 && text.containsOnly ("0123456789"))
        return static_cast<clap_id> (text.getLargeIntValue());

    // Clearing the top bit keeps hashed ids below 0x80000000, so a hash never equals
    // CLAP_INVALID_ID. A hash can still collide with another id, which the constructor's assertion
    // reports in debug builds.
    return static_cast<clap_id> (text.hashCode()) & 0x7fffffffu;
}

/** Exact comparison of stored parameter values (not of computed results). */
bool sameValue (float a, float b)
{
    // Differing in the last bit counts as a change, and NaN never compares equal, so a NaN is
    // always treated as new.
    return std::equal_to<float>() (a, b);
}

bool isValueEventFromHost (const clap_event_header_t& header)
{
    // The size check guarantees the host's buffer holds a whole value event before applyHostEvent
    // copies that many bytes from it.
    return header.space_id == CLAP_CORE_EVENT_SPACE_ID
           && header.type == CLAP_EVENT_PARAM_VALUE
           && header.size >= sizeof (clap_event_param_value_t);
}
} // namespace

//==============================================================================
ParameterBridge::ParameterBridge (juce::AudioProcessor& p)
    : processor (p)
{
    // Entries are pushed in processor order, so an entry's position in entries is the processor's
    // parameter index; setFromHost, queueValue and drainTo rely on this.
    const auto& parameters = processor.getParameters();
    const auto numParameters = parameters.size();

    entries.reserve (static_cast<size_t> (numParameters));

    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = parameters.getUnchecked (i);
        Entry entry;
        entry.id = hostIdFor (*parameter, i);
        entry.parameter = parameter;
        // ranged must be set before the toPlain call below, which uses it to convert the default.
        entry.ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (entry.ranged != nullptr)
        {
            const auto& range = entry.ranged->getNormalisableRange();
            entry.minValue = range.start;
            entry.maxValue = range.end;
        }

        // getDefaultValue is normalised, but the host is given the plain default; for example, 0.5
        // on a linear 0 .. 10 range becomes 5.
        entry.defaultValue = toPlain (entry, parameter->getDefaultValue());

        if (parameter->isAutomatable())
            entry.flags |= CLAP_PARAM_IS_AUTOMATABLE;

        if (parameter->isBoolean() || parameter->isDiscrete())
            entry.flags |= CLAP_PARAM_IS_STEPPED;

        if (parameter == processor.getBypassParameter())
            entry.flags |= CLAP_PARAM_IS_BYPASS;

        entries.push_back (entry);
        indexById.emplace_back (entry.id, i);
    }

    // Sorting orders the pairs by id first. With a duplicate id, findEntry would only ever reach
    // the lower index, hence the assertion.
    std::sort (indexById.begin(), indexById.end());
    jassert (std::adjacent_find (indexById.begin(), indexById.end(), [] (auto& a, auto& b)
                                 { return a.first == b.first; })
             == indexById.end());

    // These arrays are sized once here and never reallocated, so producers on any thread index
    // them directly.
    valueKnownToHost = std::make_unique<std::atomic<float>[]> (static_cast<size_t> (numParameters));
    latestValue = std::make_unique<std::atomic<float>[]> (static_cast<size_t> (numParameters));
    valueLost = std::make_unique<std::atomic<bool>[]> (static_cast<size_t> (numParameters));
    gestureEndLost = std::make_unique<std::atomic<bool>[]> (static_cast<size_t> (numParameters));

    for (int i = 0; i < numParameters; ++i)
    {
        // Seeding with the current values means a parameter that merely repeats its starting value
        // is not reported as a change.
        valueKnownToHost[static_cast<size_t> (i)].store (parameters.getUnchecked (i)->getValue());
        latestValue[static_cast<size_t> (i)].store (0.0f);
        valueLost[static_cast<size_t> (i)].store (false);
        gestureEndLost[static_cast<size_t> (i)].store (false);
    }

    gestureOpen.assign (static_cast<size_t> (numParameters), 0);
}

ParameterBridge::~ParameterBridge() = default;

//==============================================================================
const ParameterBridge::Entry* ParameterBridge::findEntry (clap_id id) const noexcept
{
    // Searching for (id, 0) lands on the first pair with that id, because indexes are never
    // negative. An empty table or a missing id gives nullptr.
    const auto it = std::lower_bound (indexById.begin(), indexById.end(), std::make_pair (id, 0));

    if (it == indexById.end() || it->first != id)
        return nullptr;

    return &entries[static_cast<size_t> (it->second)];
}

clap_id ParameterBridge::idOfIndex (int parameterIndex) const noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, static_cast<int> (entries.size())))
        return CLAP_INVALID_ID;

    return entries[static_cast<size_t> (parameterIndex)].id;
}

double ParameterBridge::toPlain (const Entry& entry, float normalised) const
{
    // A ranged parameter converts through its normalisable range, skew included. Any other
    // parameter is already plain in 0 .. 1.
    return entry.ranged != nullptr ? static_cast<double> (entry.ranged->convertFrom0to1 (normalised))
                                   : static_cast<double> (normalised);
}

float ParameterBridge::toNormalised (const Entry& entry, double plain) const
{
    // Out-of-range host values are clamped first; for example, 12 on a 0 .. 10 range becomes 10
    // and then normalises to 1.
    const auto clamped = static_cast<float> (juce::jlimit (entry.minValue, entry.maxValue, plain));

    if (entry.ranged == nullptr)
        return clamped;

    // A switch takes 0 or 1, a stepped range its nearest step, as the parameter itself would.
    return entry.ranged->convertTo0to1 (entry.ranged->getNormalisableRange().snapToLegalValue (clamped));
}

//==============================================================================
bool ParameterBridge::getInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= entries.size())
        return false;

    const auto& entry = entries[index];
    // Zeroing first leaves every field not set below, and the tail of the name buffer, at zero.
    std::memset (&info, 0, sizeof (info));
    info.id = entry.id;
    info.flags = entry.flags;
    info.cookie = nullptr;
    entry.parameter->getName (static_cast<int> (CLAP_NAME_SIZE) - 1).copyToUTF8 (info.name, CLAP_NAME_SIZE);
    info.module[0] = 0;
    info.min_value = entry.minValue;
    info.max_value = entry.maxValue;
    info.default_value = entry.defaultValue;
    return true;
}

bool ParameterBridge::getValue (clap_id id, double& value) const
{
    const auto* entry = findEntry (id);

    if (entry == nullptr)
        return false;

    value = toPlain (*entry, entry->parameter->getValue());
    return true;
}

bool ParameterBridge::valueToText (clap_id id, double value, char* buffer, uint32_t capacity) const
{
    const auto* entry = findEntry (id);

    // A capacity of 0 is refused because capacity - 1 below would wrap around. NaN and infinities
    // have no text.
    if (entry == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    // One byte is kept for the terminator, and the length is capped at 1024; for example, a
    // capacity of 64 allows 63 characters.
    const auto maxChars = static_cast<int> (juce::jmin<uint32_t> (capacity - 1, 1024));
    // The value passes through toNormalised, so the text shows the clamped and snapped value the
    // parameter would actually take.
    const auto text = entry->parameter->getText (toNormalised (*entry, value), maxChars);
    text.copyToUTF8 (buffer, capacity);
    return true;
}

bool ParameterBridge::textToValue (clap_id id, const char* text, double& value) const
{
    const auto* entry = findEntry (id);

    if (entry == nullptr || text == nullptr)
        return false;

    const auto normalised = entry->parameter->getValueForText (juce::String::fromUTF8 (text));
    // The result is clamped in plain units, so a text beyond the range reports the range's end.
    value = juce::jlimit (entry->minValue, entry->maxValue, toPlain (*entry, normalised));
    return true;
}

//==============================================================================
ParameterBridge::ScopedHostOrigin::ScopedHostOrigin (const ParameterBridge& bridge)
    : previous (hostOriginBridge)
{
    hostOriginBridge = &bridge;
}

ParameterBridge::ScopedHostOrigin::~ScopedHostOrigin()
{
    hostOriginBridge = previous;
}

bool ParameterBridge::isHostOriginOnThisThread() const noexcept
{
    return hostOriginBridge == this;
}

void ParameterBridge::noteValueKnownToHost (int parameterIndex, float normalisedValue) noexcept
{
    if (juce::isPositiveAndBelow (parameterIndex, static_cast<int> (entries.size())))
        valueKnownToHost[static_cast<size_t> (parameterIndex)].store (normalisedValue);
}

void ParameterBridge::noteAllValuesKnownToHost() noexcept
{
    for (size_t i = 0; i < entries.size(); ++i)
        valueKnownToHost[i].store (entries[i].parameter->getValue());
}

void ParameterBridge::applyHostEvent (const clap_event_header_t& header)
{
    if (! isValueEventFromHost (header))
        return;

    // Copied out rather than cast: the host's list need not keep the event aligned.
    clap_event_param_value_t event;
    // Copies exactly sizeof (event) bytes, which isValueEventFromHost has checked that the
    // header's size covers.
    std::memcpy (&event, &header, sizeof (event));
    setFromHost (event.param_id, event.value);
}

void ParameterBridge::setFromHost (clap_id id, double plainValue)
{
    const auto* entry = findEntry (id);

    if (entry == nullptr || ! std::isfinite (plainValue))
        return;

    const auto normalised = toNormalised (*entry, plainValue);
    // The pointer difference gives the parameter index because entries is contiguous and in
    // processor order.
    const auto index = static_cast<int> (entry - entries.data());
    // The value is recorded before the equality test, so it is noted as known to the host even
    // when nothing changes.
    noteValueKnownToHost (index, normalised);

    if (sameValue (entry->parameter->getValue(), normalised))
        return;

    // Inside this scope, the listener callback that setValueNotifyingHost triggers on this thread
    // sees the host as the origin, so the value is recorded rather than queued back.
    const ScopedHostOrigin hostOrigin (*this);
    entry->parameter->setValueNotifyingHost (normalised);
}

//==============================================================================
bool ParameterBridge::queueValue (int parameterIndex, float normalisedValue) noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, static_cast<int> (entries.size())))
        return false;

    const auto i = static_cast<size_t> (parameterIndex);

    // exchange records the new value and returns the old one in one step. For example, with 0.5
    // known, queueing 0.7 sends it, and a second 0.7 finds 0.7 and returns false.
    if (sameValue (valueKnownToHost[i].exchange (normalisedValue), normalisedValue))
        return false;

    // latestValue is stored before the push, so if the push fails, drainTo's recovery still has
    // the newest value.
    latestValue[i].store (normalisedValue);

    if (queue.push ({ ParameterChange::Kind::value, parameterIndex, normalisedValue }))
    {
        queuedCount.fetch_add (1);
        return true;
    }

    // A full queue does not lose the change, because the flags make drainTo send latestValue
    // later; that is why this path still returns true.
    valueLost[i].store (true);
    anyLost.store (true);
    return true;
}

bool ParameterBridge::queueGesture (int parameterIndex, bool isBegin) noexcept
{
    if (! juce::isPositiveAndBelow (parameterIndex, static_cast<int> (entries.size())))
        return false;

    const auto kind = isBegin ? ParameterChange::Kind::gestureBegin : ParameterChange::Kind::gestureEnd;

    if (queue.push ({ kind, parameterIndex, 0.0f }))
    {
        queuedCount.fetch_add (1);
        return true;
    }

    // A dropped begin only costs the grouping; a dropped end must still close the gesture.
    if (! isBegin)
    {
        gestureEndLost[static_cast<size_t> (parameterIndex)].store (true);
        anyLost.store (true);
    }

    // The result is true for a recorded gesture end even though it was not pushed; it is false
    // only for a dropped begin.
    return ! isBegin;
}

bool ParameterBridge::hasPendingChanges() const noexcept
{
    return queuedCount.load() > 0 || anyLost.load();
}

//==============================================================================
void ParameterBridge::appendValueEvent (int index, float normalised, uint32_t time)
{
    const auto& entry = entries[static_cast<size_t> (index)];
    auto& out = built[static_cast<size_t> (builtCount++)];
    out.isValue = true;
    out.value = {};
    out.value.header = { static_cast<uint32_t> (sizeof (clap_event_param_value_t)), time, CLAP_CORE_EVENT_SPACE_ID, static_cast<uint16_t> (CLAP_EVENT_PARAM_VALUE), 0 };
    out.value.param_id = entry.id;
    out.value.cookie = nullptr;
    // A value of -1 in the note, port, channel and key fields applies the value to the whole
    // parameter, not to one note.
    out.value.note_id = -1;
    out.value.port_index = -1;
    out.value.channel = -1;
    out.value.key = -1;
    out.value.value = toPlain (entry, normalised);
}

void ParameterBridge::appendGestureEvent (int index, bool isBegin, uint32_t time)
{
    auto& out = built[static_cast<size_t> (builtCount++)];
    out.isValue = false;
    out.gesture = {};
    out.gesture.header = { static_cast<uint32_t> (sizeof (clap_event_param_gesture_t)), time, CLAP_CORE_EVENT_SPACE_ID, static_cast<uint16_t> (isBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END), 0 };
    out.gesture.param_id = entries[static_cast<size_t> (index)].id;
    // Gesture state changes when an event is built, not when it is pushed. Refused events stay in
    // built and go first next time, so the state still matches what the host receives.
    gestureOpen[static_cast<size_t> (index)] = isBegin ? 1 : 0;
}

void ParameterBridge::buildEventsFor (const ParameterChange& change, uint32_t time)
{
    builtCount = builtSent = 0;
    const auto index = change.parameterIndex;
    const bool open = gestureOpen[static_cast<size_t> (index)] != 0;

    switch (change.kind)
    {
        case ParameterChange::Kind::value:
            // A value inside an open gesture goes out alone. Otherwise it is wrapped; for example,
            // with no gesture open, index 3 yields begin, value and end at one time.
            if (open)
            {
                appendValueEvent (index, change.normalisedValue, time);
            }
            else
            {
                appendGestureEvent (index, true, time);
                appendValueEvent (index, change.normalisedValue, time);
                appendGestureEvent (index, false, time);
            }
            break;

        case ParameterChange::Kind::gestureBegin:
            // A second begin while a gesture is open is dropped, as is an end with none open, so
            // the begins and ends sent always pair up.
            if (! open)
                appendGestureEvent (index, true, time);
            break;

        case ParameterChange::Kind::gestureEnd:
            if (open)
                appendGestureEvent (index, false, time);
            break;
    }
}

bool ParameterBridge::pushBuiltEvents (const clap_output_events_t& out)
{
    while (builtSent < builtCount)
    {
        const auto& event = built[static_cast<size_t> (builtSent)];
        const auto* header = event.isValue ? &event.value.header : &event.gesture.header;

        // A list without try_push is treated as full; the events wait in built.
        if (out.try_push == nullptr || ! out.try_push (&out, header))
            return false;

        ++builtSent;
    }

    builtCount = builtSent = 0;
    return true;
}

void ParameterBridge::drainTo (const clap_output_events_t& out, uint32_t time)
{
    // Events left over from an earlier call go first, to keep the order. If they still do not fit,
    // nothing new is popped.
    if (! pushBuiltEvents (out))
        return;

    ParameterChange change;

    while (queue.pop (change))
    {
        // The popped change lives on in built, so a failed push below loses nothing.
        queuedCount.fetch_sub (1);
        buildEventsFor (change, time);

        if (! pushBuiltEvents (out))
            return;
    }

    // The flag is cleared before the scan, so a producer that drops a change during the scan sets
    // it again for the next drain.
    if (! anyLost.exchange (false))
        return;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Only the latest value of a parameter is recovered; any earlier dropped values of it are
        // skipped.
        if (valueLost[i].exchange (false))
        {
            buildEventsFor ({ ParameterChange::Kind::value, static_cast<int> (i), latestValue[i].load() }, time);

            if (! pushBuiltEvents (out))
            {
                // Later parameters may still carry lost flags, so the summary flag is raised
                // again.
                anyLost.store (true);
                return;
            }
        }

        if (gestureEndLost[i].exchange (false))
        {
            // This comes after the parameter's recovered value, so that value lands before the
            // gesture closes.
            buildEventsFor ({ ParameterChange::Kind::gestureEnd, static_cast<int> (i), 0.0f }, time);

            if (! pushBuiltEvents (out))
            {
                anyLost.store (true);
                return;
            }
        }
    }
}
} // namespace ORV::Clap
