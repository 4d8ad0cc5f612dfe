// The CLAP glue driven in-process, where a test can reach behind the ABI: changes made inside the
// plug-in, the routing of flush requests between threads, the cutting of blocks at event times,
// the change queue under contention, state block checks and editor sizing.

#include "targets/clap/EditorHost.h"
#include "targets/clap/ParameterChangeQueue.h"
#include "targets/clap/PluginInstance.h"
#include "targets/clap/StateStreams.h"
#include "tests/support/BareProcessor.h"
#include "tests/targets/ClapTestHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

namespace
{
using ORV::Clap::EditorHost;
using ORV::Clap::ParameterChange;
using ORV::Clap::ParameterChangeQueue;
using ORV::Clap::PluginInstance;
using ORV::Clap::StateStreams;
using ORV::test::ClapTestHost;
using ORV::test::HostOptions;
using ORV::test::InputEvents;
using ORV::test::MemoryInStream;
using ORV::test::MemoryOutStream;
using ORV::test::OutputEvents;
using ORV::test::StereoBlock;

// These tests never put a window on a screen; keep the framework away from any display.
const int noDisplay = ::unsetenv ("DISPLAY");

// static_cast passes on whatever get_extension returns, null included. The caller must name the
// table type that belongs to the id.
template <typename Table>
const Table* extensionOf (const clap_plugin_t* plugin, const char* id)
{
    return static_cast<const Table*> (plugin->get_extension (plugin, id));
}

/** Runs a function on a thread of its own, marked as the audio thread of the given hosts. */
void onAudioThread (std::initializer_list<ClapTestHost*> hosts, const std::function<void()>& fn)
{
    // The lambda captures hosts and fn by reference. The join below keeps both alive until the
    // thread ends.
    std::thread audio ([&]
                       {
                           // The scopes are made before fn and destroyed after it returns, so
                           // every host sees the whole call as happening on its audio thread.
                           std::vector<std::unique_ptr<ClapTestHost::AudioThreadScope>> scopes;

                           for (auto* h : hosts)
                               scopes.push_back (std::make_unique<ClapTestHost::AudioThreadScope> (*h));

                           fn(); });
    // An ASSERT failing inside fn only leaves fn. The calling test goes on after the join.
    audio.join();
}

//==============================================================================
TEST (ClapChangeQueue, RoundsUpAndRefusesWhenFull)
{
    // A capacity of 5 is rounded up to the next power of two, 8.
    ParameterChangeQueue queue (5);
    EXPECT_EQ (queue.getCapacity(), 8);

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (queue.push ({ ParameterChange::Kind::value, i, static_cast<float> (i) }));

    // With all 8 slots taken, a ninth push fails instead of overwriting.
    EXPECT_FALSE (queue.push ({ ParameterChange::Kind::value, 99, 0.0f }));

    ParameterChange change;
    ASSERT_TRUE (queue.pop (change));
    EXPECT_EQ (change.parameterIndex, 0);
    // One pop frees one slot, so this push succeeds and the queue holds indices 1 to 8.
    EXPECT_TRUE (queue.push ({ ParameterChange::Kind::gestureEnd, 8, 0.0f }));

    for (int i = 1; i <= 8; ++i)
    {
        ASSERT_TRUE (queue.pop (change));
        EXPECT_EQ (change.parameterIndex, i);
    }

    // The last one popped is the entry pushed after the wrap, which shows first-in first-out order
    // across it.
    EXPECT_EQ (change.kind, ParameterChange::Kind::gestureEnd);
    EXPECT_FALSE (queue.pop (change));
}

TEST (ClapChangeQueue, ManyProducersOneConsumerLoseAndReorderNothing)
{
    // 4 producers times 20000 gives 80000 changes through 64 slots, so producers keep meeting a
    // full queue and retry.
    constexpr int producers = 4, perProducer = 20000;
    ParameterChangeQueue queue (64);
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;

    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
                              {
                                  // Every producer waits for go, so all of them push at the same
                                  // time.
                                  while (! go.load())
                                      std::this_thread::yield();

                                  // Each producer sends its own index and a counter in the value.
                                  // A float holds whole numbers up to 2^24 exactly, so 0 to 19999
                                  // come back unchanged from the cast.
                                  for (int n = 0; n < perProducer; ++n)
                                      while (! queue.push ({ ParameterChange::Kind::value, p, static_cast<float> (n) }))
                                          std::this_thread::yield(); });

    std::vector<int> next (producers, 0);
    int received = 0;
    go.store (true);

