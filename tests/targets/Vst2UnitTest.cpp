// The built VST2 module in a host of our own, against a simulated unit on the test network. The
// host does what Linux hosts do: it opens the effect, runs its audio, embeds its editor in a window
// of its own and calls the editor's idle opcode from its loop; it learns of parameter changes
// through the automation callback and keeps the effect's state as a chunk.

#include "tests/support/Vst2TestHost.h"
#include "tests/targets/HostedUnitSupport.h"
#include "tools/simunit/UnitProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace ORV::test;
using namespace ORV::test::vst2;

constexpr int connectWithinMs = 30000;
constexpr int withinMs = 10000;

// The echo guard's hold (2000 ms) and some time for the unit to report what it was sent.
constexpr int pastTheEchoGuardMs = 3000;

// The unit's last value holds its knob back from being sent for 50 ms.
constexpr int pastTheMirrorGuardMs = 150;

/** The host index of each of the unit's controls (knobs first, then the switches). */
int32_t hostIndexOf (int control)
{
    static constexpr std::array<int, 13> controlAt { 1, 3, 5, 7, 9, 2, 4, 6, 8, 0, 10, 11, 12 };

    for (size_t i = 0; i < controlAt.size(); ++i)
        if (controlAt[i] == control)
            return static_cast<int32_t> (i);

    return -1;
}

/** A control's real value as the host's normalised one (knobs 0 to 255, switches 0 or 1). */
float normalised (int control, double real)
{
    const bool isSwitch = control == 0 || control >= 10;
    return static_cast<float> (isSwitch ? real : real / 255.0);
}

bool near (float a, float b) { return std::abs (a - b) < 1.0e-5f; }

//==============================================================================
/** What effects told the host through its callback. */
struct HostRecord
{
    std::mutex lock;
    std::map<const Effect*, std::vector<std::pair<int32_t, float>>> automation;
};

HostRecord& hostRecord()
{
    static HostRecord record;
    return record;
}

intptr_t hostCallback (Effect* effect, int32_t opcode, int32_t index, intptr_t, void*, float opt)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;

        case audioMasterSizeWindow:
            return 1;

        case audioMasterAutomate:
        {
            auto& record = hostRecord();
            const std::lock_guard<std::mutex> guard (record.lock);
            record.automation[effect].emplace_back (index, opt);
            return 0;
        }

        default:
            return 0;
    }
}

/** One effect as the host holds it: open from creation until close(), its audio processed on an
    audio thread of the host's meanwhile. */
