// The built CLAP module in our own host against a simulated unit on the test network. The host
// embeds each instance's editor in a window of its own, runs its main loop (timers, descriptors,
// callbacks), flushes parameters when the plug-in asks and keeps the plug-in's state with its
// project.

#include "tests/support/TestDesktop.h"
#include "tests/targets/ClapTestHost.h"
#include "tests/targets/HostedUnitSupport.h"
#include "tools/simunit/UnitProtocol.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace
{
using namespace ORV::test;

constexpr const char* pluginId = "com.orvane.velmorcv2";
constexpr int connectWithinMs = 30000;
constexpr int withinMs = 10000;

// The echo guard's hold (2000 ms) and some time for the unit to report what it was sent.
constexpr int pastTheEchoGuardMs = 3000;

// The unit's last value holds its knob back from being sent for 50 ms.
constexpr int pastTheMirrorGuardMs = 150;

template <typename Table>
const Table* extensionOf (const clap_plugin_t* plugin, const char* id)
{
    return static_cast<const Table*> (plugin->get_extension (plugin, id));
}

/** One plug-in instance as the host holds it, with its own host record. */
class HostedInstance
{
public:
    HostedInstance (const clap_plugin_factory_t& factory)
        : host (std::make_unique<ClapTestHost>())
        , plugin (factory.create_plugin (&factory, host->get(), pluginId))
    {
        if (plugin == nullptr)
            return;

        host->bind (plugin);

        if (! plugin->init (plugin))
            destroy();
    }

    ~HostedInstance() { destroy(); }

    bool isValid() const noexcept { return plugin != nullptr; }

    /** Closes the editor and destroys the plug-in, as a host does when it is removed. */
    void destroy()
    {
        if (plugin == nullptr)
            return;

        if (editorOpen)
            gui()->destroy (plugin);

        editorOpen = false;
        plugin->destroy (plugin);
        plugin = nullptr;
        host->bind (nullptr);
    }

    /** Creates the editor and embeds it in the window. */
    bool openEditor (XWindow parent)
    {
        if (! gui()->create (plugin, CLAP_WINDOW_API_X11, false))
            return false;

        editorOpen = true;
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        return gui()->set_scale (plugin, 1.0) && gui()->set_parent (plugin, &window) && gui()->show (plugin);
    }

    /** What the host does on its main thread between loop turns: flushes when asked to. */
    void serve()
    {
        if (plugin == nullptr)
            return;

        if (const auto requested = host->flushRequests.load(); requested != flushesServed)
        {
            flushesServed = requested;
            params()->flush (plugin, nullptr, received.get());
        }
    }

    double value (clap_id id) const
    {
        double v = std::numeric_limits<double>::quiet_NaN();
        params()->get_value (plugin, id, &v);
        return v;
    }

    /** A change of the host's own, handed over with a flush as hosts do while not processing. */
    void setValues (const std::map<int, double>& values)
    {
        InputEvents in;

        for (const auto& [id, v] : values)
            in.addParamValue (0, static_cast<clap_id> (id), v);

        OutputEvents ignored;
        params()->flush (plugin, in.get(), ignored.get());
    }

    /** The values the plug-in handed the host for the parameter, in order. */
    std::vector<double> reported (clap_id id) const
    {
        std::vector<double> values;

        for (const auto& e : received.events)
            if (e.paramId == id && e.type == CLAP_EVENT_PARAM_VALUE)
                values.push_back (e.value);

        return values;
    }

    std::vector<std::uint8_t> save() const
    {
        MemoryOutStream out;
        return state()->save (plugin, out.get()) ? out.bytes : std::vector<std::uint8_t> {};
    }

    bool load (const std::vector<std::uint8_t>& bytes) const
    {
        MemoryInStream in (bytes);
        return state()->load (plugin, in.get());
    }

    /** The plug-in's state as a save shows it now (an empty element when there is none, so that
        a check on it fails rather than crashes). */
    std::unique_ptr<juce::XmlElement> stateNow() const
    {
        const auto bytes = save();
        auto xml = stateXml (bytes.data(), bytes.size());
        return xml != nullptr ? std::move (xml) : std::make_unique<juce::XmlElement> ("NOSTATE");
    }

private:
    const clap_plugin_params_t* params() const { return extensionOf<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS); }
    const clap_plugin_state_t* state() const { return extensionOf<clap_plugin_state_t> (plugin, CLAP_EXT_STATE); }
    const clap_plugin_gui_t* gui() const { return extensionOf<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI); }

    std::unique_ptr<ClapTestHost> host;
    const clap_plugin_t* plugin = nullptr;
    bool editorOpen = false;
    int flushesServed = 0;
    OutputEvents received;
};