    while (received < producers * perProducer)
    {
        ParameterChange change;

        if (! queue.pop (change))
        {
            std::this_thread::yield();
            continue;
        }

        ASSERT_TRUE (juce::isPositiveAndBelow (change.parameterIndex, producers));
        // next[p] is the number expected next from producer p. Seeing 5 where 3 was expected means
        // a loss, and seeing 3 after 5 means reordering.
        ASSERT_EQ (static_cast<int> (change.normalisedValue), next[static_cast<size_t> (change.parameterIndex)]++)
            << "producer " << change.parameterIndex;
        ++received;
    }

    for (auto& t : threads)
        t.join();

    ParameterChange extra;
    // Once all 80000 have arrived, nothing may remain.
    EXPECT_FALSE (queue.pop (extra));
}

//==============================================================================
/** The product's processor behind the real factory, with the host's view and the processor's. */
class ClapGlue : public ::testing::Test
{
protected:
    // Order: init the entry, create the plug-in with the host's table, bind the host, then init
    // the plug-in. A failing ASSERT ends SetUp early, and TearDown still runs on whatever was
    // made.
    void SetUp() override
    {
        ASSERT_TRUE (clap_entry.init (""));
        const auto* factory = static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE (factory, nullptr);
        plugin = factory->create_plugin (factory, host.get(), "com.orvane.velmorcv2");
        ASSERT_NE (plugin, nullptr);
        host.bind (plugin);
        ASSERT_TRUE (plugin->init (plugin));
        processor = PluginInstance::fromClapPlugin (plugin)->getProcessor();
        ASSERT_NE (processor, nullptr);
        params = extensionOf<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS);
    }

    void TearDown() override
    {
        // Null when SetUp stopped before the plug-in was created.
        if (plugin != nullptr)
            plugin->destroy (plugin);

        // Runs even when the entry's init failed.
        clap_entry.deinit();
    }

    // Linear search by parameter id. When the id is absent, it throws, and the throw fails the
    // test.
    juce::RangedAudioParameter& parameter (const char* id) const
    {
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
                return *ranged;

        throw std::runtime_error ("no parameter");
    }

    /** What a host would receive if it flushed now. */
    OutputEvents flush (size_t capacity = 100000) const
    {
        // The default capacity is large enough that no event is cut. The host sends no input
        // events, so that pointer is null.
        OutputEvents out (capacity);
        params->flush (plugin, nullptr, out.get());
        return out;
    }

    ClapTestHost host;
    const clap_plugin_t* plugin = nullptr;
    juce::AudioProcessor* processor = nullptr;
    const clap_plugin_params_t* params = nullptr;
};

using Events = std::vector<std::string>;

// Parameter "3" spans 0 to 255 in these values: 0.25 gives 63.75 and 0.5 gives 127.5. All four
// changes share the single flush request.
TEST_F (ClapGlue, AnEditorGestureReachesTheHostThroughAFlush)
{
    auto& lowFreq = parameter ("3");
    lowFreq.beginChangeGesture();
    lowFreq.setValueNotifyingHost (0.25f);
    lowFreq.setValueNotifyingHost (0.5f);
    lowFreq.endChangeGesture();

    EXPECT_EQ (host.flushRequests.load(), 1) << "one request while the host has not flushed yet";
    const auto out = flush();
    // describe(3) keeps only the events for parameter id 3.
    EXPECT_EQ (out.describe (3), (Events { "begin", "value:63.75", "value:127.5", "end" }));
    EXPECT_TRUE (flush().events.empty()) << "delivered once";

    // The next change asks again.
    lowFreq.setValueNotifyingHost (1.0f);
    // After a flush, the next change asks again, so the count reaches 2.
    EXPECT_EQ (host.flushRequests.load(), 2);
    EXPECT_EQ (host.contractViolations.load(), 0);
}

// Parameter "10" set to 1.0 alone still reaches the host as begin, value and end.
TEST_F (ClapGlue, AChangeWithoutGestureIsWrappedInOne)
{
    parameter ("10").setValueNotifyingHost (1.0f);
    const auto out = flush();
    EXPECT_EQ (out.describe (10), (Events { "begin", "value:1", "end" }));

    for (const auto& e : out.events)
        EXPECT_NE (e.type, 0xffff) << "well-formed events only";
}

