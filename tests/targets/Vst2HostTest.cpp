// The built VST2 module in a minimal host (tests/support/Vst2TestHost.h) that creates effects
// through its entry point and talks to them with the opcode numbers of the VST 2.4 ABI.

#include "tests/support/TestEnvironment.h"
#include "tests/support/Vst2TestHost.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using namespace ORV::test::vst2;
using ORV::test::Vst2Module;

const auto host = Vst2Module::hostCallback;

class Vst2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (module.isLoaded()) << module.error();
        entry = module.entryPoint();
        ASSERT_NE (entry, nullptr);
    }

    void process (Effect* e, int samples)
    {
        juce::HeapBlock<float> in (2 * samples, true), out (2 * samples, true);
        for (int i = 0; i < samples; ++i)
            in[i] = in[samples + i] = 0.25f;
        float* ins[] = { in.get(), in.get() + samples };
        float* outs[] = { out.get(), out.get() + samples };
        e->processReplacing (e, ins, outs, samples);
        for (int i = 0; i < 2 * samples; ++i)
            ASSERT_EQ (out[i], 0.25f) << "audio passes through unchanged";
    }

    Vst2Module module { ORV_VST2_MODULE };
    EntryPoint entry = nullptr;
};

TEST_F (Vst2Host, IdentifiesItselfThroughBothEntryPoints)
{
    auto* viaMain = module.entryPoint ("main");
    ASSERT_NE (viaMain, nullptr);

    for (auto* entryPoint : { entry, viaMain })
    {
        auto* e = entryPoint (host);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->magic, 0x56737450); // 'VstP'
        EXPECT_EQ (e->uniqueID, 0x567a6c6f); // 'Vzlo'
        EXPECT_EQ (e->version, 0x20104);
        EXPECT_EQ (e->numParams, 13);
        dispatch (e, effOpen);
        EXPECT_EQ (dispatch (e, effGetVendorVersion), 0x20104);
        EXPECT_EQ (dispatch (e, effGetTailSize), 0);
        dispatch (e, effClose);
    }
}

TEST_F (Vst2Host, HostBypassReachesTheProcessor)
{
    auto* e = entry (host);
    ASSERT_NE (e, nullptr);
    dispatch (e, effOpen);
    dispatch (e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch (e, effSetBlockSize, 0, 64);
    dispatch (e, effMainsChanged, 0, 1);
    dispatch (e, effStartProcess);

    EXPECT_EQ (dispatch (e, effCanDo, 0, 0, const_cast<char*> ("bypass")), 1);

    process (e, 64);
    auto before = chunkXml (e);
    ASSERT_NE (before, nullptr);
    EXPECT_TRUE (before->getBoolAttribute ("DEVICE_FINDER_SEARCHING"));

    // The processor releases the unit when it runs bypassed: the searching flag drops.
    dispatch (e, effSetBypass, 0, 1);
    process (e, 64);

    const bool released = ORV::test::pumpUntil ([&]
                                                {
                                                    auto xml = chunkXml (e);
                                                    return xml != nullptr && ! xml->getBoolAttribute ("DEVICE_FINDER_SEARCHING", true); },
                                                5000);
    EXPECT_TRUE (released) << "the host's bypass opcode did not reach the processor";

    dispatch (e, effSetBypass, 0, 0);
    process (e, 64);

    dispatch (e, effStopProcess);
    dispatch (e, effMainsChanged, 0, 0);
    dispatch (e, effClose);
}

// The host keeps the effect's chunk with its project and hands it to a fresh effect when the
// project is opened again, on its own thread: the fresh effect shows the saved values at once.
TEST_F (Vst2Host, ChunkCarriesTheValuesIntoAFreshEffect)
{
    auto* saved = entry (host);
    ASSERT_NE (saved, nullptr);
    dispatch (saved, effOpen);

    ASSERT_EQ (saved->numParams, 13);

    // Host indexes 0 .. 8 are the knobs, 9 .. 12 the switches.
    for (int32_t index = 0; index < 13; ++index)
        setParameter (saved, index, index < 9 ? 0.05f * static_cast<float> (index + 1) : static_cast<float> (index % 2));

    void* data = nullptr;
    const auto size = dispatch (saved, effGetChunk, 0, 0, &data);
    ASSERT_GT (size, 9);
    const juce::MemoryBlock chunk (data, static_cast<size_t> (size));

    auto* fresh = entry (host);
    ASSERT_NE (fresh, nullptr);
    dispatch (fresh, effOpen);
    dispatch (fresh, effSetChunk, 0, static_cast<intptr_t> (chunk.getSize()), const_cast<void*> (chunk.getData()));

    for (int32_t index = 0; index < 13; ++index)
        EXPECT_FLOAT_EQ (getParameter (fresh, index), getParameter (saved, index)) << "host index " << index;

    const auto restored = chunkXml (fresh);
    ASSERT_NE (restored, nullptr);
    EXPECT_TRUE (restored->getBoolAttribute ("PLUGIN_INIT")) << "a fresh effect has no unit to pull from";

    dispatch (fresh, effClose);
    dispatch (saved, effClose);
}
} // namespace