class HostedEffect
{
public:
    explicit HostedEffect (EntryPoint entry)
        : effect (entry (hostCallback))
    {
        if (effect == nullptr)
            return;

        dispatch (effOpen);
        dispatch (effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch (effSetBlockSize, 0, blockSize);
        dispatch (effMainsChanged, 0, 1);
        dispatch (effStartProcess);
        audioThread = std::thread ([this]
                                   { runAudio(); });
    }

    ~HostedEffect() { close(); }

    bool isValid() const noexcept { return effect != nullptr; }

    /** Closes the editor, stops the audio and closes the effect, as a host does when the
        plug-in is removed. */
    void close()
    {
        if (effect == nullptr)
            return;

        closeEditor();
        audioStops.store (true);
        audioThread.join();
        dispatch (effStopProcess);
        dispatch (effMainsChanged, 0, 0);
        dispatch (effClose);

        auto& record = hostRecord();
        const std::lock_guard<std::mutex> guard (record.lock);
        record.automation.erase (effect);
        effect = nullptr;
    }

    /** Asks for the editor's size, then embeds the editor in the window. */
    bool openEditor (XWindow parent)
    {
        const auto size = editorSize (effect);
        editorOpen = vst2::openEditor (effect, parent);
        return editorOpen && ! size.isEmpty();
    }

    void closeEditor()
    {
        if (editorOpen)
            dispatch (effEditClose);

        editorOpen = false;
    }

    /** One turn of the host's loop: the editor's idle call while it is open. */
    void serve()
    {
        if (editorOpen)
            dispatch (effEditIdle);
    }

    void setBypass (bool bypassed) { dispatch (effSetBypass, 0, bypassed ? 1 : 0); }

    float parameter (int control) const
    {
        return getParameter (effect, hostIndexOf (control));
    }

    void setParameter (int control, double real)
    {
        vst2::setParameter (effect, hostIndexOf (control), normalised (control, real));
    }

    /** The values the effect reported for the control through the automation callback. */
    std::vector<float> automated (int control) const
    {
        auto& record = hostRecord();
        const std::lock_guard<std::mutex> guard (record.lock);
        std::vector<float> values;

        if (const auto found = record.automation.find (effect); found != record.automation.end())
            for (const auto& [index, value] : found->second)
                if (index == hostIndexOf (control))
                    values.push_back (value);

        return values;
    }

    juce::MemoryBlock chunk()
    {
        void* data = nullptr;
        const auto size = dispatch (effGetChunk, 0, 0, &data);
        return data != nullptr && size > 0 ? juce::MemoryBlock (data, static_cast<size_t> (size)) : juce::MemoryBlock();
    }

    void restore (const juce::MemoryBlock& chunk)
    {
        dispatch (effSetChunk, 0, static_cast<intptr_t> (chunk.getSize()), const_cast<void*> (chunk.getData()));
    }

    /** The effect's state as its chunk shows it now. */
    /** The effect's state as its chunk shows it now (an empty element when there is none, so
        that a check on it fails rather than crashes). */
    std::unique_ptr<juce::XmlElement> state()
    {
        auto xml = chunkXml (effect);
        return xml != nullptr ? std::move (xml) : std::make_unique<juce::XmlElement> ("NOSTATE");
    }

private:
    intptr_t dispatch (int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return vst2::dispatch (effect, opcode, index, value, ptr, opt);
    }

    /** The host's audio thread: one block about every millisecond until the effect closes. */
    void runAudio()
    {
        std::array<std::vector<float>, 2> input { std::vector<float> (blockSize, 0.25f), std::vector<float> (blockSize, -0.25f) };
        std::array<std::vector<float>, 2> output { std::vector<float> (blockSize), std::vector<float> (blockSize) };
        float* ins[] = { input[0].data(), input[1].data() };
        float* outs[] = { output[0].data(), output[1].data() };

        while (! audioStops.load())
        {
            effect->processReplacing (effect, ins, outs, blockSize);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    static constexpr int32_t blockSize = 64;
    Effect* effect = nullptr;
    bool editorOpen = false;
    std::atomic<bool> audioStops { false };
    std::thread audioThread;
};

//==============================================================================
class Vst2WithUnit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The virtual screen comes first: the framework inside the module connects to it when
        // the first effect is made.
        windows = std::make_unique<HostWindows>();

        if (! windows->isOpen())
            GTEST_SKIP() << "no virtual X server";

        unit = startTestUnit();
        ASSERT_NE (unit, nullptr);

        ASSERT_TRUE (module.isLoaded()) << module.error();
        entry = module.entryPoint();
        ASSERT_NE (entry, nullptr);
    }

    void TearDown() override
    {
        effects.clear();
        unit.reset();
        windows.reset();
    }

    HostedEffect& addEffect()
    {
        auto& effect = *effects.emplace_back (std::make_unique<HostedEffect> (entry));
        EXPECT_TRUE (effect.isValid());
        return effect;
    }

    /** Runs the host's loop (every effect's idle call and audio) until the condition holds or
        the time is up; returns whether it held. */
    bool runHostUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return condition();

            serveAll();
        }