// Here the host's own value arrives in the flush's input: 51 for id 7 at time 0. Setting that same
// value from the plug-in side makes no request and no events, while 52 does.
TEST_F (ClapGlue, ValuesTheHostAlreadyKnowsAreNotSentBack)
{
    InputEvents in;
    in.addParamValue (0, 7, 51.0);
    OutputEvents out;
    params->flush (plugin, in.get(), out.get());
    EXPECT_TRUE (out.events.empty());

    auto& hiBoost = parameter ("7");
    EXPECT_EQ (hiBoost.convertFrom0to1 (hiBoost.getValue()), 51.0f);
    // Converting 51 gives back the normalised value the parameter already holds, so nothing
    // changes.
    hiBoost.setValueNotifyingHost (hiBoost.convertTo0to1 (51.0f));
    EXPECT_EQ (host.flushRequests.load(), 0);
    EXPECT_TRUE (flush().events.empty());

    hiBoost.setValueNotifyingHost (hiBoost.convertTo0to1 (52.0f));
    EXPECT_EQ (flush().describe (7), (Events { "begin", "value:52", "end" }));
}

// While processing runs, changes go out in the next block's out_events instead of a flush request.
// 0.2 of parameter "5" gives 51 (0.2 times 255).
TEST_F (ClapGlue, WhileProcessingChangesLeaveWithTheNextBlock)
{
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
    onAudioThread ({ &host }, [&]
                   { ASSERT_TRUE (plugin->start_processing (plugin)); });

    parameter ("5").setValueNotifyingHost (0.2f);
    EXPECT_EQ (host.flushRequests.load(), 0) << "no flush needed while blocks run";

    OutputEvents out;
    onAudioThread ({ &host }, [&]
                   {
                       StereoBlock block (64, true);
                       block.process.out_events = out.get();
                       ASSERT_EQ (plugin->process (plugin, &block.process), CLAP_PROCESS_CONTINUE); });
    EXPECT_EQ (out.describe (5), (Events { "begin", "value:51", "end" }));

    onAudioThread ({ &host }, [&]
                   { plugin->stop_processing (plugin); });
    plugin->deactivate (plugin);
    EXPECT_EQ (host.contractViolations.load(), 0);
}

// Changes still queued when processing stops take the main-thread callback route. The callback
// then asks for the flush.
TEST_F (ClapGlue, ChangesLeftAtStopAreFlushedThroughTheMainThread)
{
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
    onAudioThread ({ &host }, [&]
                   { ASSERT_TRUE (plugin->start_processing (plugin)); });
    parameter ("11").setValueNotifyingHost (1.0f);

    // request_flush is not allowed on the audio thread: stop asks for a main-thread callback.
    onAudioThread ({ &host }, [&]
                   { plugin->stop_processing (plugin); });
    EXPECT_EQ (host.flushRequests.load(), 0);
    EXPECT_EQ (host.callbackRequests.load(), 1);

    // Runs the message loop for up to 2000 ms, where the callback requested above is delivered and
    // asks for the flush.
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return host.flushRequests.load() == 1; },
                                          2000));
    EXPECT_EQ (flush().describe (11), (Events { "begin", "value:1", "end" }));
    plugin->deactivate (plugin);
    EXPECT_EQ (host.contractViolations.load(), 0);
}

// A change made on a thread that is neither main nor audio asks for a flush at once, so the count
// is 1 right after the join. 1.0 of "2" gives 255.
TEST_F (ClapGlue, ChangesFromAWorkerThreadAskForAFlushThere)
{
    std::thread worker ([&]
                        { parameter ("2").setValueNotifyingHost (1.0f); });
    worker.join();
    EXPECT_EQ (host.flushRequests.load(), 1);
    EXPECT_EQ (flush().describe (2), (Events { "begin", "value:255", "end" }));
    EXPECT_EQ (host.contractViolations.load(), 0);
}

// The host sets "1" to 17 at sample 3 inside a block. Nothing is echoed, and neither a flush nor a
// callback is asked for.
TEST_F (ClapGlue, HostValuesInABlockDoNotComeBack)
{
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
    OutputEvents out;
    onAudioThread ({ &host }, [&]
                   {
                       ASSERT_TRUE (plugin->start_processing (plugin));
                       InputEvents in;
                       in.addParamValue (3, 1, 17.0);
                       StereoBlock block (64, false);
                       block.process.in_events = in.get();
                       block.process.out_events = out.get();
                       ASSERT_EQ (plugin->process (plugin, &block.process), CLAP_PROCESS_CONTINUE);
                       plugin->stop_processing (plugin); });
    EXPECT_TRUE (out.events.empty());
    EXPECT_EQ (parameter ("1").convertFrom0to1 (parameter ("1").getValue()), 17.0f);
    EXPECT_EQ (host.flushRequests.load() + host.callbackRequests.load(), 0);
    plugin->deactivate (plugin);
}

