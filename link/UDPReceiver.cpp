/*
 * Follows the unit's port and address in the state tree and registers this receiver with the
 * shared hub for that port. The hub's worker thread then calls hubPacketReceived for each datagram
 * and hubTick between waits. Accepted datagrams refresh the heartbeat and are cut into knobs and
 * comp texts. The texts are parked in a single pending slot and moved into the tree by one posted
 * closure, and connection changes are posted the same way. Every posted closure goes through the
 * weak self reference, so it finds no receiver once the destructor has cleared it.
 */
#include "link/UDPReceiver.h"

#include "core/Identifiers.h"
#include "link/Ipv4Address.h"

#include <string_view>

namespace ORV
{
namespace
{
const char* const reasonReceiving = "Receiving data";
const char* const reasonTimeout = "Heartbeat timeout";
const char* const reasonStopped = "Receiver stopped";

juce::uint32 frameworkMilliseconds()
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

UDPReceiver::UDPReceiver (juce::AudioProcessorValueTreeState& apvts)
    : UDPReceiver (apvts, frameworkMilliseconds)
{
}

// An empty clock falls back to the framework's millisecond counter, so clock() can always be
// called from both threads.
UDPReceiver::UDPReceiver (juce::AudioProcessorValueTreeState& apvts, Clock clockToUse)
    : valueTreeState (apvts)
    , clock (clockToUse != nullptr ? std::move (clockToUse) : Clock (frameworkMilliseconds))
{
    // Made here, on the message thread, so that the worker only ever copies the reference.
    selfReference = this;

    bindValues();
    valueTreeState.state.setProperty (IDs::MANUAL_OVERRIDE, false, nullptr);
    valueTreeState.state.addListener (this);
}

UDPReceiver::~UDPReceiver()
{
    // Set first, so that worker callbacks already under way return early and setConnectionStatus
    // posts nothing while the registration is taken down.
    stopping = true;

    {
        const std::lock_guard<std::mutex> guard (registrationLock);

        // After this returns the hub calls nothing of this receiver any more.
        if (currentPort != 0)
            hub->removeListener (currentPort, this);

        currentPort = 0;
    }

    valueTreeState.state.removeListener (this);
    // Clearing the master makes selfReference.get() return null, which every posted closure checks
    // before it touches the receiver.
    masterReference.clear();
}

void UDPReceiver::bindValues()
{
    auto& state = valueTreeState.state;
    devicePort.referTo (state.getPropertyAsValue (IDs::DEVICE_PORT, nullptr));
    deviceIP.referTo (state.getPropertyAsValue (IDs::DEVICE_IP, nullptr));
    knobsJson.referTo (state.getPropertyAsValue (IDs::UDP_JSON_DATA_KNOBS, nullptr));
    compJson.referTo (state.getPropertyAsValue (IDs::UDP_JSON_DATA_COMP, nullptr));
}

//==============================================================================
void UDPReceiver::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // A change of these ids on any node triggers a re-evaluation, but evaluatePort always reads
    // them from the root.
    if (stopping || (property != IDs::DEVICE_PORT && property != IDs::DEVICE_IP))
        return;

    evaluatePort();
}

void UDPReceiver::valueTreeRedirected (juce::ValueTree& tree)
{
    bindValues();

    // Only the address copy is refreshed here; the registration stays on the old port even if the
    // new tree holds another one, until DEVICE_PORT or DEVICE_IP changes next.
    const auto address = Ipv4Address::canonicalUnitAddress (tree[IDs::DEVICE_IP].toString());
    const std::lock_guard<std::mutex> guard (addressLock);
    unitAddress = address;
}

void UDPReceiver::evaluatePort()
{
    const std::lock_guard<std::mutex> guard (registrationLock);

    const auto& root = valueTreeState.state;
    const int port = root[IDs::DEVICE_PORT];
    const auto address = Ipv4Address::canonicalUnitAddress (root[IDs::DEVICE_IP].toString());

    {
        const std::lock_guard<std::mutex> addressGuard (addressLock);
        // Stored before the port test, so an empty address at once makes hubPacketReceived reject
        // every datagram.
        unitAddress = address;
    }

    // Example: port 9000 with a non-empty address and no registration joins 9000; port 0 or an
    // empty address leaves any current port and posts the stopped status.
    if (port > 0 && address.isNotEmpty())
    {
        // A new address on the same port keeps the registration; the sender test uses the new
        // address from now on.
        if (port == currentPort)
            return;

        if (currentPort != 0)
        {
            hub->removeListener (currentPort, this);
            currentPort = 0;
        }

        // The connected flag stays: a stream that moves to another port gets the full timeout
        // there before it counts as lost.
        lastPacketMs = clock();
        // The heartbeat was reset just above, before registering, so the first tick of the new
        // port measures silence from now.
        hub->addListener (port, this);
        currentPort = port;
        return;
    }

    if (currentPort != 0)
    {
        hub->removeListener (currentPort, this);
        currentPort = 0;
        setConnectionStatus (false, reasonStopped);
    }
}

//==============================================================================
void UDPReceiver::hubPacketReceived (const juce::String& senderIP, const juce::String& text)
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    if (stopping)
        return;

