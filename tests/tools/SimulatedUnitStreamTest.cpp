// The simulated unit's state stream and announcements, received the way the plug-in receives them.

#include "tests/tools/PluginSide.h"
#include "tests/tools/UdpEndpoint.h"
#include "tools/simunit/SimulatedUnit.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace
{
using ORV::sim::Fault;
using ORV::sim::SimulatedUnit;
using ORV::sim::UnitConfig;
using namespace ORV::test::unit;

// The stream period given to every unit. The "nothing arrives" checks wait five or ten periods
// (100 or 200 ms), so a running stream would have sent several datagrams in that time.
constexpr int intervalMs = 20;

/** A state datagram as the plug-in applies it. */
struct Report
{
    // One value per knob element, taken from position 0 of that element's array.
    std::vector<double> values;
    // Position 4 of each knob element, cast to bool and kept in the same order as values.
    std::vector<bool> overrides;
    int comp = 0;
};

/** Cuts and parses a datagram as the receiver and the processor do; nothing when either half
    does not give the expected member. */
std::optional<Report> readReport (const std::string& datagram)
{
    // A text that splitDatagram cannot cut into its knobs half and its comp half gives no report.
    const auto split = splitDatagram (datagram);

    if (! split)
        return std::nullopt;

    juce::var knobs, comp;

    // Each half must parse as JSON on its own; if either fails, the whole datagram is dropped
    // rather than giving a partial report.
    if (juce::JSON::parse (juce::String (split->knobs), knobs).failed()
        || juce::JSON::parse (juce::String (split->comp), comp).failed())
        return std::nullopt;

    const auto* array = knobs.getProperty ("knobs", {}).getArray();

    // A missing knobs array, or a comp that is not held as an int, gives nothing.
    if (array == nullptr || ! comp.getProperty ("comp", {}).isInt())
        return std::nullopt;

    Report report;
    report.comp = comp.getProperty ("comp", {});

    // Any element that is not an array of at least five entries rejects the whole report, so
    // values and overrides always match the knobs array in length.
    for (const auto& element : *array)
    {
        if (! element.isArray() || element.size() < 5)
            return std::nullopt;

        report.values.push_back (element[0]);
        report.overrides.push_back (static_cast<bool> (element[4]));
    }

    return report;
}

class SimulatedUnitStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UnitConfig config;
        config.httpPort = 0;
        config.streamIntervalMs = intervalMs;
        unit = std::make_unique<SimulatedUnit> (config);
        // The callback runs on the unit's threads, so each append takes eventLock.
        unit->setEventLog ([this] (const std::string& line)
                           {
            const std::lock_guard<std::mutex> guard (eventLock);
            events.push_back (line); });

        // An ASSERT in SetUp ends the test early; the receiver is made only after the unit has
        // started and its stream port is known.
        ASSERT_TRUE (unit->start()) << unit->lastError();
        receiver = std::make_unique<UdpEndpoint> ("127.0.0.1", unit->streamPort());
        ASSERT_TRUE (receiver->isOpen()) << receiver->error();
    }

    /** Asks for "/info" as the plug-in does before it listens to the stream. */
    void askForInfo() { ASSERT_EQ (portFromInfo (httpGet ("127.0.0.2", unit->httpPort(), "/info").text), unit->streamPort()); }

    // Does a substring search over every logged line, so callers pass a fragment of an event.
    bool sawEvent (const std::string& part)
    {
        const std::lock_guard<std::mutex> guard (eventLock);

        for (const auto& line : events)
            if (line.find (part) != std::string::npos)
                return true;

        return false;
    }

    // The event lines outlive the unit, whose threads report into them until it has stopped.
    std::mutex eventLock;
    std::vector<std::string> events;
    std::unique_ptr<SimulatedUnit> unit;
    std::unique_ptr<UdpEndpoint> receiver;
};

