// The processor's announcement listening against simulated units on loopback, and the two texts
// it publishes: the device list and the arbitration reason.

#include "core/Identifiers.h"
#include "core/PluginProcessor.h"
#include "link/AnnouncementListener.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using ORV::PluginProcessor;
using ORV::sim::Fault;
using ORV::sim::RequestRecord;
using ORV::sim::SimulatedUnit;
using ORV::test::pumpUntil;
using ORV::test::runOnWorker;
using ORV::test::Stopwatch;
using ORV::test::udpSocketsBoundTo;
namespace IDs = ORV::IDs;

constexpr int port = ORV::AnnouncementListener::announcementPort;

/** A unit on its own loopback address with HTTP on port 80 of the test's namespace, as the
    processor expects it, that announces only when told to. */
std::unique_ptr<SimulatedUnit> startUnit (const std::string& address, const std::string& serial, Fault fault = Fault::none)
{
    ORV::sim::UnitConfig config;
    config.address = address;
    config.serial = serial;
    config.announceIntervalMs = 0; // the tests say who announces when
    auto unit = std::make_unique<SimulatedUnit> (config);

    if (! unit->start())
        ADD_FAILURE() << address << ": " << unit->lastError();

    unit->setFault (fault);
    return unit;
}

/** [any] Waits until the port has one bound socket more than before (bounded). */
bool waitForListener (int boundBefore)
{
    const Stopwatch watch;

    while (udpSocketsBoundTo (port) <= boundBefore)
    {
        if (watch.elapsedMs() > 5000)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

PluginProcessor::DeviceList listed (const juce::ValueTree& state)
{
    PluginProcessor::DeviceList entries;
    const auto list = state.getChildWithName (IDs::DEVICE_IP_LIST);

    for (const auto& entry : list)
        entries.emplace_back (entry[IDs::DEVICE_IP].toString(), entry[IDs::SERIAL].toString());

    return entries;
}

const PluginProcessor::DeviceList twoUnits { { "127.0.0.5", "VLM0000005" }, { "127.0.0.2", "VLM0000001" } };

// Four units announce; two of them give a serial. Those two are listed once each, in the order
// first heard, whether the list is published from a worker or from the message thread, and
// whether or not the root still has its list node.
TEST (DeviceList, ListeningKeepsAnnouncingUnitsThatGiveASerial)
{
    const auto good = startUnit ("127.0.0.2", "VLM0000001");
    const auto shortPage = startUnit ("127.0.0.3", "VLM0000003", Fault::shortPages);
    const auto emptySerial = startUnit ("127.0.0.4", "");
    const auto later = startUnit ("127.0.0.5", "VLM0000005");

    PluginProcessor p;
    const auto boundBefore = udpSocketsBoundTo (port);

    std::thread announcer ([&]
                           {
                               if (! waitForListener (boundBefore))
                                   return;
                               for (auto* unit : { later.get(), shortPage.get(), good.get(), emptySerial.get(), later.get(), good.get() })
                                   unit->announceTo ("127.0.0.1"); });

    const auto found = runOnWorker ([&]
                                    { return p.sniffDeviceAnnouncements (1500); });
    announcer.join();

    EXPECT_EQ (found, twoUnits);
    EXPECT_TRUE (shortPage->waitForRequest ([] (const RequestRecord& r)
                                            { return r.target == "/dinfo"; },
                                            0))
        << "every sender was asked";

    std::thread ([&]
                 { PluginProcessor::publishDeviceList (p.selfReference, found); })
        .join();
    ASSERT_TRUE (pumpUntil ([&]
                            { return listed (p.apvts.state) == twoUnits; },
                            5000));

    auto& root = p.apvts.state;
    root.removeChild (root.getChildWithName (IDs::DEVICE_IP_LIST), nullptr);
    PluginProcessor::publishDeviceList (p.selfReference, { found[1] });
    EXPECT_EQ (root.getChild (root.getNumChildren() - 1).getType(), IDs::DEVICE_IP_LIST);
    EXPECT_EQ (listed (root), PluginProcessor::DeviceList ({ found[1] }));
}

TEST (DeviceList, ListeningThatHearsNothingEmptiesTheList)
{
    PluginProcessor p;
    PluginProcessor::publishDeviceList (p.selfReference, twoUnits);
    ASSERT_EQ (listed (p.apvts.state), twoUnits);

    const Stopwatch watch;
    const auto found = runOnWorker ([&]
                                    { return p.sniffDeviceAnnouncements (300); });
    EXPECT_GE (watch.elapsedMs(), 300) << "listens for the whole time";
    EXPECT_TRUE (found.empty());

    runOnWorker ([&]
                 { PluginProcessor::publishDeviceList (p.selfReference, found); });
    EXPECT_TRUE (pumpUntil ([&]
                            { return listed (p.apvts.state).empty(); },
                            5000));
}

class ReasonCounter : public juce::ValueTree::Listener
{
public:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        changes += property == ORV::LocalIDs::ARBITRATION_REASON ? 1 : 0;
    }

    int changes = 0;
};

// Writes posted from a worker arrive in order; a repeated text tells no listener; writes that
// arrive while the processor shuts down, or after it is gone, change nothing. The tree outlives
// the processor here (an editor or a host-state save may hold it), so a write that reached it
// after the processor went would show.
TEST (DeviceList, PostedWritesAreOrderedAndDroppedOnceTheProcessorGoes)
{
    auto p = std::make_unique<PluginProcessor>();
    ReasonCounter counter;
    p->apvts.state.addListener (&counter);
    const auto weak = p->selfReference;

    std::thread ([&]
                 {
                     PluginProcessor::setArbitrationReason (weak, "first");
                     PluginProcessor::setArbitrationReason (weak, "taken elsewhere");
                     PluginProcessor::setArbitrationReason (weak, "taken elsewhere"); })
        .join();
    ASSERT_TRUE (pumpUntil ([&]
                            { return counter.changes >= 2; },
                            5000));
    ORV::test::pumpFor (50);
    EXPECT_EQ (counter.changes, 2);
    EXPECT_EQ (p->apvts.state[ORV::LocalIDs::ARBITRATION_REASON].toString(), "taken elsewhere");

    p->shuttingDown = true;
    std::thread ([&]
                 {
                     PluginProcessor::setArbitrationReason (weak, "late");
                     PluginProcessor::publishDeviceList (weak, twoUnits); })
        .join();
    PluginProcessor::setArbitrationReason (weak, "late");
    ORV::test::pumpFor (100);
    EXPECT_EQ (p->apvts.state[ORV::LocalIDs::ARBITRATION_REASON].toString(), "taken elsewhere");
    EXPECT_TRUE (listed (p->apvts.state).empty());

    p->shuttingDown = false;
    p->apvts.state.removeListener (&counter);
    const auto tree = p->apvts.state;
    std::thread ([&]
                 {
                     PluginProcessor::setArbitrationReason (weak, "after");
                     PluginProcessor::publishDeviceList (weak, twoUnits); })
        .join();
    p.reset();

    // A marker posted after the writes arrives after them.
    const auto markerRan = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([markerRan]
                                     { *markerRan = true; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return markerRan->load(); },
                            5000));
    EXPECT_EQ (tree[ORV::LocalIDs::ARBITRATION_REASON].toString(), "taken elsewhere");
    EXPECT_TRUE (listed (tree).empty());
}

