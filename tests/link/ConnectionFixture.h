#pragma once

// Plug-in instances and simulated units in one process, for the tests of the connection logic:
// units on the test namespace's subnets (10.77.0.2, 10.77.1.2, ...) with their HTTP server on port
// 80, instances with or without an editor and with or without a restored host state.

#include "core/PluginProcessor.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class InfoWindow;

namespace ORV::test
{
/** A host state block holding the unit (serial and address) and parameter values. */
juce::MemoryBlock hostStateBlock (const juce::String& serial, const juce::String& address, const std::map<int, float>& values = {});

/** Records the values the root of a state tree takes for a few properties, in order. */
class RootHistory : private juce::ValueTree::Listener
{
public:
    RootHistory (juce::ValueTree& root, std::vector<juce::Identifier> properties);
    ~RootHistory() override;

    /** [message] Whether the property ever took the value. */
    bool everHeld (const juce::Identifier& property, const juce::var& value) const;

    /** [message] Called with every recorded change, after it was recorded. */
    std::function<void (const juce::Identifier&, const juce::var&)> onChange;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::ValueTree& root;
    std::vector<juce::Identifier> properties;
    std::vector<std::pair<juce::Identifier, juce::var>> changes;
};

/** Owns the units and instances of one test; instances go first, each editor before its
    processor. */
class ConnectionFixture : public ::testing::Test
{
protected:
    struct Instance
    {
        std::unique_ptr<PluginProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    /** Bounded wait for a connection: the job's search, listening and serial queries. */
    static constexpr int connectWithinMs = 20000;

    /** Skips the test when no virtual X server can be had: editors open windows of their own. */
    void SetUp() override;
    void TearDown() override;

    /** [message] Starts a unit streaming every 20 ms; answers discovery probes and announces
        itself (every 250 ms, to its subnet's broadcast address) when asked to. */
    sim::SimulatedUnit& addUnit (const std::string& address, const std::string& serial, bool answerDiscovery = true, bool announces = false);

    /** [message] A fresh instance; with a serial, restored from a host state holding that unit. */
    PluginProcessor& addInstance (const juce::String& heldSerial = {}, const juce::String& heldAddress = {}, const std::map<int, float>& values = {});

    /** [message] Opens the instance's editor as a host does (the processor's active editor). */
    void openEditor (PluginProcessor& p);

    /** [message] Closes the instance's editor. */
    void closeEditor (PluginProcessor& p);

    /** [message] Bound to the unit at the address: committed, stream flowing, not searching. */
    static bool connectedTo (PluginProcessor& p, const juce::String& address);

    /** [message] Waits for a connection to the address. */
    static bool waitForConnection (PluginProcessor& p, const juce::String& address, int timeoutMs = connectWithinMs);

    /** [message] Waits for a connection to the address, the end of its pull phase, and no
        connection job queued or running. */
    static bool waitUntilSettledOn (PluginProcessor& p, const juce::String& address);

    /** [message] Whether the unit's stream reaches the instance. */
    static bool streaming (PluginProcessor& p);

    /** [any] How many HTTP requests for the target (such as "/info") the unit has logged. */
    static int httpRequestsFor (const sim::SimulatedUnit& unit, const std::string& target);

    /** [message] Starts a reconnect job now and waits until it has ended (and its unit, when it
        chose one, has been dealt with on the message thread). */
    static bool runOneJob (PluginProcessor& p, int timeoutMs = connectWithinMs);

    /** [message] A reconnect job kicked at construction that waits at its start (for the
        instance's reconnect mutex) until release() or destruction, so that a test can act while
        a search is in flight. */
    class HeldJob
    {
    public:
        explicit HeldJob (PluginProcessor& p);
        ~HeldJob();

        /** Whether the kick started a job. */
        bool started() const { return kicked; }

        /** Lets the job run. */
        void release();

    private:
        std::unique_lock<std::mutex> lock;
        bool kicked = false;
    };

    /** [message] Waits, without running the message loop, until the instance's connection pool
        has no job left: what the jobs handed to the message thread is then still waiting there. */
    static bool waitForIdlePoolOffTheMessageLoop (PluginProcessor& p, int timeoutMs = connectWithinMs);

    /** [message] Puts the instance's 500 ms scheduler on schedulerNow: it kicks a reconnect at its
        first tick, and afterwards only as schedulerNow advances (a sweep after 15000 to 19999 ms
        of it). */
    void freezeScheduler (PluginProcessor& p);

    /** [message] The open message window ("Discard current settings?"), if any. */
    static InfoWindow* openPrompt();

    /** [message] The open message window of that title, if any. */
    static InfoWindow* openWindowTitled (const juce::String& title);

    /** [message] Clicks the window's button that shows the text, as a user would. */
    static bool clickButtonShowing (juce::Component& window, const juce::String& text);

    /** [any] A parameter's real value. */
    static float real (PluginProcessor& p, int index);

    /** [message] Sets a parameter's real value as the host does. */
    static void setReal (PluginProcessor& p, int index, float value);

    std::atomic<juce::int64> schedulerNow { 1000000 };
    std::vector<std::unique_ptr<sim::SimulatedUnit>> units;
    std::vector<Instance> instances;
};
} // namespace ORV::test