TEST_F (SimulatedUnitStream, StartsAfterInfoFromTheUnitsAddressWithItsState)
{
    EXPECT_FALSE (receiver->receive (5 * intervalMs)) << "no target is known before \"/info\"";

    askForInfo();
    const auto datagram = receiver->receive (2000);
    ASSERT_TRUE (datagram.has_value());
    EXPECT_EQ (datagram->sender, "127.0.0.2");

    const auto report = readReport (datagram->text);
    ASSERT_TRUE (report.has_value()) << datagram->text;
    // Fourteen knob elements are expected. They must equal unit->controls() in order, and none
    // carries an override on a fresh unit.
    ASSERT_EQ (report->values.size(), 14u);

    const auto controls = unit->controls();
    EXPECT_EQ (report->values, std::vector<double> (controls.begin(), controls.end()));
    EXPECT_EQ (report->overrides, std::vector<bool> (14, false));
    EXPECT_TRUE (sawEvent ("stream started to 127.0.0.1:" + std::to_string (unit->streamPort())));
}

TEST_F (SimulatedUnitStream, ReportsFollowKnobsTurnedOnTheUnitAndRemoteChanges)
{
    askForInfo();
    // The third argument shows up as the override flag: true here sets overrides[3], and the false
    // in the next step clears it.
    unit->turnKnob (3, 200.0, true);
    unit->setCompression (-12);
    httpGet ("127.0.0.2", unit->httpPort(), "/knob?5/17.25");

    // Datagrams sent before all three changes have landed fail this predicate, and receiveMatching
    // drops them, so the 2000 ms wait spans many stream periods.
    const auto changed = [] (const Datagram& d)
    {
        const auto r = readReport (d.text);
        return r && r->values[3] == 200.0 && r->overrides[3] && r->comp == -12 && r->values[5] == 17.25 && ! r->overrides[5];
    };

    EXPECT_TRUE (receiver->receiveMatching (2000, changed));

    unit->turnKnob (3, 201.0, false);
    EXPECT_TRUE (receiver->receiveMatching (2000, [] (const Datagram& d)
                                            {
        const auto r = readReport (d.text);
        return r && r->values[3] == 201.0 && ! r->overrides[3]; }));
}

TEST_F (SimulatedUnitStream, StopsOnTheFaultAndComesBackOnANewPort)
{
    askForInfo();
    ASSERT_TRUE (receiver->receive (2000));

    // drain removes datagrams queued before the fault took effect, so the 200 ms wait sees only
    // new ones.
    unit->setFault (Fault::stopStream);
    receiver->drain();
    EXPECT_FALSE (receiver->receive (10 * intervalMs)) << "no datagram once the fault is set";
    EXPECT_TRUE (sawEvent ("stream stopped (fault)"));

    const auto oldPort = unit->streamPort();
    // Port 0 makes the unit pick a new port. It must differ from the old one, and /info must then
    // report it.
    unit->setStreamPort (0);
    ASSERT_NE (unit->streamPort(), oldPort);
    UdpEndpoint moved ("127.0.0.1", unit->streamPort());
    ASSERT_TRUE (moved.isOpen()) << moved.error();
    EXPECT_EQ (portFromInfo (httpGet ("127.0.0.2", unit->httpPort(), "/info").text), unit->streamPort());

    // After the fault is cleared, sending resumes on the new port only; the old receiver must hear
    // nothing for 100 ms.
    unit->setFault (Fault::none);
    const auto datagram = moved.receive (2000);
    ASSERT_TRUE (datagram.has_value());
    EXPECT_TRUE (readReport (datagram->text).has_value());
    EXPECT_FALSE (receiver->receive (5 * intervalMs)) << "nothing goes to the old port any more";
}

TEST_F (SimulatedUnitStream, MalformedFaultSendsOnlyDatagramsThatGiveNoState)
{
    askForInfo();
    unit->setFault (Fault::malformedStream);
    receiver->drain();

    // All six datagrams must fail readReport, yet at least one must still be cut by splitDatagram
    // and at least one must not, so both kinds of malformed text are seen.
    bool sawUnsplittable = false, sawSplittable = false;

    for (int i = 0; i < 6; ++i)
    {
        const auto datagram = receiver->receive (2000);
        ASSERT_TRUE (datagram.has_value());
        EXPECT_FALSE (readReport (datagram->text).has_value()) << datagram->text;
        (splitDatagram (datagram->text) ? sawSplittable : sawUnsplittable) = true;
    }

    EXPECT_TRUE (sawSplittable);
    EXPECT_TRUE (sawUnsplittable);

    // Malformed datagrams still queued are dropped until the first readable report ends the wait.
    unit->setFault (Fault::none);
    EXPECT_TRUE (receiver->receiveMatching (2000, [] (const Datagram& d)
                                            { return readReport (d.text).has_value(); }));
}