// 6000 rounds on two parameters overflow the change queue. The host must still see well-formed
// gestures ending on the current values. The last round sets lowBoost to 6000 % 1000 / 1000 = 0
// and lowFreq to 6000 % 997 / 997 = 18/997.
TEST_F (ClapGlue, AFullQueueStillDeliversTheLatestValuesAndClosesGestures)
{
    auto& lowBoost = parameter ("1");
    auto& lowFreq = parameter ("3");
    lowBoost.beginChangeGesture();

    for (int i = 1; i <= 6000; ++i)
    {
        lowBoost.setValueNotifyingHost (static_cast<float> (i % 1000) / 1000.0f);
        lowFreq.setValueNotifyingHost (static_cast<float> (i % 997) / 997.0f);
    }

    lowBoost.endChangeGesture();
    const auto out = flush();

    for (clap_id id : { 1u, 3u })
    {
        SCOPED_TRACE ("id " + std::to_string (id));
        const auto described = out.describe (id);
        ASSERT_FALSE (described.empty());
        int open = 0;
        std::string lastValue;

        for (const auto& d : described)
        {
            // open counts nesting: begin takes it from 0 to 1 and end takes it back to 0, and any
            // other step fails.
            if (d == "begin")
                ASSERT_EQ (open++, 0) << "no nested gesture";
            else if (d == "end")
                ASSERT_EQ (--open, 0) << "no end without begin";
            else
                lastValue = d;
        }

        EXPECT_EQ (open, 0) << "every gesture is closed";
        auto& param = id == 1 ? lowBoost : lowFreq;
        char expected[64];
        // expected uses %g, the format of the described values, as in "value:127.5".
        std::snprintf (expected, sizeof (expected), "value:%g", static_cast<double> (param.convertFrom0to1 (param.getValue())));
        EXPECT_EQ (lastValue, expected) << "the last value the host hears is the parameter's";
    }
}

// Each flush takes at most 2 events, so the six events need three flushes and must keep their
// order across them. The loop ends at the first empty flush, after 10 rounds at most.
TEST_F (ClapGlue, AFullHostListResumesWhereItStopped)
{
    parameter ("4").setValueNotifyingHost (0.5f);
    parameter ("6").setValueNotifyingHost (0.5f);

    std::vector<std::string> all;

    for (int round = 0; round < 10; ++round)
    {
        const auto out = flush (2);

        for (clap_id id : { 4u, 6u })
            for (const auto& d : out.describe (id))
                all.push_back (std::to_string (id) + ":" + d);

        if (out.events.empty())
            break;
    }

    EXPECT_EQ (all, (Events { "4:begin", "4:value:127.5", "4:end", "6:begin", "6:value:127.5", "6:end" }));
}

// The save goes through a stream taking 3 bytes at a time. The load must bring back 0.5, ask for
// one rescan and produce no outgoing edits.
TEST_F (ClapGlue, SavedStateIsTheProcessorsBlockAndLoadIsTheHostsOwnChange)
{
    parameter ("3").setValueNotifyingHost (0.5f);
    // Flushing clears the pending events, so later checks see only what save and load made.
    flush();

    juce::MemoryBlock direct;
    processor->getStateInformation (direct);
    const auto* state = extensionOf<clap_plugin_state_t> (plugin, CLAP_EXT_STATE);
    MemoryOutStream out (3);
    ASSERT_TRUE (state->save (plugin, out.get()));
    ASSERT_EQ (out.bytes.size(), direct.getSize());
    EXPECT_EQ (std::memcmp (out.bytes.data(), direct.getData(), direct.getSize()), 0) << "the block passes unchanged";

    parameter ("3").setValueNotifyingHost (0.0f);
    flush();
    MemoryInStream in (out.bytes);
    ASSERT_TRUE (state->load (plugin, in.get()));
    EXPECT_EQ (parameter ("3").getValue(), 0.5f);
    EXPECT_TRUE (flush().events.empty()) << "a loaded state does not come back as edits";
    EXPECT_EQ (host.rescanRequests.load(), 1);
}

//==============================================================================
/** A processor that records how it is called: piece lengths, one parameter's value at each
    piece, and doubles its input so that the output shows it was written. */