//==============================================================================
class ClapWithUnit : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The virtual screen comes first, for the framework inside the module to find.
        ensureTestDesktop();
        module = dlopen (ORV_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->init (ORV_CLAP_MODULE));
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        if (entry != nullptr)
            entry->deinit();

        if (module != nullptr)
            dlclose (module);

        module = nullptr;
        entry = nullptr;
        factory = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (factory, nullptr);
        windows = std::make_unique<HostWindows>();

        if (! windows->isOpen())
            GTEST_SKIP() << "no virtual X server";

        unit = startTestUnit();
        ASSERT_NE (unit, nullptr);
    }

    void TearDown() override
    {
        instances.clear();
        unit.reset();
        windows.reset();
    }

    HostedInstance& addInstance()
    {
        auto& instance = *instances.emplace_back (std::make_unique<HostedInstance> (*factory));
        EXPECT_TRUE (instance.isValid());
        return instance;
    }

    /** Runs the host's main loop until the condition holds or the time is up; returns whether it held. */
    bool runHostUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return ClapTestHost::pumpUntil ([&]
                                        {
                                            serveAll();
                                            return condition(); },
                                        timeoutMs);
    }

    /** Runs the host's main loop for the time; for checks that nothing changes meanwhile. */
    void runHostFor (int milliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        runHostUntil ([&]
                      { return juce::Time::getMillisecondCounterHiRes() >= deadline; },
                      milliseconds + 1000);
    }

    bool unitHoldsAll (const std::map<int, double>& values) const
    {
        return std::all_of (values.begin(), values.end(), [this] (const auto& c)
                            { return unitHolds (*unit, c.first, c.second); });
    }

    /** Whether the unit received a control change that set the control to the value (a request
        is logged just after the unit applied it: waits a little for it). */
    bool unitWasSent (int control, double value) const
    {
        return unit->waitForRequest ([&] (const ORV::sim::RequestRecord& request)
                                     {
                                         const auto pairs = ORV::sim::detail::parseKnobTarget (request.target);
                                         return pairs.has_value() && std::any_of (pairs->begin(), pairs->end(), [&] (const auto& pair)
                                                                                  { return pair.first == control && std::abs (pair.second - value) < 0.01; }); },
                                     withinMs);
    }

    static inline void* module = nullptr;
    static inline const clap_plugin_entry_t* entry = nullptr;
    static inline const clap_plugin_factory_t* factory = nullptr;

    std::unique_ptr<HostWindows> windows;
    std::unique_ptr<ORV::sim::SimulatedUnit> unit;
    std::vector<std::unique_ptr<HostedInstance>> instances;

private:
    void serveAll()
    {
        for (auto& instance : instances)
            instance->serve();
    }
};

