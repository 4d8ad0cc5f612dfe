#pragma once

#include "targets/clap/ParameterBridge.h"
#include "targets/clap/abi/ClapAbiProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace ORV::Clap
{
/** Runs the processor on the host's audio buffers.

    The block is cut at the sample time of every parameter event the host sends, so each value
    takes effect exactly there: the processor renders the samples before the event, the event is
    applied, and rendering goes on. Pieces are also kept within the block size the processor was
    prepared for. Input and output may share memory (in place) or not; an input channel is copied
    to its output channel when they differ, a channel the host leaves out is silence in and
    scratch memory out, so any block length and any buffer arrangement the host sends is safe.

    Threading: prepare [message] while the plug-in is not active; run [audio].
*/
class ProcessRunner
{
public:
    ProcessRunner() = default;

    /** [message] Allocates everything run needs for blocks of up to maxFrames samples per piece
        and returns the piece size used (maxFrames limited to a sane range). */
    uint32_t prepare (const juce::AudioProcessor& processor, uint32_t maxFrames);

    /** [audio] Renders one host block and applies the host's input events at their times.
        Allocates nothing and takes only the processor's callback lock. */
    clap_process_status run (juce::AudioProcessor& processor, ParameterBridge& parameters, const clap_process_t& process);

    /** The largest piece run hands the processor. */
    static constexpr uint32_t maxPieceLimit = 16384;

private:
    struct ChannelSource
    {
        int port = -1;
        int channel = -1;
    };

    void renderPiece (juce::AudioProcessor& processor, const clap_process_t& process, uint32_t offset, uint32_t length);
    float* hostChannel (const clap_audio_buffer_t* ports, uint32_t portCount, const ChannelSource& source) const;

    std::vector<ChannelSource> inputSources, outputTargets;
    std::vector<std::vector<float>> scratch;
    std::vector<float*> channelPointers;
    juce::MidiBuffer midi;
    int numInputs = 0, numOutputs = 0, numChannels = 0;
    uint32_t pieceLimit = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessRunner)
};
} // namespace ORV::Clap
