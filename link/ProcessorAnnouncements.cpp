// The processor's second way of finding units: listening to their announcements on port 50004,
// and the publication of the units found as the device list.

#include "core/PluginProcessor.h"

#include "link/Ipv4Address.h"
#include "link/PosixSocket.h"
#include "link/orv_device_finder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace ORV
{
namespace
{
// Every datagram that arrives here counts as an announcement from its sender, whatever its
// content.
constexpr int announcementPort = 50004;
// A longer UDP datagram is truncated to this size, which does not matter because only the sender's
// address is used.
constexpr int maxDatagramBytes = 1500;
// Caps one wait so the outer loop rechecks the deadline and the stop at least this often.
constexpr int waitSliceMs = 200;

// Each sender costs one serial query after the listening: a flood of forged senders must not
// hold the job for minutes.
constexpr size_t maxSenders = 32;
} // namespace

// Listens for the given milliseconds and collects distinct sender addresses in arrival order, then
// asks each sender for its serial. Returns address and serial pairs. The result is empty when the
// socket cannot be opened or bound.
std::vector<std::pair<juce::String, juce::String>> PluginProcessor::sniffDeviceAnnouncements (int milliseconds)
{
    std::vector<std::pair<juce::String, juce::String>> result;
    auto socket = detail::PosixSocket::openUdp();

    if (! socket.isOpen())
        return result;

    // Other instances listen on the same port at the same time.
    socket.setOption (SOL_SOCKET, SO_REUSEADDR, 1);
    // Both option results are ignored. If the port still cannot be shared, the bind below fails
    // and the result is empty.
    socket.setOption (SOL_SOCKET, SO_REUSEPORT, 1);

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons (announcementPort);
    local.sin_addr.s_addr = htonl (INADDR_ANY);

    if (::bind (socket.fd(), reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
        return result;

    using Clock = detail::PosixSocket::Clock;
    const auto stop = [this]
    { return shuttingDown.load() || detail::currentWorkShouldStop(); };

    // The steady clock's deadline can neither wrap nor move with the wall clock.
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, milliseconds));
    juce::StringArray senders;
    char buffer[maxDatagramBytes];

    while (Clock::now() < deadline && ! stop())
    {
        // With 500 ms the slices end at 200, 400 and 500 ms. A slice that times out or is
        // cancelled just loops, and the loop condition then ends on the deadline or the stop.
        const auto sliceEnd = std::min (deadline, Clock::now() + std::chrono::milliseconds (waitSliceMs));

        if (socket.waitFor (POLLIN, sliceEnd, stop) != detail::PosixSocket::WaitResult::ready)
            continue;

        sockaddr_in sender {};
        socklen_t senderLength = sizeof (sender);
        // With MSG_DONTWAIT, a read that finds nothing queued returns at once with n < 0, and the
        // check below skips it.
        const auto n = ::recvfrom (socket.fd(), buffer, sizeof (buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&sender), &senderLength);

        // A sender length shorter than a full IPv4 socket address is skipped.
        if (n <= 0 || senderLength < static_cast<socklen_t> (sizeof (sender)))
            continue;

        const auto address = Ipv4Address::fromSocketAddress (sender).toString();

        // Duplicates collapse to one entry. After 32 distinct senders, new ones are dropped,
        // though listening goes on until the deadline.
        if (! senders.contains (address) && senders.size() < static_cast<int> (maxSenders))
            senders.add (address);
    }

    // Closed before the serial queries, so the port is not held while they run.
    socket.close();

    for (const auto& address : senders)
    {
        // Stops only between queries: a query that has already started runs to its end.
        if (detail::currentWorkShouldStop() || deviceFinder == nullptr)
            break;

        // Senders without a usable serial are left out of the result.
        if (const auto serial = deviceFinder->getSerialFromDevice (address); DeviceFinder::isUsableSerial (serial))
            result.emplace_back (address, serial);
    }

    return result;
}

void PluginProcessor::publishDeviceList (juce::WeakReference<PluginProcessor> processor,
                                         const std::vector<std::pair<juce::String, juce::String>>& devices)
{
    // Copies of the list and the weak reference are captured, so the lambda can run later on the
    // message thread, after this call has returned.
    auto apply = [processor, devices]
    {
        auto* p = processor.get();

        if (p == nullptr || p->shuttingDown.load())
            return;

        auto& root = p->apvts.state;
        auto list = root.getChildWithName (IDs::DEVICE_IP_LIST);

        if (! list.isValid())
        {
            list = juce::ValueTree (IDs::DEVICE_IP_LIST);
            root.appendChild (list, nullptr);
        }

        // Children are removed from the last one down so the indices stay valid. The list is
        // rebuilt in full, so units missing from this sweep disappear.
        for (int i = list.getNumChildren(); --i >= 0;)
            list.removeChild (i, nullptr);

        for (const auto& [address, serial] : devices)
        {
            juce::ValueTree entry (IDs::DEVICE_IP);
            entry.setProperty (IDs::DEVICE_IP, address, nullptr);
            entry.setProperty (IDs::SERIAL, serial, nullptr);
            list.appendChild (entry, nullptr);
        }
    };

    // On the message thread the list is written at once. Elsewhere it is queued, and the weak
    // reference check inside skips a processor deleted in the meantime.
    if (juce::MessageManager::existsAndIsCurrentThread())
        apply();
    else
        juce::MessageManager::callAsync (std::move (apply));
}
} // namespace ORV