TEST_F (ClapWithUnit, WithItsEditorEmbeddedThePluginFollowsTheUnit)
{
    unit->turnKnob (3, 77.0, false);

    auto& instance = addInstance();
    const auto parent = windows->make();
    ASSERT_TRUE (instance.openEditor (parent));
    EXPECT_TRUE (runHostUntil ([&]
                               { return windows->holdsOneViewableChild (parent); },
                               withinMs))
        << "the editor's window appears inside the host's window";

    ASSERT_TRUE (runHostUntil ([&]
                               { return connectedTo (instance.stateNow().get(), testUnitAddress); },
                               connectWithinMs))
        << "the plug-in finds the unit once its editor exists";
    EXPECT_EQ (instance.stateNow()->getStringAttribute ("SERIAL"), testUnitSerial);

    // The unit's values come in and end the pull phase.
    EXPECT_TRUE (runHostUntil ([&]
                               { return instance.value (3) == 77.0 && ! instance.stateNow()->getBoolAttribute ("PLUGIN_INIT", true); },
                               withinMs));

    // A knob turned on the unit reaches the host as a change of its parameter.
    unit->turnKnob (5, 33.0, false);
    EXPECT_TRUE (runHostUntil ([&]
                               {
                                   const auto values = instance.reported (5);
                                   return ! values.empty() && values.back() == 33.0; },
                               withinMs));
    EXPECT_EQ (instance.value (5), 33.0);

    // A change of the host's reaches the unit.
    runHostFor (pastTheMirrorGuardMs);
    instance.setValues ({ { 9, 127.5 }, { 11, 1.0 } });
    EXPECT_TRUE (runHostUntil ([&]
                               { return unitHolds (*unit, 9, 127.5) && unitHolds (*unit, 11, 1.0); },
                               withinMs));
    EXPECT_TRUE (unitWasSent (9, 127.5));
    EXPECT_TRUE (unitWasSent (11, 1.0));
}

TEST_F (ClapWithUnit, ASavedStatePutsItsValuesBackOnTheUnit)
{
    // A session with the unit: the host changes a few values, they reach the unit, and the host
    // keeps the plug-in's state with its project.
    const std::map<int, double> session { { 1, 51.0 }, { 9, 153.0 }, { 6, 12.5 }, { 10, 1.0 } };
    std::vector<std::uint8_t> saved;
    {
        auto& first = addInstance();
        ASSERT_TRUE (first.openEditor (windows->make()));
        ASSERT_TRUE (runHostUntil ([&]
                                   {
                                       const auto state = first.stateNow();
                                       return connectedTo (state.get(), testUnitAddress) && ! state->getBoolAttribute ("PLUGIN_INIT", true); },
                                   connectWithinMs));
        runHostFor (pastTheMirrorGuardMs);
        first.setValues (session);
        ASSERT_TRUE (runHostUntil ([&]
                                   { return unitHoldsAll (session); },
                                   withinMs));
        saved = first.save();
        ASSERT_GT (saved.size(), 9u);
        first.destroy();
    }

    // Meanwhile the unit is turned by hand.
    const std::map<int, double> byHand { { 1, 10.0 }, { 9, 240.0 }, { 6, 100.0 }, { 10, 0.0 } };

    for (const auto& [control, value] : byHand)
        unit->turnKnob (control, value, false);

    unit->clearRequests();

    // The project is opened again: a fresh instance loads the state and shows its values at once.
    auto& second = addInstance();
    ASSERT_TRUE (second.load (saved));

    for (const auto& [control, value] : session)
        EXPECT_EQ (second.value (static_cast<clap_id> (control)), value) << "control " << control;

    // Once its editor exists it finds the unit the state names and puts the values back on it.
    ASSERT_TRUE (second.openEditor (windows->make()));
    ASSERT_TRUE (runHostUntil ([&]
                               { return connectedTo (second.stateNow().get(), testUnitAddress); },
                               connectWithinMs));
    EXPECT_TRUE (runHostUntil ([&]
                               { return unitHoldsAll (session); },
                               withinMs))
        << "the restored values are pushed to the unit";

    for (const auto& [control, value] : session)
        EXPECT_TRUE (unitWasSent (control, value)) << "control " << control;

    // The unit's reports of its old values did not win: both sides keep the restored ones.
    runHostFor (pastTheEchoGuardMs);

    for (const auto& [control, value] : byHand)
    {
        const auto toHost = second.reported (static_cast<clap_id> (control));
        EXPECT_EQ (std::count (toHost.begin(), toHost.end(), value), 0) << "the unit's old value of control " << control << " reached the host";
    }

    for (const auto& [control, value] : session)
    {
        EXPECT_EQ (second.value (static_cast<clap_id> (control)), value) << "control " << control;
        EXPECT_TRUE (unitHolds (*unit, control, value)) << "control " << control;
    }
}
} // namespace
