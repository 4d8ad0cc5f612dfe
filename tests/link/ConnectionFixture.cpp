/*
 * Test helpers that own simulated units and plug-in instances for one test, build host state
 * blocks, and poll a processor's state tree. A test adds units, then instances (optionally
 * restored from a state block), then opens editors. The waits pump the message loop until the tree
 * shows the wanted connection. HeldJob holds the reconnect mutex so that a kicked job stalls at
 * its start, and freezeScheduler points the scheduler clock at schedulerNow so that the test
 * advances time by hand.
 */
#include "tests/link/ConnectionFixture.h"

#include "editor/WindowOwner.h"
#include "editor/orv_info_window.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestEnvironment.h"

#include <thread>

namespace ORV::test
{
// Builds a "VELMORC" element carrying the serial and address, with one PARAM child per map entry;
// for example, {2: 40} gives a child with id "2" and value 40. copyXmlToBinary wraps it in the
// binary form that setStateInformation reads back.
juce::MemoryBlock hostStateBlock (const juce::String& serial, const juce::String& address, const std::map<int, float>& values)
{
    juce::XmlElement xml ("VELMORC");
    xml.setAttribute (IDs::SERIAL.toString(), serial);
    xml.setAttribute (IDs::DEVICE_IP.toString(), address);

    for (const auto& [index, value] : values)
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", juce::String (index));
        param->setAttribute ("value", value);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

//==============================================================================
RootHistory::RootHistory (juce::ValueTree& rootToWatch, std::vector<juce::Identifier> propertiesToRecord)
    : root (rootToWatch)
    , properties (std::move (propertiesToRecord))
{
    // Registration is undone in the destructor, so the watched tree must outlive this recorder.
    root.addListener (this);
}

RootHistory::~RootHistory() { root.removeListener (this); }

bool RootHistory::everHeld (const juce::Identifier& property, const juce::var& value) const
{
    // Scans every recorded change, not only the latest, so a value the property held and then lost
    // still counts.
    for (const auto& [id, held] : changes)
        if (id == property && held == value)
            return true;

    return false;
}

void RootHistory::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes on child trees, and on properties that were not listed, are not recorded.
    if (tree != root || std::find (properties.begin(), properties.end(), property) == properties.end())
        return;

    // Records the value read at notification time, so a change to the same value again is logged
    // again.
    changes.emplace_back (property, tree[property]);

    if (onChange)
        onChange (property, tree[property]);
}

//==============================================================================
void ConnectionFixture::SetUp()
{
    if (! ensureTestDesktop())
        GTEST_SKIP() << "no virtual X server";
}

void ConnectionFixture::TearDown()
{
    // Editors are closed through closeEditor so that each processor hears of the close first.
    // Instances go before the units they talk to, and any windows still open, such as prompts, go
    // last.
    for (auto& instance : instances)
        closeEditor (*instance.processor);

    instances.clear();
    units.clear();
    WindowOwner::everyWindow().closeAll();
}

sim::SimulatedUnit& ConnectionFixture::addUnit (const std::string& address, const std::string& serial, bool answerDiscovery, bool announces)
{
    sim::UnitConfig config;
    config.address = address;
    config.serial = serial;
    config.httpPort = 80;
    config.streamIntervalMs = 20;
    config.answerDiscovery = answerDiscovery;
    // An interval of 0 turns announcements off.
    config.announceIntervalMs = announces ? 250 : 0;

    // Units are heap-owned, so the returned reference survives growth of the vector.
    auto& unit = *units.emplace_back (std::make_unique<sim::SimulatedUnit> (config));
    // EXPECT rather than ASSERT: the test goes on with a unit that failed to start, and the unit's
    // last error is reported.
    EXPECT_TRUE (unit.start()) << unit.lastError();
    return unit;
}

PluginProcessor& ConnectionFixture::addInstance (const juce::String& heldSerial, const juce::String& heldAddress, const std::map<int, float>& values)
{
    // The Instance may move when the vector grows, but its processor is heap-owned, so the
    // reference returned below stays valid.
    auto& instance = instances.emplace_back();
    instance.processor = std::make_unique<PluginProcessor>();

    // State is restored only when there is a serial or values to restore; an address alone
    // restores nothing.
    if (heldSerial.isNotEmpty() || ! values.empty())
    {
        const auto block = hostStateBlock (heldSerial, heldAddress, values);
        instance.processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    return *instance.processor;
}

void ConnectionFixture::openEditor (PluginProcessor& p)
{
    // Processors that this fixture does not own are ignored.
    for (auto& instance : instances)
        if (instance.processor.get() == &p)
            instance.editor.reset (p.createEditorIfNeeded());
}

void ConnectionFixture::closeEditor (PluginProcessor& p)
{
    // As a host does: the processor learns first that its editor goes.
    for (auto& instance : instances)
    {
        if (instance.processor.get() == &p && instance.editor != nullptr)
        {
            // Notifying the processor before deleting the editor keeps it from holding a dangling
            // active-editor pointer.
            p.editorBeingDeleted (instance.editor.get());
            instance.editor.reset();
        }
    }
}

bool ConnectionFixture::connectedTo (PluginProcessor& p, const juce::String& address)
{
    const auto& state = p.apvts.state;
    // All four conditions must hold at once: the address matches, the connection is committed, the
    // stream is flowing, and no search is running.
    return state[IDs::DEVICE_IP].toString() == address && static_cast<bool> (state[IDs::CONNECTION])
           && static_cast<bool> (state[IDs::UDP_CONNECTED]) && ! static_cast<bool> (state[IDs::DEVICE_FINDER_SEARCHING]);
}

bool ConnectionFixture::waitForConnection (PluginProcessor& p, const juce::String& address, int timeoutMs)
{
    return pumpUntil ([&]
                      { return connectedTo (p, address); },
                      timeoutMs);
}

bool ConnectionFixture::waitUntilSettledOn (PluginProcessor& p, const juce::String& address)
{
    // Each phase has its own timeout, so the whole wait can take up to twice connectWithinMs.
    return waitForConnection (p, address)
           && pumpUntil ([&]
                         { return ! static_cast<bool> (p.apvts.state[IDs::PLUGIN_INIT]) && ! p.reconnectInFlight.load() && p.connectionPool.getNumJobs() == 0; },
                         connectWithinMs);
}

bool ConnectionFixture::streaming (PluginProcessor& p)
{
    return static_cast<bool> (p.apvts.state[IDs::UDP_CONNECTED]);
}

int ConnectionFixture::httpRequestsFor (const sim::SimulatedUnit& unit, const std::string& target)
{
    int n = 0;

    // Counts only records of kind "http" whose target matches exactly, so "/info" does not count
    // "/info?x".
    for (const auto& r : unit.requests())
        n += r.kind == "http" && r.target == target ? 1 : 0;

    return n;
}

bool ConnectionFixture::runOneJob (PluginProcessor& p, int timeoutMs)
{
    // Kicks count from the first timer tick on; a job already running is waited for first.
    if (! pumpUntil ([&]
                     { return p.ready.load() && ! p.reconnectInFlight.load(); },
                     timeoutMs))
        return false;

    // The kick starts a job only when none is in flight; if none starts, false is returned at
    // once.
    p.kickReconnect();

    if (! p.reconnectInFlight.load())
        return false;

    return pumpUntil ([&]
                      { return ! p.reconnectInFlight.load(); },
                      timeoutMs);
}

ConnectionFixture::HeldJob::HeldJob (PluginProcessor& p)
    : lock (p.reconnectMutex)
{
    const bool before = p.reconnectInFlight.load();
    p.kickReconnect();
    // A job counts as kicked only if none was in flight before the kick and one is in flight after
    // it.
    kicked = ! before && p.reconnectInFlight.load();
}

ConnectionFixture::HeldJob::~HeldJob() { release(); }

void ConnectionFixture::HeldJob::release()
{
    // The ownership check makes release idempotent, so the destructor after an explicit release
    // does nothing.
    if (lock.owns_lock())
        lock.unlock();
}

bool ConnectionFixture::waitForIdlePoolOffTheMessageLoop (PluginProcessor& p, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (p.connectionPool.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        // The thread sleeps without pumping, so whatever the jobs posted to the message thread
        // stays queued for the test to inspect.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

void ConnectionFixture::freezeScheduler (PluginProcessor& p)
{
    // The clock reads the fixture's counter, so the processor must not outlive the fixture;
    // TearDown clears instances first.
    p.scheduleClock.setSource ([this]
                               { return schedulerNow.load(); });
    // Setting lastSweepMs to the current time means no sweep is due until schedulerNow advances.
    p.lastSweepMs = schedulerNow.load();
}

InfoWindow* ConnectionFixture::openPrompt()
{
    // Returns the first InfoWindow on the desktop, whatever its title.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<InfoWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return window;

    return nullptr;
}

InfoWindow* ConnectionFixture::openWindowTitled (const juce::String& title)
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<InfoWindow*> (juce::Desktop::getInstance().getComponent (i)); window != nullptr && window->getName() == title)
            return window;

    return nullptr;
}

bool ConnectionFixture::clickButtonShowing (juce::Component& window, const juce::String& text)
{
    // Searches depth-first and clicks only the first button whose text matches.
    for (auto* child : window.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
        {
            button->triggerClick();
            return true;
        }

        if (clickButtonShowing (*child, text))
            return true;
    }

    return false;
}

float ConnectionFixture::real (PluginProcessor& p, int index)
{
    // Parameter ids are the decimal index, matching the PARAM ids in hostStateBlock.
    return p.apvts.getRawParameterValue (juce::String (index))->load();
}

void ConnectionFixture::setReal (PluginProcessor& p, int index, float value)
{
    auto* parameter = p.apvts.getParameter (juce::String (index));
    // The real value is mapped to the parameter's 0 to 1 range before the host is notified, so
    // callers pass values in the parameter's own units.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace ORV::test