class RecordingProcessor : public ORV::test::BareProcessor
{
public:
    // Stereo in and out, with one parameter, id "7", ranging from 0 to 100 and starting at 0.
    RecordingProcessor()
        : ORV::test::BareProcessor (BusesProperties()
                                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "7", 1 }, "Level", 0.0f, 100.0f, 0.0f));
        // Reserving keeps push_back on the audio thread from reallocating within the first 1024
        // pieces.
        pieces.reserve (1024);
    }

    struct Piece
    {
        int samples;
        float value;
    };

    std::vector<Piece> pieces;
    std::function<void()> duringProcess;
    juce::AudioParameterFloat* gain = nullptr;

    using juce::AudioProcessor::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // One entry per call: the glue cuts a block at event times, so each piece shows its length
        // and the value in force during it.
        pieces.push_back ({ buffer.getNumSamples(), gain->get() });
        // Doubling shows that the output was written from the input.
        buffer.applyGain (2.0f);

        // A hook run on the audio thread inside the block, used to make changes from there.
        if (duringProcess != nullptr)
            duringProcess();
    }

    class Editor : public juce::AudioProcessorEditor
    {
    public:
        explicit Editor (juce::AudioProcessor& p)
            : juce::AudioProcessorEditor (p)
        {
            // Limits of 100x50 to 1000x500 at a 2:1 ratio, starting at 400x200. The size tests
            // below trace against these numbers.
            setResizable (true, false);
            setResizeLimits (100, 50, 1000, 500);
            getConstrainer()->setFixedAspectRatio (2.0);
            setSize (400, 200);
        }
    };

    const juce::String getName() const override { return "Recording"; }
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this); }
    bool hasEditor() const override { return true; }
};

// A features list with no entries, only its closing null.
const char* const noFeatures[] = { nullptr };
const clap_plugin_descriptor_t recordingDescriptor = { CLAP_VERSION, "test.recording", "Recording", "", "", "", "", "1", "", noFeatures };

/** A glue instance around a RecordingProcessor. */
struct RecordingInstance
{
    explicit RecordingInstance (HostOptions options = {})
        : host (options)
    {
        // The factory lambda builds the RecordingProcessor. processor is then taken back from the
        // instance and cast, giving null if the type differs.
        auto* instance = new PluginInstance (recordingDescriptor, *host.get(), []
                                             { return std::make_unique<RecordingProcessor>(); });
        plugin = instance->getClapPlugin();
        host.bind (plugin);
        EXPECT_TRUE (plugin->init (plugin));
        processor = dynamic_cast<RecordingProcessor*> (instance->getProcessor());
    }

    ~RecordingInstance() { plugin->destroy (plugin); }

    ClapTestHost host;
    const clap_plugin_t* plugin = nullptr;
    RecordingProcessor* processor = nullptr;
};

struct PieceCase
{
    const char* name;
    uint32_t maxFrames, frames;
    // Each event is a sample time and a value. Each expected piece is a length and the value in
    // force during it.
    std::vector<std::pair<uint32_t, double>> events; // time, value of "7"
    std::vector<std::pair<int, float>> expectedPieces;
    float finalValue;
};

// Lets gtest print a case by its name.
void PrintTo (const PieceCase& c, std::ostream* os) { *os << c.name; }

class ClapPieces : public ::testing::TestWithParam<PieceCase>
{
};

TEST_P (ClapPieces, ValuesTakeEffectAtTheirSampleTimes)
{
    const auto& c = GetParam();
    RecordingInstance instance;
    const auto* p = instance.plugin;
    // c.maxFrames is the block size prepared at activation. frames may exceed it.
    ASSERT_TRUE (p->activate (p, 48000.0, 1, c.maxFrames));

    onAudioThread ({ &instance.host }, [&]
                   {
                       ASSERT_TRUE (p->start_processing (p));
                       InputEvents in;

                       for (auto [time, value] : c.events)
                           in.addParamValue (time, 7, value);

                       StereoBlock block (c.frames, false);
                       block.fillInput();
                       block.process.in_events = in.get();
                       ASSERT_EQ (p->process (p, &block.process), CLAP_PROCESS_CONTINUE);

                       for (uint32_t i = 0; i < c.frames; ++i)
                       {
                           // Every output sample is twice its input, and the input stays as
                           // filled, so the glue processes out of place.
                           ASSERT_EQ (block.outLeft[i], 2.0f * block.expectedSample (0, i)) << "frame " << i;
                           ASSERT_EQ (block.inLeft[i], block.expectedSample (0, i));
                       }

                       p->stop_processing (p); });

    std::vector<std::pair<int, float>> pieces;

    for (const auto& piece : instance.processor->pieces)
        pieces.emplace_back (piece.samples, piece.value);

    EXPECT_EQ (pieces, c.expectedPieces);
    // Includes events timed past the block's end, which apply after its last piece.
    EXPECT_EQ (instance.processor->gain->get(), c.finalValue);
    p->deactivate (p);
}