// A processor that goes while its pool listens, or while it asks silent senders for their serial
// (each could hold a query for seconds), does not wait for either.
TEST (DeviceList, DestructionCutsListeningAndSerialQueriesShort)
{
    const auto hanging1 = startUnit ("127.0.0.2", "VLM0000001", Fault::hangHttp);
    const auto hanging2 = startUnit ("127.0.0.3", "VLM0000003", Fault::hangHttp);

    for (const bool duringQueries : { false, true })
    {
        SCOPED_TRACE (duringQueries ? "during the serial queries" : "while listening");
        auto p = std::make_unique<PluginProcessor>();
        std::atomic<bool> returned { false };
        const auto boundBefore = udpSocketsBoundTo (port);

        p->connectionPool.addJob ([&, raw = p.get(), duringQueries]
                                  {
                                      raw->sniffDeviceAnnouncements (duringQueries ? 300 : 600000);
                                      returned = true; });
        ASSERT_TRUE (waitForListener (boundBefore));

        if (duringQueries)
        {
            hanging1->announceTo ("127.0.0.1");
            hanging2->announceTo ("127.0.0.1");
            ASSERT_TRUE (hanging1->waitForRequest ([] (const RequestRecord& r)
                                                   { return r.target == "/dinfo"; },
                                                   5000));
        }

        // Without cancellation the destructor would wait 600 s for the listening, or about 3 s
        // for each hanging query.
        const Stopwatch watch;
        p.reset();
        EXPECT_LT (watch.elapsedMs(), 2500);
        EXPECT_TRUE (returned.load());
        EXPECT_FALSE (hanging2->waitForRequest ([] (const RequestRecord& r)
                                                { return r.target == "/dinfo"; },
                                                0))
            << "no query starts once the processor goes";

        hanging1->clearRequests();
    }
}
} // namespace
