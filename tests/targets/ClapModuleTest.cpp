// Drives the built VelmoRCv2.clap the way a CLAP host does: loads the module, goes through its
// entry record and factory, and talks to the plug-in only through the ABI.

#include "tests/support/XvfbDisplay.h"
#include "tests/targets/ClapTestHost.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <optional>
#include <ostream>
#include <set>

namespace
{
using ORV::test::ClapTestHost;
using ORV::test::HostOptions;
using ORV::test::InputEvents;
using ORV::test::MemoryInStream;
using ORV::test::MemoryOutStream;
using ORV::test::OutputEvents;
using ORV::test::StereoBlock;

constexpr const char* pluginId = "com.orvane.velmorcv2";

// Casts the untyped pointer that get_extension returns to the table type the caller names. A null
// result passes through unchanged, as it does for the unknown extension id checked further down,
// so callers check it before use.
template <typename Table>
const Table* extensionOf (const clap_plugin_t* plugin, const char* id)
{
    return static_cast<const Table*> (plugin->get_extension (plugin, id));
}

/** A plug-in instance with its own host record; destroyed with the guard. */
struct Instance
{
    // Destroyed only after the destructor body has run, so the plug-in's destroy call still has a
    // live host record.
    std::unique_ptr<ClapTestHost> host;
    // Null after a move, or after a test destroys the plug-in by hand. The destructor skips a null
    // pointer.
    const clap_plugin_t* plugin = nullptr;

    Instance() = default;

    // Moving hands the plug-in over and leaves null behind, so only one Instance ever calls
    // destroy on it. The return from create may use this. Copies are ruled out by the unique_ptr
    // member and the declared move constructor.
    Instance (Instance&& other) noexcept
        : host (std::move (other.host))
        , plugin (std::exchange (other.plugin, nullptr))
    {
    }

    ~Instance()
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // Each accessor asks the plug-in again on every call. Callers that use the result without a
    // check expect the extension to exist.
    const clap_plugin_params_t* params() const { return extensionOf<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS); }
    const clap_plugin_state_t* state() const { return extensionOf<clap_plugin_state_t> (plugin, CLAP_EXT_STATE); }
    const clap_plugin_gui_t* gui() const { return extensionOf<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI); }

    // Starts from NaN so that a get_value call that fails and leaves the slot untouched shows NaN
    // rather than a plausible zero. The failure is also recorded without stopping the test.
    double value (clap_id id) const
    {
        double v = std::numeric_limits<double>::quiet_NaN();
        EXPECT_TRUE (params()->get_value (plugin, id, &v)) << "id " << id;
        return v;
    }

    // Reads ids 0 through 12, the thirteen parameters, in id order. Two such vectors then compare
    // value by value across instances, or before and after a load.
    std::vector<double> allValues() const
    {
        std::vector<double> values;

        for (clap_id id = 0; id <= 12; ++id)
            values.push_back (value (id));

        return values;
    }

    /** Sets values the way a host does while the plug-in is not processing. */
    void flushValues (const std::vector<std::pair<clap_id, double>>& values, OutputEvents* out = nullptr) const
    {
        // Every value is queued at time 0 and goes to the plug-in as one batch.
        InputEvents in;

        for (auto [id, v] : values)
            in.addParamValue (0, id, v);

        // When the caller passes no list, the plug-in still gets a valid output list, and whatever
        // it writes there is dropped.
        OutputEvents ignored;
        params()->flush (plugin, in.get(), out != nullptr ? out->get() : ignored.get());
    }

    // Returns whatever the stream collected even when save fails. The failure shows only as a test
    // failure, and the bytes may be partial or empty.
    std::vector<std::uint8_t> save() const
    {
        MemoryOutStream out;
        EXPECT_TRUE (state()->save (plugin, out.get()));
        return out.bytes;
    }
};

// Fixture under every suite here. The module is loaded once per suite, and the entry and factory
// pointers live in static members that each test reads.
class ClapModule : public ::testing::Test
{
protected:
    // Order matters: init runs on the entry before get_factory is asked. A failed ASSERT returns
    // from this function early and leaves the later pointers null.
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here rather than
        // in the middle of a test. RTLD_LOCAL keeps the module's symbols out of the global
        // namespace.
        module = dlopen (ORV_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));
        ASSERT_NE (entry, nullptr);
        // The entry's init is given the same path that was passed to dlopen.
        ASSERT_TRUE (entry->init (ORV_CLAP_MODULE));
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
    }

    // Runs after the last test of the suite. Each pointer is checked first, so a setup that
    // stopped early still tears down what it made.
    static void TearDownTestSuite()
    {
        // A host may unload the module once every instance is gone; nothing may be left running.
        if (entry != nullptr)
            entry->deinit();

        if (module != nullptr)
        {
            // dlclose returns 0 on success, so any other result fails the suite.
            EXPECT_EQ (dlclose (module), 0);
        }

        // Cleared so that no later suite can use a pointer into the closed module before its own
        // setup reassigns these.
        module = nullptr;
        entry = nullptr;
        factory = nullptr;
    }

    // Builds a host record with the given options, creates the plug-in through the factory and
    // binds the record to it. With init false the caller makes the init call itself, as the
    // lifecycle cases do. A failed creation is recorded and yields an Instance with a null
    // plug-in.
    static Instance create (HostOptions options = {}, bool init = true)
    {
        Instance i;
        i.host = std::make_unique<ClapTestHost> (options);
        i.plugin = factory->create_plugin (factory, i.host->get(), pluginId);
        EXPECT_NE (i.plugin, nullptr);

        if (i.plugin != nullptr)
        {
            // The host record is bound to the plug-in before init is called.
            i.host->bind (i.plugin);

            if (init)
            {
                EXPECT_TRUE (i.plugin->init (i.plugin));
            }
        }

        return i;
    }

    // Static inline members: one copy for the process, shared by ClapModule and every fixture
    // derived from it.
    static inline void* module = nullptr;
    static inline const clap_plugin_entry_t* entry = nullptr;
    static inline const clap_plugin_factory_t* factory = nullptr;
};

// Extracts the XML from a saved state block. The first 8 bytes are a 4-byte tag and a 4-byte
// length, and the last byte is the terminating zero, so the text is size minus 9 bytes starting at
// offset 8; a 20-byte block gives 11 characters. Blocks of 9 bytes or fewer hold no text and give
// null.
std::unique_ptr<juce::XmlElement> xmlOfState (const std::vector<std::uint8_t>& block)
{
    if (block.size() <= 9)
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (block.data()) + 8, static_cast<int> (block.size()) - 9));
}