// CutAtEachTime traced: value 1 holds for samples 0 to 10 (10 samples). Of the two events at 10,
// the later, 3, holds to 40 (30 samples), then 4 holds to 64 (24 samples). The event at 70 lies
// past the block and only sets the final 5. WithinThePreparedSize: 50 frames with at most 16 per
// call, cut at 20, gives 16, 4, 16 and 14.
INSTANTIATE_TEST_SUITE_P (
    Blocks,
    ClapPieces,
    ::testing::Values (
        PieceCase { "NoEvents", 64, 64, {}, { { 64, 0.0f } }, 0.0f },
        PieceCase { "CutAtEachTime",
                    64,
                    64,
                    { { 0, 1.0 }, { 10, 2.0 }, { 10, 3.0 }, { 40, 4.0 }, { 70, 5.0 } },
                    { { 10, 1.0f }, { 30, 3.0f }, { 24, 4.0f } },
                    5.0f },
        PieceCase { "EventAtTheLastSample", 64, 64, { { 63, 9.0 } }, { { 63, 0.0f }, { 1, 9.0f } }, 9.0f },
        PieceCase { "WithinThePreparedSize", 16, 50, { { 20, 6.0 } }, { { 16, 0.0f }, { 4, 0.0f }, { 16, 6.0f }, { 14, 6.0f } }, 6.0f },
        PieceCase { "UnsortedTimesActLate", 64, 64, { { 30, 1.0 }, { 10, 2.0 } }, { { 30, 0.0f }, { 34, 2.0f } }, 2.0f }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

// Only a is activated. b's parameter changes while a's block runs.
TEST (ClapAudioThread, AChangeMadeDuringAnotherInstancesBlockGoesThroughTheMainThread)
{
    RecordingInstance a, b;
    ASSERT_TRUE (a.plugin->activate (a.plugin, 48000.0, 1, 32));

    // b's parameter changes on a's audio thread, inside a's block (as a mirrored change would).
    a.processor->duringProcess = [&]
    { b.processor->gain->setValueNotifyingHost (0.5f); };
    // Both hosts mark the thread as their audio thread, so b's change counts as made on an audio
    // thread.
    onAudioThread ({ &a.host, &b.host }, [&]
                   {
                       ASSERT_TRUE (a.plugin->start_processing (a.plugin));
                       StereoBlock block (32, true);
                       ASSERT_EQ (a.plugin->process (a.plugin, &block.process), CLAP_PROCESS_CONTINUE);
                       a.plugin->stop_processing (a.plugin); });
    // Cleared so nothing else reaches b through a's processor.
    a.processor->duringProcess = nullptr;

    EXPECT_EQ (b.host.flushRequests.load(), 0);
    // From an audio thread, b asks for a main-thread callback, not a flush.
    EXPECT_EQ (b.host.callbackRequests.load(), 1);
    EXPECT_TRUE (ClapTestHost::pumpUntil ([&]
                                          { return b.host.flushRequests.load() == 1; },
                                          2000));
    EXPECT_EQ (b.host.contractViolations.load(), 0);

    OutputEvents out;
    extensionOf<clap_plugin_params_t> (b.plugin, CLAP_EXT_PARAMS)->flush (b.plugin, nullptr, out.get());
    // 0.5 of the 0 to 100 range gives 50.
    EXPECT_EQ (out.describe (7), (Events { "begin", "value:50", "end" }));
    a.plugin->deactivate (a.plugin);
}

//==============================================================================
TEST (ClapEditorSizes, FollowTheEditorsConstrainerAndTheHostsScale)
{
    RecordingInstance instance;
    const auto* gui = extensionOf<clap_plugin_gui_t> (instance.plugin, CLAP_EXT_GUI);
    const auto* p = instance.plugin;
    // The false asks for an embedded editor, not a floating one.
    ASSERT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));

    uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_EQ (w, 400u);
    EXPECT_EQ (h, 200u);

    clap_gui_resize_hints_t hints {};
    ASSERT_TRUE (gui->get_resize_hints (p, &hints));
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    // The editor's ratio of 2.0 is reported as 2:1.
    EXPECT_EQ (hints.aspect_ratio_width, 2u);
    EXPECT_EQ (hints.aspect_ratio_height, 1u);

    struct Adjust
    {
        double scale;
        uint32_t w, h, expectedW, expectedH;
    };

    // At scale 1, 600x600 keeps its width and halves to 600x300. 600x100 keeps its height, giving
    // 200x100. 5000 is clamped to the maximum 1000x500, and 10 rises to the minimum 100x50. At
    // scale 2 the limits double: 4000 becomes 2000x1000. At 1.5 the minimum becomes 150x75.
    for (const auto& a : { Adjust { 1.0, 600, 600, 600, 300 },
                           Adjust { 1.0, 600, 100, 200, 100 },
                           Adjust { 1.0, 5000, 5000, 1000, 500 },
                           Adjust { 1.0, 10, 10, 100, 50 },
                           Adjust { 2.0, 1000, 1000, 1000, 500 },
                           Adjust { 2.0, 4000, 4000, 2000, 1000 },
                           Adjust { 1.5, 90, 90, 150, 75 } })
    {
        SCOPED_TRACE (std::to_string (a.scale) + " " + std::to_string (a.w) + "x" + std::to_string (a.h));
        ASSERT_TRUE (gui->set_scale (p, a.scale));
        auto aw = a.w, ah = a.h;
        ASSERT_TRUE (gui->adjust_size (p, &aw, &ah));
        EXPECT_EQ (aw, a.expectedW);
        EXPECT_EQ (ah, a.expectedH);
    }

    // The host's scale multiplies the editor's own size.
    ASSERT_TRUE (gui->set_scale (p, 2.0));
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_EQ (w, 800u);
    EXPECT_EQ (h, 400u);

    ASSERT_TRUE (gui->set_size (p, 600, 300));
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_EQ (w, 600u);
    EXPECT_EQ (h, 300u);
    auto* editor = PluginInstance::fromClapPlugin (p)->getEditorHost();
    ASSERT_NE (editor, nullptr);
    // 600 at scale 2 gives the editor 300.
    EXPECT_EQ (editor->getEditor().getWidth(), 300) << "the editor's own size is the host's over the scale";

    // 600x600 is off the 2:1 ratio, so it fails and the size stays at 600x300.
    EXPECT_FALSE (gui->set_size (p, 600, 600)) << "a size off the ratio is not the one taken";
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    EXPECT_EQ (w, 600u);
    EXPECT_EQ (h, 300u);

    // The editor changing its own size shows in the size reported; without a parent window the
    // host is not asked to follow.
    editor->getEditor().setSize (250, 125);
    ASSERT_TRUE (gui->get_size (p, &w, &h));
    // 250x125 times scale 2 gives 500x250.
    EXPECT_EQ (w, 500u);
    EXPECT_EQ (h, 250u);
    EXPECT_TRUE (instance.host.resizeRequests.empty());

    gui->destroy (p);
    // Destroying the gui also removes the editor from the processor.
    EXPECT_EQ (instance.processor->getActiveEditor(), nullptr);
}