TEST_F (SimulatedUnitStream, RawDatagramsComeFromTheUnitOrFromAnotherAddress)
{
    unit->sendRawDatagram ("early");
    EXPECT_FALSE (receiver->receive (5 * intervalMs)) << "without a target nothing is sent";

    askForInfo();
    unit->setFault (Fault::stopStream);
    receiver->drain();

    // The explicit length of 13 keeps the zero byte and the bytes after it; the receiver must get
    // all 13 unchanged.
    const std::string withZero ("{\"knobs\"\0junk", 13);
    unit->sendRawDatagram (withZero);
    auto datagram = receiver->receive (2000);
    ASSERT_TRUE (datagram.has_value());
    EXPECT_EQ (datagram->sender, "127.0.0.2");
    EXPECT_EQ (datagram->text, withZero);

    unit->sendRawDatagram ("{\"knobs\":[[1,0,0,0,0]], \"comp\":1}", "127.0.0.9");
    datagram = receiver->receive (2000);
    ASSERT_TRUE (datagram.has_value());
    EXPECT_EQ (datagram->sender, "127.0.0.9");

    // A text that is not a numeric address gives no datagram within 100 ms.
    unit->sendRawDatagram ("x", "not-an-address");
    EXPECT_FALSE (receiver->receive (5 * intervalMs));
}

TEST_F (SimulatedUnitStream, ASetTargetWinsOverInfoUntilCleared)
{
    unit->setStreamTarget ("127.0.0.5");
    UdpEndpoint elsewhere ("127.0.0.5", unit->streamPort());
    ASSERT_TRUE (elsewhere.isOpen()) << elsewhere.error();
    EXPECT_TRUE (elsewhere.receive (2000));

    askForInfo();
    // A later /info does not replace the target that was set explicitly.
    EXPECT_EQ (unit->streamTarget(), "127.0.0.5");

    unit->setStreamTarget ("");
    EXPECT_EQ (unit->streamTarget(), "127.0.0.1");
    EXPECT_TRUE (receiver->receive (2000));
}

TEST_F (SimulatedUnitStream, AnnouncementGoesFromTheUnitsAddressToPort50004)
{
    // reuse is true, so this listener can share port 50004 with other sockets bound to it.
    UdpEndpoint listener ("127.0.0.1", 50004, true);
    ASSERT_TRUE (listener.isOpen()) << listener.error();

    unit->announceTo ("127.0.0.1");
    const auto datagram = listener.receive (2000);
    ASSERT_TRUE (datagram.has_value());
    EXPECT_EQ (datagram->sender, "127.0.0.2");
    EXPECT_FALSE (datagram->text.empty());
}

TEST (SimulatedUnitStreams, TwoUnitsStreamToOnePortEachFromItsOwnAddress)
{
    UnitConfig config;
    config.httpPort = 0;
    config.streamIntervalMs = intervalMs;
    config.streamPort = 0;

    UdpEndpoint receiver ("127.0.0.1", 0);
    ASSERT_TRUE (receiver.isOpen());
    config.streamPort = receiver.port();

    SimulatedUnit first (config);
    config.address = "127.0.0.3";
    config.serial = "VLM0000003";
    SimulatedUnit second (config);
    ASSERT_TRUE (first.start() && second.start());

    first.turnKnob (1, 11.0, false);
    second.turnKnob (1, 22.0, false);
    first.setStreamTarget ("127.0.0.1");
    second.setStreamTarget ("127.0.0.1");

    bool heardFirst = false, heardSecond = false;
    // One Deadline bounds the whole loop, so the test takes at most about 2 s however many
    // datagrams arrive.
    const Deadline deadline (2000);

    while (! (heardFirst && heardSecond) && ! deadline.passed())
    {
        if (const auto datagram = receiver.receive (deadline.remainingMs()))
        {
            const auto report = readReport (datagram->text);
            ASSERT_TRUE (report.has_value());
            (datagram->sender == "127.0.0.2" ? heardFirst : heardSecond) = true;
            EXPECT_EQ (report->values[1], datagram->sender == "127.0.0.2" ? 11.0 : 22.0) << datagram->sender;
        }
    }

    EXPECT_TRUE (heardFirst);
    EXPECT_TRUE (heardSecond);
}
} // namespace