//==============================================================================
TEST_F (ClapModule, EntryAndFactoryDescribeOnePlugin)
{
    // The entry's CLAP version must be one these headers accept, with major version 1.
    EXPECT_TRUE (clap_version_is_compatible (entry->clap_version));
    EXPECT_EQ (entry->clap_version.major, 1u);
    // Only the plug-in factory is offered: a preset discovery factory id and a null id both yield
    // null.
    EXPECT_EQ (entry->get_factory ("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ (entry->get_factory (nullptr), nullptr);

    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    // Index 1 is past the single descriptor, so it yields null.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, pluginId);
    EXPECT_STREQ (d->name, "VelmoRCv2");
    EXPECT_STREQ (d->vendor, "Orvane");
    EXPECT_STREQ (d->version, "2.1.4");
    EXPECT_STREQ (d->description, "A remote Control for Velmo Audio Compressors by Orvane Audio Kalvander");

    ASSERT_NE (d->features, nullptr);
    std::vector<std::string> features;

    // The feature list is a null-terminated array of strings. It must hold exactly one entry.
    for (auto* f = d->features; *f != nullptr; ++f)
        features.emplace_back (*f);

    EXPECT_EQ (features, std::vector<std::string> { "audio-effect" });
}

// Ids must match exactly. An empty id, one missing its final character, one in other case, one
// with a trailing space and the display name are all refused.
TEST_F (ClapModule, UnknownIdsAndMissingHostsGiveNoInstance)
{
    ClapTestHost host;

    for (const char* id : { "", "com.orvane.velmorcv", "COM.ORVANE.VELMORCV2", "com.orvane.velmorcv2 ", "VelmoRCv2" })
        EXPECT_EQ (factory->create_plugin (factory, host.get(), id), nullptr) << "id '" << id << "'";

    EXPECT_EQ (factory->create_plugin (factory, host.get(), nullptr), nullptr);
    // A null host record is refused, just as a null id is.
    EXPECT_EQ (factory->create_plugin (factory, nullptr, pluginId), nullptr);

    // A copy of a valid host record with major version 0, which clap_version_is_compatible
    // rejects, so creation must fail on the version alone.
    clap_host_t tooOld = *host.get();
    tooOld.clap_version = { 0, 26, 0 };
    EXPECT_EQ (factory->create_plugin (factory, &tooOld, pluginId), nullptr);
}

//==============================================================================
// Lifecycle: the calls a host may make, in the orders it may make them, and some it may not.
enum class Step
{
    init,
    activate,
    // Activation at 0 Hz, and at NaN below, both of which the plug-in must refuse.
    activateAtZeroRate,
    activateAtNaNRate,
    // 192 kHz with the largest possible maximum block size. The Reactivate case expects it to be
    // accepted.
    activateHuge,
    deactivate,
    start,
    stop,
    process,
    // A 40000-frame block, where the plain process step uses 64 frames.
    processLong,
    reset
};

struct LifecycleCase
{
    // Also serves as the test name and as what PrintTo shows.
    const char* name;
    std::vector<std::pair<Step, bool>> steps; // the step and, where it returns something, the result expected
};

// gtest calls this to print a parameter in failure messages, so the case name appears instead of
// raw bytes.
void PrintTo (const LifecycleCase& c, std::ostream* os) { *os << c.name; }

// Parameterized on the lifecycle cases, while the module itself stays loaded by ClapModule.
class ClapLifecycle : public ClapModule
    , public ::testing::WithParamInterface<LifecycleCase>
{
};

TEST_P (ClapLifecycle, FollowsOrRefusesTheCalls)
{
    // Created without init, so each case decides whether and when init is called.
    auto instance = create ({}, false);
    const auto* p = instance.plugin;
    ASSERT_NE (p, nullptr);
    // Held for the whole case, so every call below, process included, is made inside this scope of
    // the host record.
    ClapTestHost::AudioThreadScope audio (*instance.host);
    int index = 0;

    for (auto [step, expected] : GetParam().steps)
    {
        // Numbers each step in failure messages, since a case repeats the same step.
        SCOPED_TRACE ("step " + std::to_string (index++));

        switch (step)
        {
            case Step::init:
                // For steps that return a value, the pair's flag is the expected result. For
                // deactivate, stop and reset the flag is ignored.
                EXPECT_EQ (p->init (p), expected);
                break;
            case Step::activate:
                EXPECT_EQ (p->activate (p, 48000.0, 1, 512), expected);
                break;
            case Step::activateAtZeroRate:
                EXPECT_EQ (p->activate (p, 0.0, 1, 512), expected);
                break;
            case Step::activateAtNaNRate:
                EXPECT_EQ (p->activate (p, std::nan (""), 1, 512), expected);
                break;
            case Step::activateHuge:
                EXPECT_EQ (p->activate (p, 192000.0, 1, std::numeric_limits<uint32_t>::max()), expected);
                break;
            case Step::deactivate:
                p->deactivate (p);
                break;
            case Step::start:
                EXPECT_EQ (p->start_processing (p), expected);
                break;
            case Step::stop:
                p->stop_processing (p);
                break;
            case Step::reset:
                p->reset (p);
                break;
            case Step::process:
            case Step::processLong:
            {
                // The second argument is true, the flag the pass-through cases call in place.
                // fillInput writes the samples that expectedSample reproduces.
                StereoBlock block (step == Step::process ? 64u : 40000u, true);
                block.fillInput();
                OutputEvents out;
                InputEvents in;
                block.process.in_events = in.get();
                block.process.out_events = out.get();
                const auto status = p->process (p, &block.process);
                // Only an error status counts as a refusal; any other status counts as accepted.
                EXPECT_EQ (status != CLAP_PROCESS_ERROR, expected);

                // An accepted block must leave the left channel as fillInput wrote it, frame by
                // frame.
                if (expected)
                {
                    for (uint32_t i = 0; i < block.process.frames_count; ++i)
                        ASSERT_EQ (block.inLeft[i], block.expectedSample (0, i)) << "frame " << i;
                }
                break;
            }
        }
    }

    // Whatever order the case takes, refused calls and destroy during processing included, the
    // host record must have counted no breach of its rules.
    EXPECT_EQ (instance.host->contractViolations.load(), 0);
}

// Case names become test names, so they must stay unique identifiers. RefusesOutOfOrderCalls
// traces the rules: activate and start before init fail; init succeeds once and a second init
// fails; start before activate and process before start fail; 0 Hz and NaN rates fail; a real
// activation succeeds and a second one fails; process while inactive fails; deactivating twice is
// harmless. DestroyWhileProcessing leaves the plug-in processing for the Instance destructor.
INSTANTIATE_TEST_SUITE_P (
    Orders,
    ClapLifecycle,
    ::testing::Values (
        LifecycleCase { "DestroyWithoutInit", {} },
        LifecycleCase { "InitThenDestroy", { { Step::init, true } } },
        LifecycleCase { "FullCycle",
                        { { Step::init, true }, { Step::activate, true }, { Step::start, true }, { Step::process, true }, { Step::stop, false }, { Step::deactivate, false } } },
        LifecycleCase { "Reactivate",
                        { { Step::init, true }, { Step::activate, true }, { Step::deactivate, false }, { Step::activateHuge, true }, { Step::start, true }, { Step::processLong, true }, { Step::stop, false }, { Step::deactivate, false } } },
        LifecycleCase { "StartStopRepeatedly",
                        { { Step::init, true }, { Step::activate, true }, { Step::start, true }, { Step::process, true }, { Step::stop, false }, { Step::start, true }, { Step::process, true }, { Step::reset, false }, { Step::process, true }, { Step::stop, false } } },
        LifecycleCase { "DestroyWhileProcessing",
                        { { Step::init, true }, { Step::activate, true }, { Step::start, true }, { Step::process, true } } },
        LifecycleCase { "RefusesOutOfOrderCalls",
                        { { Step::activate, false }, { Step::start, false }, { Step::init, true }, { Step::init, false }, { Step::start, false }, { Step::process, false }, { Step::activateAtZeroRate, false }, { Step::activateAtNaNRate, false }, { Step::activate, true }, { Step::activate, false }, { Step::deactivate, false }, { Step::process, false }, { Step::deactivate, false } } }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (ClapModule, AudioPortsAreOneStereoInPlacePair)
{
    auto instance = create();
    const auto* ports = extensionOf<clap_plugin_audio_ports_t> (instance.plugin, CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (ports->count (instance.plugin, isInput), 1u);

        clap_audio_port_info_t info;
        // Filled with a byte pattern first, so any field the plug-in does not write fails the
        // checks below instead of passing as zero.
        std::memset (&info, 0x5a, sizeof (info));
        ASSERT_TRUE (ports->get (instance.plugin, 0, isInput, &info));
        EXPECT_EQ (info.id, 0u);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.flags, static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ (info.channel_count, 2u);
        ASSERT_NE (info.port_type, nullptr);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        // Port 0 pairs with port 0 on the other side.
        EXPECT_EQ (info.in_place_pair, 0u);
        // Index 1 is past the single port on each side.
        EXPECT_FALSE (ports->get (instance.plugin, 1, isInput, &info));
    }

    const auto* latency = extensionOf<clap_plugin_latency_t> (instance.plugin, CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    // Latency is asked while active, at 44.1 kHz with block bounds 32 to 256, and must be 0.
    ASSERT_TRUE (instance.plugin->activate (instance.plugin, 44100.0, 32, 256));
    EXPECT_EQ (latency->get (instance.plugin), 0u);
    instance.plugin->deactivate (instance.plugin);

    // An extension id the plug-in does not know yields null.
    EXPECT_EQ (instance.plugin->get_extension (instance.plugin, "clap.no-such-extension"), nullptr);
}

//==============================================================================
struct PassThroughCase
{
    // Passed to StereoBlock as its in-place flag.
    bool inPlace;
    uint32_t frames;
    // The maximum frame count given to activate. Every case keeps frames at or below it.
    uint32_t maxFrames;
};

void PrintTo (const PassThroughCase& c, std::ostream* os)
{
    *os << (c.inPlace ? "in place, " : "out of place, ") << c.frames << " frames, max " << c.maxFrames;
}

class ClapPassThrough : public ClapModule
    , public ::testing::WithParamInterface<PassThroughCase>
{
};

TEST_P (ClapPassThrough, OutputEqualsInput)
{
    const auto [inPlace, frames, maxFrames] = GetParam();
    auto instance = create();
    const auto* p = instance.plugin;
    ClapTestHost::AudioThreadScope audio (*instance.host);
    ASSERT_TRUE (p->activate (p, 48000.0, 1, maxFrames));
    ASSERT_TRUE (p->start_processing (p));

    StereoBlock block (frames, inPlace);
    block.fillInput();
    // Every bit is set before processing. Since the output is not constant, the plug-in must clear
    // the mask, and the check after process shows it did.
    block.output.constant_mask = ~0ull;
    InputEvents in;
    OutputEvents out;
    block.process.in_events = in.get();
    block.process.out_events = out.get();
    ASSERT_EQ (p->process (p, &block.process), CLAP_PROCESS_CONTINUE);

    for (uint32_t i = 0; i < frames; ++i)
    {
        ASSERT_EQ (block.outPointers[0][i], block.expectedSample (0, i)) << "left, frame " << i;
        ASSERT_EQ (block.outPointers[1][i], block.expectedSample (1, i)) << "right, frame " << i;
        // Checked for both kinds of block: after processing, the input buffer must still hold the
        // original samples.
        ASSERT_EQ (block.inLeft[i], block.expectedSample (0, i)) << "the input stays as it was";
    }

    EXPECT_EQ (block.output.constant_mask, 0u);
    // Pass-through with no input events must produce no output events.
    EXPECT_TRUE (out.events.empty());

    p->stop_processing (p);
    p->deactivate (p);
}

// Cases run from one frame up to 40000, in both layouts, with maxFrames equal to frames or larger.
INSTANTIATE_TEST_SUITE_P (Blocks,
                          ClapPassThrough,
                          ::testing::Values (PassThroughCase { true, 1, 1 },
                                             PassThroughCase { false, 1, 64 },
                                             PassThroughCase { true, 64, 64 },
                                             PassThroughCase { false, 333, 512 },
                                             PassThroughCase { true, 4096, 4096 },
                                             PassThroughCase { false, 40000, 40000 },
                                             PassThroughCase { true, 40000, 40000 }),
                          [] (const auto& testInfo)
                          {
                              // A name joins the layout and the frame count, as in InPlace4096 or
                              // OutOfPlace333. Each name in the list is distinct, as gtest
                              // requires.
                              return std::string (testInfo.param.inPlace ? "InPlace" : "OutOfPlace") + std::to_string (testInfo.param.frames);
                          });

TEST_F (ClapModule, ProcessToleratesMissingBuffers)
{
    auto instance = create();
    const auto* p = instance.plugin;
    ClapTestHost::AudioThreadScope audio (*instance.host);
    ASSERT_TRUE (p->activate (p, 48000.0, 1, 128));
    ASSERT_TRUE (p->start_processing (p));

    // No input port at all: the output is silence.
    StereoBlock noInput (128, false);
    // With no input ports at all, the output must read as zero in all 128 frames.
    noInput.process.audio_inputs = nullptr;
    noInput.process.audio_inputs_count = 0;
    EXPECT_EQ (p->process (p, &noInput.process), CLAP_PROCESS_CONTINUE);

    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ (noInput.outLeft[i], 0.0f);

    // An output port with one channel instead of two, and a null 32-bit buffer on the input.
    StereoBlock narrow (128, false);
    narrow.fillInput();
    // The host offers one output channel. Only the left output is checked, at frame 5, against the
    // input.
    narrow.output.channel_count = 1;
    EXPECT_EQ (p->process (p, &narrow.process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (narrow.outLeft[5], narrow.expectedSample (0, 5));

    StereoBlock no32 (128, false);
    // The input port has a null 32-bit buffer, and the right output at frame 7 must then be zero.
    no32.input.data32 = nullptr;
    EXPECT_EQ (p->process (p, &no32.process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (no32.outRight[7], 0.0f);

    // No events lists and no frames.
    StereoBlock empty (0, true);
    // Zero frames and no event lists still make a normal block. Only a null process record is an
    // error.
    EXPECT_EQ (p->process (p, &empty.process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (p->process (p, nullptr), CLAP_PROCESS_ERROR);

    p->stop_processing (p);
    p->deactivate (p);
}

//==============================================================================
struct ParameterRow
{
    clap_id id;
    const char* name;
    // 255 for the continuous controls, 1 for the switches.
    double maxValue;
    // Whether CLAP_PARAM_IS_STEPPED must be set.
    bool stepped;
};

TEST_F (ClapModule, ParametersAreTheThirteenControlsInHostOrder)
{
    // Rows are in get_info index order, and the ids are not in index order: index 0 is id 1, and
    // index 9 is id 0.
    const ParameterRow rows[] = {
        { 1, "Low Boost", 255.0, false },
        { 3, "Low Freq", 255.0, false },
        { 5, "High Freq", 255.0, false },
        { 7, "Hi Boost", 255.0, false },
        { 9, "Output", 255.0, false },
        { 2, "Threshold", 255.0, false },
        { 4, "Attack", 255.0, false },
        { 6, "Release", 255.0, false },
        { 8, "Ratio", 255.0, false },
        { 0, "Bypass", 1.0, true },
        { 10, "60 Hz", 1.0, true },
        { 11, "120 Hz", 1.0, true },
        { 12, "Routing", 1.0, true },
    };

    auto instance = create();
    const auto* params = instance.params();
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->count (instance.plugin), 13u);

    for (uint32_t index = 0; index < 13; ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (row.name);
        clap_param_info_t info;
        // Byte pattern first, so any unwritten field fails the checks.
        std::memset (&info, 0x5a, sizeof (info));
        ASSERT_TRUE (params->get_info (instance.plugin, index, &info));
        EXPECT_EQ (info.id, row.id);
        EXPECT_STREQ (info.name, row.name);
        // The module path must be an empty string.
        EXPECT_STREQ (info.module, "");
        EXPECT_EQ (info.min_value, 0.0);
        EXPECT_EQ (info.max_value, row.maxValue);
        EXPECT_EQ (info.default_value, 0.0);
        // Every parameter is automatable.
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, row.stepped);
        // None may be hidden, read-only or modulatable, or carry the CLAP bypass flag, id 0
        // included.
        EXPECT_EQ (info.flags & (CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_MODULATABLE), 0u);
        // Each parameter starts at its default of 0.
        EXPECT_EQ (instance.value (row.id), 0.0);
    }

    clap_param_info_t info;
    // Index 13 and id 13 are past the thirteen parameters, and CLAP_INVALID_ID is refused as well.
    EXPECT_FALSE (params->get_info (instance.plugin, 13, &info));
    double v = 0.0;
    EXPECT_FALSE (params->get_value (instance.plugin, 13, &v));
    EXPECT_FALSE (params->get_value (instance.plugin, CLAP_INVALID_ID, &v));
}

TEST_F (ClapModule, HostEventsReachTheProcessorAtTheirTimes)
{
    auto instance = create();
    const auto* p = instance.plugin;
    ClapTestHost::AudioThreadScope audio (*instance.host);
    ASSERT_TRUE (p->activate (p, 48000.0, 1, 64));
    ASSERT_TRUE (p->start_processing (p));

    // Events are sorted by time within the 64-frame block, frames 0 to 63, and each one tests one
    // rule for how a value is taken.
    InputEvents in;
    in.addParamValue (0, 9, 12.0);
    in.addParamValue (10, 3, 127.5);
    in.addParamValue (20, 10, 1.0);
    in.addParamValue (30, 1, 300.0); // beyond the range: clamped
    in.addParamValue (31, 99, 5.0); // unknown id: ignored
    // NaN is dropped, so id 5 stays at 0.
    in.addParamValue (32, 5, std::nan (""));
    in.addParamValue (63, 12, 0.7); // a switch takes the nearest legal value

    clap_event_param_value_t otherSpace {};
    // Header fields in order: size, time 40, space id 7 instead of the core space, type and flags.
    // An event outside the core space is ignored, so id 7 stays at 0.
    otherSpace.header = { sizeof (otherSpace), 40, 7, CLAP_EVENT_PARAM_VALUE, 0 };
    otherSpace.param_id = 7;
    otherSpace.value = 99.0;
    in.addRaw (&otherSpace, sizeof (otherSpace));

    // A PARAM_VALUE header whose size covers the header alone, with no body. It must be ignored.
    clap_event_header_t truncated { sizeof (clap_event_header_t), 41, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    in.addRaw (&truncated, sizeof (truncated));

    StereoBlock block (64, true);
    block.fillInput();
    OutputEvents out;
    block.process.in_events = in.get();
    block.process.out_events = out.get();
    ASSERT_EQ (p->process (p, &block.process), CLAP_PROCESS_CONTINUE);

    // The rules traced: 12 and 127.5 land as sent, 300 is clamped to 255, 0.7 on a switch becomes
    // 1, and the NaN and other-space events leave 0.
    EXPECT_EQ (instance.value (9), 12.0);
    EXPECT_EQ (instance.value (3), 127.5);
    EXPECT_EQ (instance.value (10), 1.0);
    EXPECT_EQ (instance.value (1), 255.0);
    EXPECT_EQ (instance.value (5), 0.0);
    EXPECT_EQ (instance.value (7), 0.0);
    EXPECT_EQ (instance.value (12), 1.0);
    EXPECT_TRUE (out.events.empty()) << "the host's own changes do not come back to it";

    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ (block.inLeft[i], block.expectedSample (0, i));

    p->stop_processing (p);
    p->deactivate (p);

    // The values are the processor's: they are what its state carries.
    const auto xml = xmlOfState (instance.save());
    ASSERT_NE (xml, nullptr);
    const auto* param3 = xml->getChildByAttribute ("id", "3");
    ASSERT_NE (param3, nullptr);
    EXPECT_EQ (param3->getDoubleAttribute ("value"), 127.5);
    // The child for id 1 must be present, because its pointer is used without a check.
    EXPECT_EQ (xml->getChildByAttribute ("id", "1")->getDoubleAttribute ("value"), 255.0);
    EXPECT_EQ (instance.host->contractViolations.load(), 0);
}

TEST_F (ClapModule, FlushWhileInactiveAppliesValues)
{
    auto instance = create();
    OutputEvents out;
    // Flushed with no activation at all: the values take effect at once and nothing is echoed.
    instance.flushValues ({ { 7, 42.0 }, { 0, 1.0 } }, &out);
    EXPECT_EQ (instance.value (7), 42.0);
    EXPECT_EQ (instance.value (0), 1.0);
    EXPECT_TRUE (out.events.empty());
    // Null lists on flush must be accepted without a crash.
    instance.params()->flush (instance.plugin, nullptr, nullptr);
}

TEST_F (ClapModule, TextsAreTheProcessorsOwn)
{
    auto instance = create();
    const auto* params = instance.params();
    char text[64];

    // The values on id 3 include fractions. Each must print as text that parses back to the same
    // number, and text_to_value must return that number too.
    for (const double v : { 0.0, 0.25, 64.5, 127.5, 255.0 })
    {
        ASSERT_TRUE (params->value_to_text (instance.plugin, 3, v, text, sizeof (text)));
        EXPECT_DOUBLE_EQ (std::strtod (text, nullptr), v) << text;
        double back = -1.0;
        ASSERT_TRUE (params->text_to_value (instance.plugin, 3, text, &back));
        EXPECT_DOUBLE_EQ (back, v);
    }

    // Switch texts: 1 reads On and 0 reads Off.
    ASSERT_TRUE (params->value_to_text (instance.plugin, 0, 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "On");
    ASSERT_TRUE (params->value_to_text (instance.plugin, 11, 0.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Off");

    double value = -1.0;
    // Parsing is case-insensitive for switches, and an out-of-range number is clamped: 300 on id 9
    // gives 255.
    EXPECT_TRUE (params->text_to_value (instance.plugin, 12, "on", &value));
    EXPECT_EQ (value, 1.0);
    EXPECT_TRUE (params->text_to_value (instance.plugin, 12, "Off", &value));
    EXPECT_EQ (value, 0.0);
    EXPECT_TRUE (params->text_to_value (instance.plugin, 9, "300", &value));
    EXPECT_EQ (value, 255.0);

    // A small buffer gets a terminated prefix, never more than its capacity.
    char small[4] = { 'x', 'x', 'x', 'x' };
    // Capacity 4 leaves room for 3 characters and the zero, so 127.5 becomes 127. The fourth byte,
    // an x before the call, must now be the terminator.
    ASSERT_TRUE (params->value_to_text (instance.plugin, 3, 127.5, small, sizeof (small)));
    EXPECT_EQ (std::strlen (small), 3u);
    EXPECT_STREQ (small, "127");

    // An unknown id 13, zero capacity, a null buffer and null text are each refused.
    EXPECT_FALSE (params->value_to_text (instance.plugin, 13, 1.0, text, sizeof (text)));
    EXPECT_FALSE (params->value_to_text (instance.plugin, 3, 1.0, text, 0));
    EXPECT_FALSE (params->value_to_text (instance.plugin, 3, 1.0, nullptr, 16));
    EXPECT_FALSE (params->text_to_value (instance.plugin, 13, "1", &value));
    EXPECT_FALSE (params->text_to_value (instance.plugin, 3, nullptr, &value));
}

//==============================================================================
TEST_F (ClapModule, StateMovesToASecondInstance)
{
    auto first = create();
    // Five values across continuous controls and switches, so the copy can be compared in full.
    first.flushValues ({ { 3, 127.5 }, { 9, 42.25 }, { 0, 1.0 }, { 12, 1.0 }, { 2, 255.0 } });

    // Written in small pieces, as some hosts take them.
    MemoryOutStream out (7);
    ASSERT_TRUE (first.state()->save (first.plugin, out.get()));
    const auto& block = out.bytes;
    ASSERT_GT (block.size(), 9u);
    // Layout checks: a 4-byte tag, a little-endian length, the XML text and a final zero. The
    // length counts the text alone, so it equals size minus 9.
    EXPECT_EQ (std::memcmp (block.data(), "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt (block.data() + 4);
    EXPECT_EQ (length, block.size() - 9);
    EXPECT_EQ (block.back(), 0);
    const auto xml = xmlOfState (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VELMORC");

    auto second = create();
    const auto rescansBefore = second.host->rescanRequests.load();
    // Read back through a stream built with 5 as its second argument, in the manner of the
    // piecewise write above. load must still succeed.
    MemoryInStream in (block, 5);
    ASSERT_TRUE (second.state()->load (second.plugin, in.get()));
    // After loading, every value must match the first instance.
    EXPECT_EQ (second.allValues(), first.allValues());
    EXPECT_EQ (second.value (9), 42.25);
    // A successful load asks the host to rescan exactly once, with the values flag set.
    EXPECT_EQ (second.host->rescanRequests.load(), rescansBefore + 1);
    EXPECT_NE (second.host->lastRescanFlags.load() & CLAP_PARAM_RESCAN_VALUES, 0u);

    // Values the host loaded itself do not come back to it as edits.
    OutputEvents echoes;
    // Flush with no input list: the loaded values must not come back out as parameter changes.
    second.params()->flush (second.plugin, nullptr, echoes.get());
    EXPECT_TRUE (echoes.events.empty());
}

TEST_F (ClapModule, SaveFailsOnABrokenStream)
{
    auto instance = create();

    // Writes that return 0 and writes that return -1 must each make save report failure.
    for (const int64_t failure : { 0, -1 })
    {
        MemoryOutStream broken (-1, failure);
        EXPECT_FALSE (instance.state()->save (instance.plugin, broken.get())) << "write returns " << failure;
    }

    // A null stream makes both save and load fail.
    EXPECT_FALSE (instance.state()->save (instance.plugin, nullptr));
    EXPECT_FALSE (instance.state()->load (instance.plugin, nullptr));
}

struct StateCase
{
    const char* name;
    // Builds the bytes to load from the block the instance has just saved.
    std::function<std::vector<std::uint8_t> (const std::vector<std::uint8_t>& valid)> make;
    // The fault the input stream injects while the plug-in reads.
    MemoryInStream::Fault fault;
    // Whether load must succeed. Every accepted case here sets id 3 to 99.
    bool accepted;
};

// Builds a state block in the layout save writes: a tag, a length placeholder, the text and a zero
// byte, then patches the length in.
std::vector<std::uint8_t> blockOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    // Placeholder for the length, overwritten once the size is known.
    out.writeInt (0);
    // The UTF-8 bytes of the text, without a terminator; the zero byte follows.
    out << xmlText;
    out.writeByte (0);
    // Flushing trims the external block to what was written, so getSize below counts only these
    // bytes.
    out.flush();
    // The length counts the text alone: a 100-byte text gives a 109-byte block and a length of
    // 100.
    const auto length = static_cast<juce::uint32> (block.getSize() - 9); // x86-64: little-endian
    std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

// Rebuilds a saved block with its root renamed and parameter 3 set to 99, so an accepted load
// shows through value(3). The saved block must parse, because the result is used without a check.
// If no child has id 3, the values stay as they were.
std::vector<std::uint8_t> withParam3 (const std::vector<std::uint8_t>& valid, const juce::String& rootName)
{
    auto xml = xmlOfState (valid);
    xml->setTagName (rootName);

    if (auto* p = xml->getChildByAttribute ("id", "3"))
        p->setAttribute ("value", 99.0);

    // Serialized on one line, then framed again with a new length.
    return blockOf (xml->toString (juce::XmlElement::TextFormat().singleLine()));
}

void PrintTo (const StateCase& c, std::ostream* os) { *os << c.name; }

class ClapStateLoad : public ClapModule
    , public ::testing::WithParamInterface<StateCase>
{
};

TEST_P (ClapStateLoad, AcceptsOnlyCompleteBlocks)
{
    auto instance = create();
    // Values differ from the defaults, so a refused load that reset anything would show in the
    // comparison below.
    instance.flushValues ({ { 3, 10.0 }, { 0, 1.0 } });
    const auto valid = instance.save();
    ASSERT_GT (valid.size(), 9u);
    const auto before = instance.allValues();
    const auto rescans = instance.host->rescanRequests.load();

    // Each case's bytes and fault go into a new stream.
    MemoryInStream in (GetParam().make (valid), 1000, GetParam().fault);
    EXPECT_EQ (instance.state()->load (instance.plugin, in.get()), GetParam().accepted);

    if (GetParam().accepted)
    {
        EXPECT_EQ (instance.value (3), 99.0);
    }
    else
    {
        EXPECT_EQ (instance.allValues(), before) << "a refused load changes nothing";
        // A refused load asks for no rescan.
        EXPECT_EQ (instance.host->rescanRequests.load(), rescans);
    }

    // At most 16 MiB plus 8 KiB, 16785408 bytes, may be handed to the plug-in, the endless stream
    // included.
    EXPECT_LE (in.bytesHandedOut, 16u * 1024u * 1024u + 8192u) << "the read stops at its limit";
}

using Bytes = std::vector<std::uint8_t>;
using Fault = MemoryInStream::Fault;

// Only the two complete blocks whose root is VELMORC, in either case, are accepted. Every other
// case, from empty input to stream faults, must be refused.
INSTANTIATE_TEST_SUITE_P (
    Streams,
    ClapStateLoad,
    ::testing::Values (
        StateCase { "Complete", [] (const Bytes& v)
                    { return withParam3 (v, "VELMORC"); },
                    Fault::none,
                    true },
        StateCase { "RootInLowerCase", [] (const Bytes& v)
                    { return withParam3 (v, "velmorc"); },
                    Fault::none,
                    true },
        StateCase { "Empty", [] (const Bytes&)
                    { return Bytes {}; },
                    Fault::none,
                    false },
        StateCase { "Text", [] (const Bytes&)
                    { return Bytes { 'h', 'e', 'l', 'l', 'o' }; },
                    Fault::none,
                    false },
        StateCase { "HeaderOnly", [] (const Bytes& v)
                    { return Bytes (v.begin(), v.begin() + 8); },
                    Fault::none,
                    false },
        StateCase { "TruncatedToHalf", [] (const Bytes& v)
                    { return Bytes (v.begin(), v.begin() + static_cast<long> (v.size() / 2)); },
                    Fault::none,
                    false },
        StateCase { "MissingClosingZero", [] (const Bytes& v)
                    { return Bytes (v.begin(), v.end() - 1); },
                    Fault::none,
                    false },
        StateCase { "TrailingBytes",
                    [] (const Bytes& v)
                    {
                        auto b = withParam3 (v, "VELMORC");
                        // Three bytes past the closing zero make the block longer than its length
                        // says.
                        b.insert (b.end(), { 1, 2, 3 });
                        return b;
                    },
                    Fault::none,
                    false },
        StateCase { "WrongMagic",
                    [] (const Bytes& v)
                    {
                        auto b = withParam3 (v, "VELMORC");
                        // Only the first tag byte changes, and the rest stays a valid block.
                        b[0] = 'X';
                        return b;
                    },
                    Fault::none,
                    false },
        StateCase { "OtherRoot", [] (const Bytes& v)
                    { return withParam3 (v, "PRESET"); },
                    Fault::none,
                    false },
        StateCase { "NotXml", [] (const Bytes&)
                    { return blockOf ("<VELMORC><PARAM id=\"3\" value=\"99\">"); },
                    Fault::none,
                    false },
        StateCase { "DocumentType",
                    [] (const Bytes&)
                    { return blockOf ("<!DOCTYPE VELMORC [<!ENTITY a \"b\">]><VELMORC><PARAM id=\"3\" value=\"99\"/></VELMORC>"); },
                    Fault::none,
                    false },
        StateCase { "DeeplyNested",
                    [] (const Bytes&)
                    {
                        // Well-formed but far deeper than any state: refused before any recursive parse.
                        return blockOf ("<VELMORC>" + juce::String::repeatedString ("<a>", 60000)
                                        + juce::String::repeatedString ("</a>", 60000) + "</VELMORC>");
                    },
                    Fault::none,
                    false },
        StateCase { "ReadErrorAtEnd", [] (const Bytes& v)
                    { return withParam3 (v, "VELMORC"); },
                    Fault::errorAtEnd,
                    false },
        StateCase { "StreamClaimsTooMuch", [] (const Bytes& v)
                    { return withParam3 (v, "VELMORC"); },
                    Fault::claimsTooMuch,
                    false },
        StateCase { "EndlessStream", [] (const Bytes&)
                    { return Bytes {}; },
                    Fault::endless,
                    false }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (ClapModule, InstancesKeepTheirOwnProcessors)
{
    // Three instances from one module. Values flushed into two of them must stay separate, and the
    // untouched third keeps 0.
    auto a = create();
    auto b = create();
    auto c = create();
    a.flushValues ({ { 3, 1.0 } });
    b.flushValues ({ { 3, 2.0 } });

    EXPECT_EQ (a.value (3), 1.0);
    EXPECT_EQ (b.value (3), 2.0);
    EXPECT_EQ (c.value (3), 0.0);

    // Processing one leaves the others alone.
    ClapTestHost::AudioThreadScope audio (*b.host);
    // Only b is activated; a and c stay inactive.
    ASSERT_TRUE (b.plugin->activate (b.plugin, 48000.0, 1, 32));
    ASSERT_TRUE (b.plugin->start_processing (b.plugin));
    InputEvents in;
    // The block gets an input list but no output list, and its input is not filled.
    in.addParamValue (0, 3, 200.0);
    StereoBlock block (32, true);
    block.process.in_events = in.get();
    ASSERT_EQ (b.plugin->process (b.plugin, &block.process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (b.value (3), 200.0);
    EXPECT_EQ (a.value (3), 1.0);
    b.plugin->stop_processing (b.plugin);
    b.plugin->deactivate (b.plugin);
}

//==============================================================================
// The main loop: the framework inside the module runs on the host's main thread, pumped by what
// the host offers.
struct LoopCase
{
    const char* name;
    bool timers;
    bool fds;
};

void PrintTo (const LoopCase& c, std::ostream* os) { *os << c.name; }

class ClapMainLoop : public ClapModule
    , public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P (ClapMainLoop, RegistersWithTheHostAndLetsGo)
{
    HostOptions options;
    options.timers = GetParam().timers;
    options.fds = GetParam().fds;

    {
        // Inner scope, so the Instance and its host record are gone before the test ends.
        auto instance = create (options);

        if (options.timers)
        {
            // When timers are offered, the plug-in registers exactly one, with a 20 ms period.
            ASSERT_EQ (instance.host->timers.size(), 1u);
            EXPECT_EQ (instance.host->timers.begin()->second.periodMs, 20u);
        }
        else
        {
            EXPECT_TRUE (instance.host->timers.empty());
        }

        // Descriptors are registered exactly when the host offers them, each for reading only.
        EXPECT_EQ (instance.host->descriptors.empty(), ! options.fds);

        for (auto& [fd, flags] : instance.host->descriptors)
            EXPECT_EQ (flags, static_cast<uint32_t> (CLAP_POSIX_FD_READ));

        // The framework's own timers post messages; with neither timers nor descriptors the
        // plug-in asks for main-thread callbacks to dispatch them.
        if (! options.timers && ! options.fds)
            EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                                  { return instance.host->callbackRequests.load() > 0; },
                                                  5000));
        else
            ClapTestHost::pumpUntil ([]
                                     { return false; },
                                     100);

        // Callback requests appear only when neither timers nor descriptors are offered. The other
        // cases pump the loop for 100 ms with a predicate that never holds, which gives any
        // request time to show.
        EXPECT_EQ (instance.host->callbackRequests.load() > 0, ! options.timers && ! options.fds);

        EXPECT_EQ (instance.host->contractViolations.load(), 0);

        // The host pointer is kept so the checks can run after the plug-in is destroyed by hand.
        // plugin is set to null so the Instance destructor does not destroy it a second time.
        const auto* host = instance.host.get();
        instance.plugin->destroy (instance.plugin);
        instance.plugin = nullptr;
        EXPECT_TRUE (host->timers.empty()) << "destroy unregisters the timer";
        EXPECT_TRUE (host->descriptors.empty()) << "destroy unregisters the descriptors";
    }
}

// All four combinations of the host offering timers and descriptors.
INSTANTIATE_TEST_SUITE_P (HostSupport,
                          ClapMainLoop,
                          ::testing::Values (LoopCase { "TimersAndDescriptors", true, true },
                                             LoopCase { "TimersOnly", true, false },
                                             LoopCase { "DescriptorsOnly", false, true },
                                             LoopCase { "Neither", false, false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

// Descriptors are registered with one host at a time. The second instance gets none while the
// first lives, and it takes over the same set, descriptors and flags alike, once the first is
// destroyed.
TEST_F (ClapModule, DescriptorsMoveToAnotherInstance)
{
    auto first = create();
    auto second = create();
    // Copied, because destroy empties the first host's map.
    const auto registered = first.host->descriptors;
    EXPECT_FALSE (registered.empty());
    EXPECT_TRUE (second.host->descriptors.empty()) << "one registration per descriptor";

    first.plugin->destroy (first.plugin);
    first.plugin = nullptr;
    EXPECT_TRUE (first.host->descriptors.empty());
    EXPECT_EQ (second.host->descriptors, registered);
}
//==============================================================================
// The editor.
TEST_F (ClapModule, OffersAnEmbeddedX11EditorOnly)
{
    auto instance = create();
    const auto* gui = instance.gui();
    ASSERT_NE (gui, nullptr);
    const auto* p = instance.plugin;

    // Only embedded X11 is offered: floating X11, Wayland, Win32 and a null api are each refused.
    EXPECT_TRUE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_WIN32, false));
    EXPECT_FALSE (gui->is_api_supported (p, nullptr, false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (p, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);

    // create also fails for a floating window and for a refused api.
    EXPECT_FALSE (gui->create (p, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->create (p, CLAP_WINDOW_API_WAYLAND, false));

    uint32_t w = 0, h = 0;
    // Before create, get_size and show fail, and destroy does nothing.
    EXPECT_FALSE (gui->get_size (p, &w, &h)) << "no editor yet";
    EXPECT_FALSE (gui->show (p));
    gui->destroy (p); // nothing to destroy: harmless
}

// Incremented by recordXError for each X error.
int xErrors = 0;

// Returning 0 lets Xlib carry on after the error.
int recordXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

/** Tests that put the editor on a (virtual) screen, in a window the test host made. */
class ClapEditor : public ClapModule
{
protected:
    // Skips the test when no virtual display exists. TearDown still runs and sees a null display.
    void SetUp() override
    {
        auto* xvfb = ORV::test::XvfbDisplay::shared();

        if (xvfb == nullptr)
            GTEST_SKIP() << "Xvfb is not available";

        // Opens a connection to the shared virtual display by its name.
        display = XOpenDisplay (xvfb->name().c_str());
        ASSERT_NE (display, nullptr);
        // Hosts install an X error handler (their toolkits do); without one Xlib ends the process.
        XSetErrorHandler (recordXError);
    }

    // Destroys the parent windows that makeParent made, then closes the connection.
    void TearDown() override
    {
        if (display == nullptr)
            return;

        for (auto w : parents)
            XDestroyWindow (display, w);

        XCloseDisplay (display);
    }

    /** A host window of its own on the screen, below the ones made before (the screen holds three;
        an obscured window keeps no content to read back). */
    Window makeParent()
    {
        // Each parent sits 600 pixels below the last and is 580 tall, leaving a 20-pixel gap so
        // that none overlaps another: the second parent starts at y 600 and the third at y 1200.
        const auto y = static_cast<int> (parents.size()) * 600;
        const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, y, 2600, 580, 0, 0, 0);
        XMapWindow (display, w);
        // XSync waits until the server has handled the map, so the window exists before the
        // plug-in is given it.
        XSync (display, False);
        parents.push_back (w);
        return w;
    }

    // Lists the direct children of a window. The list is empty when the query fails.
    std::vector<Window> childrenOf (Window parent)
    {
        // A round trip first, so the answer reflects every request this connection sent before it.
        XSync (display, False);
        Window root = 0, parentOfParent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0)
        {
            result.assign (children, children + count);
            // The array belongs to Xlib and is freed with XFree after copying.
            XFree (children);
        }

        return result;
    }

    // Nullopt when the server cannot report attributes, as for a window already gone. The
    // installed handler counts the X error instead of ending the process.
    std::optional<XWindowAttributes> attributesOf (Window w)
    {
        XSync (display, False);
        XWindowAttributes a {};

        if (XGetWindowAttributes (display, w, &a) == 0)
            return std::nullopt;

        return a;
    }

    // IsViewable means the window is mapped and every ancestor is mapped too.
    bool isViewable (Window w)
    {
        const auto a = attributesOf (w);
        return a.has_value() && a->map_state == IsViewable;
    }

    /** The number of different colours on a grid of points across the window. */
    int coloursIn (Window w)
    {
        // A window that is not viewable, or is smaller than 2 by 2, counts as 0 colours, so paints
        // keeps waiting.
        const auto a = attributesOf (w);

        if (! a.has_value() || a->map_state != IsViewable || a->width < 2 || a->height < 2)
            return 0;

        // Reads the whole window back. Any part obscured by another window would hold nothing to
        // read.
        auto* image = XGetImage (display, w, 0, 0, static_cast<unsigned> (a->width), static_cast<unsigned> (a->height), AllPlanes, ZPixmap);

        if (image == nullptr)
            return 0;

        std::set<unsigned long> colours;

        // Samples a 96 by 32 grid spread edge to edge. x * (width - 1) / 95 maps 0 to the first
        // column and 95 to the last, so at width 1232 the last sample is column 1231.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 96; ++x)
                colours.insert (XGetPixel (image, x * (a->width - 1) / 95, y * (a->height - 1) / 31));

        XDestroyImage (image);
        // More than one colour means something was drawn.
        return static_cast<int> (colours.size());
    }

    /** Opens the editor of an instance in a new parent window; returns the editor's window. */
    Window openEditor (const Instance& instance)
    {
        // Calls create, set_scale, set_parent and show in that order, each expected to succeed,
        // then waits up to 5 s for exactly one viewable child inside the parent. Returns 0 when
        // none appears in time.
        const auto* gui = instance.gui();
        const auto* p = instance.plugin;
        const auto parent = makeParent();

        EXPECT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE (gui->set_scale (p, 1.0));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        EXPECT_TRUE (gui->set_parent (p, &window));
        EXPECT_TRUE (gui->show (p));

        Window child = 0;
        EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                              {
                                                  const auto children = childrenOf (parent);
                                                  child = children.size() == 1 ? children.front() : 0;
                                                  return child != 0 && isViewable (child); },
                                              5000))
            << "the editor's window appears inside the host's window";
        return child;
    }

    // Waits up to 10 s for the window to hold more than one colour.
    bool paints (Window child)
    {
        return ClapTestHost::pumpUntil ([&]
                                        { return coloursIn (child) > 1; },
                                        10000);
    }

    // Null when SetUp skipped or failed; TearDown checks it.
    Display* display = nullptr;
    // Parent windows in creation order: parents[i] is the host window of the i-th editor opened.
    std::vector<Window> parents;
};

TEST_F (ClapEditor, EmbedsReportsSizesResizesAndHides)
{
    auto instance = create();
    const auto* gui = instance.gui();
    const auto* p = instance.plugin;
    const auto child = openEditor (instance);
    ASSERT_NE (child, 0u);
    EXPECT_TRUE (paints (child)) << "the editor draws itself: the loop runs";
    // A second create while an editor exists must fail.
    EXPECT_FALSE (gui->create (p, CLAP_WINDOW_API_X11, false)) << "one editor per instance";

    uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    ASSERT_GT (h, 0u);
    // The reported size keeps the 2465:450 shape, about 5.478, within 0.05.
    EXPECT_NEAR (static_cast<double> (w) / h, 2465.0 / 450.0, 0.05);
    // The child window takes on the reported size.
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          {
                                              const auto a = attributesOf (child);
                                              return a && a->width == static_cast<int> (w) && a->height == static_cast<int> (h); },
                                          5000));

    // Sizes keep the editor's aspect ratio.
    EXPECT_TRUE (gui->can_resize (p));
    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (p, &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    // 493:90 is 2465:450 divided by 5.
    EXPECT_EQ (hints.aspect_ratio_width, 493u);
    EXPECT_EQ (hints.aspect_ratio_height, 90u);

    // adjust_size fits the request inside the box while keeping the ratio. 1000 by 1000 keeps the
    // width and gives 1000 * 90 / 493, about 182.6, so near 183. 5000 by 450 keeps the height and
    // gives 450 * 493 / 90, which is 2465.
    uint32_t aw = 1000, ah = 1000;
    ASSERT_TRUE (gui->adjust_size (p, &aw, &ah));
    EXPECT_EQ (aw, 1000u);
    EXPECT_NEAR (ah, 183.0, 1.0);
    aw = 5000, ah = 450;
    ASSERT_TRUE (gui->adjust_size (p, &aw, &ah));
    EXPECT_NEAR (aw, 2465.0, 1.0);
    EXPECT_EQ (ah, 450u);

    // 1232 by 225 lies on the ratio, so get_size must return it unchanged.
    ASSERT_TRUE (gui->set_size (p, 1232, 225));
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_EQ (w, 1232u);
    EXPECT_EQ (h, 225u);
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          {
                                              const auto a = attributesOf (child);
                                              return a && a->width == 1232 && a->height == 225; },
                                          5000))
        << "the window follows the size the host set";

    // The host's scale multiplies the size.
    ASSERT_TRUE (gui->set_scale (p, 2.0));
    // At scale 2 the size doubles: 1232 by 225 becomes about 2464 by 450.
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_NEAR (w, 2464.0, 2.0);
    EXPECT_NEAR (h, 450.0, 2.0);
    // Zero and NaN scales are refused.
    EXPECT_FALSE (gui->set_scale (p, 0.0));
    EXPECT_FALSE (gui->set_scale (p, std::nan ("")));

    // hide unmaps the child window, and show maps it again.
    ASSERT_TRUE (gui->hide (p));
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return ! isViewable (child); },
                                          5000));
    ASSERT_TRUE (gui->show (p));
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return isViewable (child); },
                                          5000));

    // Taken before destroy. Destroying the editor removes its window from the parent, after which
    // get_size fails again.
    const auto parent = parents.front();
    gui->destroy (p);
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return childrenOf (parent).empty(); },
                                          5000));
    EXPECT_FALSE (gui->get_size (p, &w, &h));
    EXPECT_EQ (instance.host->contractViolations.load(), 0);
}

TEST_F (ClapEditor, SeveralEditorsAtOnce)
{
    auto first = create();
    auto second = create();
    // parents[0] holds the first editor and parents[1] the second.
    const auto firstChild = openEditor (first);
    const auto secondChild = openEditor (second);
    ASSERT_NE (firstChild, 0u);
    ASSERT_NE (secondChild, 0u);
    EXPECT_TRUE (paints (firstChild));
    EXPECT_TRUE (paints (secondChild));

    // One closes, the other stays and keeps working.
    first.gui()->destroy (first.plugin);
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return childrenOf (parents[0]).empty(); },
                                          5000));
    // The second parent still holds its one child.
    ASSERT_EQ (childrenOf (parents[1]).size(), 1u);
    // 986 by 180 lies on the 493:90 ratio, twice each term.
    ASSERT_TRUE (second.gui()->set_size (second.plugin, 986, 180));
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          {
                                              const auto a = attributesOf (secondChild);
                                              return a && a->width == 986 && a->height == 180; },
                                          5000));

    // An instance destroyed with its editor open closes it.
    second.plugin->destroy (second.plugin);
    // Null so the Instance destructor does not destroy it again.
    second.plugin = nullptr;
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return childrenOf (parents[1]).empty(); },
                                          5000));
}