struct RatioCase
{
    double ratio;
    uint32_t w, h;
};

void PrintTo (const RatioCase& c, std::ostream* os) { *os << c.ratio; }

class ClapAspectRatio : public ::testing::TestWithParam<RatioCase>
{
};

// 2465/450 reduces by 5 to 493/90. Zero, negative, NaN and infinite ratios all give 0 and 0.
TEST_P (ClapAspectRatio, BecomesSmallWholeNumbers)
{
    const auto [w, h] = EditorHost::ratioAsIntegers (GetParam().ratio);
    EXPECT_EQ (w, GetParam().w);
    EXPECT_EQ (h, GetParam().h);
}

INSTANTIATE_TEST_SUITE_P (Ratios,
                          ClapAspectRatio,
                          ::testing::Values (RatioCase { 2465.0 / 450.0, 493, 90 },
                                             RatioCase { 2.0, 2, 1 },
                                             RatioCase { 1.5, 3, 2 },
                                             RatioCase { 16.0 / 9.0, 16, 9 },
                                             RatioCase { 0.5, 1, 2 },
                                             RatioCase { 0.0, 0, 0 },
                                             RatioCase { -1.0, 0, 0 },
                                             RatioCase { std::numeric_limits<double>::quiet_NaN(), 0, 0 },
                                             RatioCase { std::numeric_limits<double>::infinity(), 0, 0 }));