        return true;
    }

    /** Runs the host's loop for the time; for checks that nothing changes meanwhile. */
    void runHostFor (int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (std::chrono::steady_clock::now() < deadline)
            serveAll();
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

    std::unique_ptr<HostWindows> windows;
    std::unique_ptr<ORV::sim::SimulatedUnit> unit;
    std::vector<std::unique_ptr<HostedEffect>> effects;
    Vst2Module module { ORV_VST2_MODULE };
    EntryPoint entry = nullptr;

private:
    void serveAll()
    {
        for (auto& effect : effects)
            if (effect->isValid())
                effect->serve();

        // A host's loop turns at the pace of its screen.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
};

/** Whether the host keeps the editor open, or closes it again right after it was made. */
struct EditorCase
{
    const char* name;
    bool keepsEditorOpen;
};

void PrintTo (const EditorCase& c, std::ostream* os) { *os << c.name; }

class Vst2FollowsUnit : public Vst2WithUnit
    , public ::testing::WithParamInterface<EditorCase>
{
};

// While the editor is open the framework's messages run on the host's thread, in the editor's
// idle calls; once it is closed they run on the framework's own message thread in the module,
// and the host's calls come from another thread.
TEST_P (Vst2FollowsUnit, FollowsTheUnitAndLetsItGoWhileBypassed)
{
    unit->turnKnob (3, 77.0, false);

    auto& effect = addEffect();
    ASSERT_TRUE (effect.openEditor (windows->make()));

    if (! GetParam().keepsEditorOpen)
        effect.closeEditor();

    ASSERT_TRUE (runHostUntil ([&]
                               { return connectedTo (effect.state().get(), testUnitAddress); },
                               connectWithinMs))
        << "the effect finds the unit once its editor exists";
    EXPECT_EQ (effect.state()->getStringAttribute ("SERIAL"), testUnitSerial);

    // The unit's values come in and end the pull phase.
    EXPECT_TRUE (runHostUntil ([&]
                               { return near (effect.parameter (3), normalised (3, 77.0)) && ! effect.state()->getBoolAttribute ("PLUGIN_INIT", true); },
                               withinMs));

    // The unit's gain reduction shows in the state the host saves.
    unit->setCompression (37);
    EXPECT_TRUE (runHostUntil ([&]
                               { return effect.state()->getIntAttribute ("COMP") == 37; },
                               withinMs));

    // A knob turned on the unit reaches the host as an automation of its parameter.
    unit->turnKnob (5, 33.0, false);
    EXPECT_TRUE (runHostUntil ([&]
                               {
                                   const auto values = effect.automated (5);
                                   return ! values.empty() && near (values.back(), normalised (5, 33.0)); },
                               withinMs));
    EXPECT_TRUE (near (effect.parameter (5), normalised (5, 33.0)));

    // A change of the host's reaches the unit.
    runHostFor (pastTheMirrorGuardMs);
    effect.setParameter (9, 127.5);
    effect.setParameter (11, 1.0);
    EXPECT_TRUE (runHostUntil ([&]
                               { return unitHolds (*unit, 9, 127.5) && unitHolds (*unit, 11, 1.0); },
                               withinMs));
    EXPECT_TRUE (unitWasSent (9, 127.5));
    EXPECT_TRUE (unitWasSent (11, 1.0));

    // The host bypasses the effect: it lets go of the unit.
    effect.setBypass (true);
    ASSERT_TRUE (runHostUntil ([&]
                               { return released (effect.state().get()); },
                               withinMs))
        << "the host's bypass releases the unit";

    // The bypass ends: the effect takes the unit up again, with what was turned on it meanwhile.
    unit->turnKnob (7, 200.0, false);
    effect.setBypass (false);
    EXPECT_TRUE (runHostUntil ([&]
                               { return connectedTo (effect.state().get(), testUnitAddress); },
                               connectWithinMs))
        << "the end of the bypass reconnects";
    EXPECT_TRUE (runHostUntil ([&]
                               { return near (effect.parameter (7), normalised (7, 200.0)); },
                               withinMs));
}

INSTANTIATE_TEST_SUITE_P (Editor,
                          Vst2FollowsUnit,
                          ::testing::Values (EditorCase { "KeptOpen", true }, EditorCase { "ClosedAgain", false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST_F (Vst2WithUnit, AChunkTheHostKeptPutsItsValuesBackOnTheUnit)
{
    // A session with the unit: the host changes a few values, they reach the unit, and the host
    // keeps the effect's chunk with its project.
    const std::map<int, double> session { { 1, 51.0 }, { 9, 153.0 }, { 6, 12.5 }, { 10, 1.0 } };
    juce::MemoryBlock chunk;
    {
        auto& first = addEffect();
        ASSERT_TRUE (first.openEditor (windows->make()));
        ASSERT_TRUE (runHostUntil ([&]
                                   {
                                       const auto state = first.state();
                                       return connectedTo (state.get(), testUnitAddress) && ! state->getBoolAttribute ("PLUGIN_INIT", true); },
                                   connectWithinMs));
        runHostFor (pastTheMirrorGuardMs);

        for (const auto& [control, value] : session)
            first.setParameter (control, value);

        ASSERT_TRUE (runHostUntil ([&]
                                   { return std::all_of (session.begin(), session.end(), [&] (const auto& c)
                                                         { return unitHolds (*unit, c.first, c.second); }); },
                                   withinMs));
        chunk = first.chunk();
        ASSERT_GT (chunk.getSize(), 9u);
        first.close();
    }

    // Meanwhile the unit is turned by hand.
    const std::map<int, double> byHand { { 1, 10.0 }, { 9, 240.0 }, { 6, 100.0 }, { 10, 0.0 } };

    for (const auto& [control, value] : byHand)
        unit->turnKnob (control, value, false);

    unit->clearRequests();

    // The project is opened again: a fresh effect takes the chunk and shows its values at once.
    auto& second = addEffect();
    second.restore (chunk);

    for (const auto& [control, value] : session)
        EXPECT_TRUE (near (second.parameter (control), normalised (control, value))) << "control " << control;

    // Once its editor exists it finds the unit the chunk names and puts the values back on it.
    ASSERT_TRUE (second.openEditor (windows->make()));
    ASSERT_TRUE (runHostUntil ([&]
                               { return connectedTo (second.state().get(), testUnitAddress); },
                               connectWithinMs));
    EXPECT_TRUE (runHostUntil ([&]
                               { return std::all_of (session.begin(), session.end(), [&] (const auto& c)
                                                     { return unitHolds (*unit, c.first, c.second); }); },
                               withinMs))
        << "the restored values are pushed to the unit";

    for (const auto& [control, value] : session)
        EXPECT_TRUE (unitWasSent (control, value)) << "control " << control;

    // The unit's reports of its old values did not win: both sides keep the restored ones.
    runHostFor (pastTheEchoGuardMs);

    for (const auto& [control, value] : byHand)
    {
        const auto toHost = second.automated (control);
        EXPECT_TRUE (std::none_of (toHost.begin(), toHost.end(), [&, c = control, v = value] (float a)
                                   { return near (a, normalised (c, v)); }))
            << "the unit's old value of control " << control << " reached the host";
    }

    for (const auto& [control, value] : session)
    {
        EXPECT_TRUE (near (second.parameter (control), normalised (control, value))) << "control " << control;
        EXPECT_TRUE (unitHolds (*unit, control, value)) << "control " << control;
    }
}
} // namespace