    {
        const std::lock_guard<std::mutex> guard (addressLock);

        // The copy is read under addressLock because evaluatePort may replace it on the message
        // thread at any moment.
        if (unitAddress.isEmpty() || senderIP != unitAddress)
            return;
    }

    // The heartbeat is refreshed even when the text has no "]],", so a datagram that cannot be cut
    // still keeps the stream connected.
    lastPacketMs = clock();
    ++acceptedDatagrams;
    processIncomingData (senderIP, text);
    setConnectionStatus (true, reasonReceiving);
}

void UDPReceiver::hubTick()
{
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    // Only a connected stream is timed, so a lost stream posts its timeout reason once, not on
    // every tick.
    if (stopping || ! connected)
        return;

    // Unsigned 32-bit difference: correct across the wrap of the millisecond counter.
    const juce::uint32 silence = clock() - lastPacketMs.load();

    // Example: with lastPacketMs 4294966000 and the clock at 1704 after the wrap, silence is 3000,
    // not above the timeout, so the stream stays connected.
    if (silence > heartbeatTimeoutMs)
        setConnectionStatus (false, reasonTimeout);
}

void UDPReceiver::processIncomingData (const juce::String& senderIP, const juce::String& text)
{
    SplitTexts texts;

    if (! splitDatagram (text, texts))
        return;

    bool mustPost = false;

    {
        const std::lock_guard<std::mutex> guard (pendingLock);
        pendingKnobs = std::move (texts.knobs);
        pendingComp = std::move (texts.comp);
        pendingSender = senderIP;
        mustPost = ! handOverQueued;
        handOverQueued = true;
    }

    // One hand-over in the queue at a time: a flood of datagrams overwrites the slot instead of
    // growing the message queue while the message thread is busy.
    if (! mustPost)
        return;

    const auto self = selfReference;
    const auto posted = juce::MessageManager::callAsync ([self]
                                                         {
                                                             if (auto* receiver = self.get())
                                                                 receiver->deliverPendingTexts(); });

    if (posted)
    {
        ++postedHandOvers;
    }
    else
    {
        // Clearing the flag lets the next datagram post again; the texts stay in the slot until
        // that hand-over takes or replaces them.
        const std::lock_guard<std::mutex> guard (pendingLock);
        handOverQueued = false;
    }
}

UDPReceiver::Statistics UDPReceiver::getStatistics() const noexcept
{
    Statistics statistics;
    statistics.acceptedDatagrams = acceptedDatagrams.load();
    statistics.postedHandOvers = postedHandOvers.load();
    return statistics;
}

void UDPReceiver::deliverPendingTexts()
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::String knobs, comp, sender;

    {
        const std::lock_guard<std::mutex> guard (pendingLock);
        knobs = std::move (pendingKnobs);
        comp = std::move (pendingComp);
        sender = std::move (pendingSender);
        // Reset explicitly so the slot is empty whatever a moved-from String holds.
        pendingKnobs = {};
        pendingComp = {};
        pendingSender = {};
        handOverQueued = false;
    }

    // The sender is checked again against the tree's DEVICE_IP, because the address may have
    // changed between the worker's test and this delivery; texts from the earlier unit are
    // dropped.
    if (stopping || sender.isEmpty() || deviceIP.toString() != sender)
        return;

    knobsJson = knobs;
    compJson = comp;
}

void UDPReceiver::setConnectionStatus (bool isConnected, const juce::String& reason)
{
    if (stopping)
        return;

    // exchange sets the flag and reports the old value in one step, so of two callers making the
    // same change only one posts it.
    if (connected.exchange (isConnected) == isConnected)
        return;

    const auto self = selfReference;
    juce::MessageManager::callAsync ([self, isConnected, reason]
                                     {
                                         if (auto* receiver = self.get())
                                         {
                                             auto& root = receiver->valueTreeState.state;
                                             root.setProperty (IDs::UDP_CONNECTED, isConnected, nullptr);
                                             root.setProperty (IDs::UDP_CONNECTION_REASON, reason, nullptr);
                                         } });
}

//==============================================================================
bool UDPReceiver::splitDatagram (const juce::String& text, SplitTexts& result)
{
    // "]]," is ASCII, so its byte offset in the UTF-8 form is also a character boundary.
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Example: {"a":[[1,2]], "b":3} gives knobs {"a":[[1,2]]} and comp {"b":3}, the blank after
    // the comma being skipped.
    const auto n = bytes.find ("]],");

    if (n == std::string_view::npos)
        return false;

    const auto* begin = bytes.data();
    const auto* end = begin + bytes.size();

    result.knobs = {};
    // n+2 bytes up to the brackets plus one for the closing brace.
    result.knobs.preallocateBytes (n + 3);
    result.knobs.appendCharPointer (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (begin + n + 2));
    result.knobs += "}";

    // Skip "]]," and the one character after it (a blank in the unit's layout).
    juce::CharPointer_UTF8 rest (begin + n + 3);

    // Advanced only when a character remains, so a text ending in "]]," gives comp "{".
    if (rest.getAddress() < end)
        ++rest;

    result.comp = "{";

    if (rest.getAddress() < end)
        result.comp.appendCharPointer (rest, juce::CharPointer_UTF8 (end));

    return true;
}

} // namespace ORV