//==============================================================================
juce::MemoryBlock stateBlock (const juce::String& xmlText, int lengthAdjust = 0)
{
    // Magic, a placeholder length, the text and a zero byte. Then the length field is patched to
    // size minus 9. For "<OTHER/>" the block is 17 bytes and the field holds 8, and lengthAdjust
    // of plus or minus 1 makes it disagree.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (0);
    out << xmlText;
    out.writeByte (0);
    // Flushing first makes sure all bytes are in the block before its size is read.
    out.flush();
    const auto length = static_cast<juce::uint32> (static_cast<int> (block.getSize()) - 9 + lengthAdjust);
    std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
    return block;
}

struct BlockCase
{
    const char* name;
    std::function<juce::MemoryBlock()> block; // made in the test: framework objects must not outlive it
    const char* rootType;
    bool usable;
};

void PrintTo (const BlockCase& c, std::ostream* os) { *os << c.name; }

class ClapStateBlock : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P (ClapStateBlock, IsUsableOnlyWhenComplete)
{
    // Covers the header length, the block's size, the XML and the root name.
    EXPECT_EQ (StateStreams::isUsableStateBlock (GetParam().block(), GetParam().rootType), GetParam().usable);
}

// Removing bytes from the end leaves the length field claiming more than follows.
juce::MemoryBlock truncated (juce::MemoryBlock b, size_t by)
{
    b.setSize (b.getSize() - by);
    return b;
}

// Three bytes after the closing zero make the block longer than the header says.
juce::MemoryBlock extended (juce::MemoryBlock b)
{
    b.append ("xyz", 3);
    return b;
}

// The root name is compared ignoring case, and an empty root type accepts any root.
INSTANTIATE_TEST_SUITE_P (
    Blocks,
    ClapStateBlock,
    ::testing::Values (BlockCase { "Valid", []
                                   { return stateBlock ("<VELMORC a=\"1\"/>"); },
                                   "VELMORC",
                                   true },
                       BlockCase { "AnyRootWhenNoneAsked", []
                                   { return stateBlock ("<OTHER/>"); },
                                   "",
                                   true },
                       BlockCase { "RootIgnoringCase", []
                                   { return stateBlock ("<velmorc/>"); },
                                   "VELMORC",
                                   true },
                       BlockCase { "OtherRoot", []
                                   { return stateBlock ("<OTHER/>"); },
                                   "VELMORC",
                                   false },
                       BlockCase { "LengthTooLong", []
                                   { return stateBlock ("<VELMORC/>", 1); },
                                   "VELMORC",
                                   false },
                       BlockCase { "LengthTooShort", []
                                   { return stateBlock ("<VELMORC/>", -1); },
                                   "VELMORC",
                                   false },
                       BlockCase { "Truncated", []
                                   { return truncated (stateBlock ("<VELMORC/>"), 4); },
                                   "VELMORC",
                                   false },
                       BlockCase { "TrailingBytes", []
                                   { return extended (stateBlock ("<VELMORC/>")); },
                                   "VELMORC",
                                   false },
                       BlockCase { "NotXml", []
                                   { return stateBlock ("VELMORC"); },
                                   "VELMORC",
                                   false },
                       BlockCase { "Empty", []
                                   { return juce::MemoryBlock(); },
                                   "VELMORC",
                                   false }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

// 10000 bytes go through writeAll and readAll at several chunk sizes, and must come back byte for
// byte.
TEST (ClapStateStreams, MoveEveryByteInAnyChunkSize)
{
    juce::MemoryBlock data;

    for (int i = 0; i < 10000; ++i)
        data.append (&i, 1);

    // A chunk of 1 forces 10000 calls. 3 leaves a 1-byte remainder (10000 = 3 times 3333 + 1).
    // 100000 exceeds the data, so one call moves everything.
    for (const int64_t chunk : { 1, 3, 4096, 100000 })
    {
        SCOPED_TRACE (chunk);
        MemoryOutStream out (chunk);
        ASSERT_TRUE (StateStreams::writeAll (*out.get(), data));
        ASSERT_EQ (out.bytes.size(), data.getSize());
        EXPECT_EQ (std::memcmp (out.bytes.data(), data.getData(), data.getSize()), 0);

        MemoryInStream in (out.bytes, chunk);
        const auto back = StateStreams::readAll (*in.get());
        // An empty result here means the read did not give back the data.
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (*back, data);
    }
}
} // namespace