// Editor tests over the same four host offers as the main-loop suite.
class ClapEditorLoop : public ClapEditor
    , public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P (ClapEditorLoop, EditorOpensAndDrawsWithWhatTheHostOffers)
{
    HostOptions options;
    options.timers = GetParam().timers;
    options.fds = GetParam().fds;
    auto instance = create (options);
    const auto child = openEditor (instance);
    ASSERT_NE (child, 0u);
    // The editor must draw under each combination, including the one with neither timers nor
    // descriptors.
    EXPECT_TRUE (paints (child));

    // The editor answers the window system: hiding and showing go through its event handling.
    ASSERT_TRUE (instance.gui()->hide (instance.plugin));
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return ! isViewable (child); },
                                          5000));
    ASSERT_TRUE (instance.gui()->show (instance.plugin));
    // After show, the window must be viewable and drawn again.
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return isViewable (child) && coloursIn (child) > 1; },
                                          10000));
    instance.gui()->destroy (instance.plugin);
    EXPECT_EQ (instance.host->contractViolations.load(), 0);
}

// Same prefix and case names as the main-loop instantiation. The suites differ, so the test names
// do not clash.
INSTANTIATE_TEST_SUITE_P (HostSupport,
                          ClapEditorLoop,
                          ::testing::Values (LoopCase { "TimersAndDescriptors", true, true },
                                             LoopCase { "TimersOnly", true, false },
                                             LoopCase { "DescriptorsOnly", false, true },
                                             LoopCase { "Neither", false, false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
} // namespace
