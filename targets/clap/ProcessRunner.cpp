/*
 * Drives the processor over host audio blocks. prepare maps each processor channel to a host port
 * and channel and sizes the scratch, pointer and MIDI storage. run then walks the host's input
 * events in order, cutting the block at each event time and at the piece limit. Each piece goes
 * through renderPiece, which points every processor channel at a host output (or scratch), fills
 * it from the matching host input or with silence, and calls processBlock under the callback lock.
 * run reports an error until prepare has set a piece limit.
 */
#include "targets/clap/ProcessRunner.h"

#include <cstring>

namespace ORV::Clap
{
namespace
{
/** Maps each processor channel of one direction to (host port, channel in port), bus by bus. */
void mapChannels (const juce::AudioProcessor& processor, bool isInput, int total, std::vector<int>& ports, std::vector<int>& channels)
{
    // Entries stay -1 where the buses hold fewer channels than total, and hostChannel then finds
    // nothing for them. Example: buses of 2 and 1 channels with total 3 give ports {0,0,1} and
    // channels {0,1,0}.
    ports.assign (static_cast<size_t> (total), -1);
    channels.assign (static_cast<size_t> (total), -1);
    int next = 0;

    for (int bus = 0; bus < processor.getBusCount (isInput); ++bus)
    {
        const auto count = processor.getChannelCountOfBus (isInput, bus);

        for (int c = 0; c < count && next < total; ++c, ++next)
        {
            ports[static_cast<size_t> (next)] = bus;
            channels[static_cast<size_t> (next)] = c;
        }
    }
}
} // namespace

uint32_t ProcessRunner::prepare (const juce::AudioProcessor& processor, uint32_t maxFrames)
{
    // maxFrames 0 becomes 1 and 100000 becomes 16384, so scratch is never empty and never longer
    // than maxPieceLimit floats per channel.
    pieceLimit = juce::jlimit<uint32_t> (1, maxPieceLimit, maxFrames);
    numInputs = processor.getTotalNumInputChannels();
    numOutputs = processor.getTotalNumOutputChannels();
    // The processor's buffer is as wide as the wider side. Channels past the inputs start silent,
    // and channels past the outputs render into scratch.
    numChannels = juce::jmax (numInputs, numOutputs);

    std::vector<int> ports, channels;
    mapChannels (processor, true, numInputs, ports, channels);
    inputSources.clear();

    for (size_t i = 0; i < ports.size(); ++i)
        inputSources.push_back ({ ports[i], channels[i] });

    mapChannels (processor, false, numOutputs, ports, channels);
    outputTargets.clear();

    for (size_t i = 0; i < ports.size(); ++i)
        outputTargets.push_back ({ ports[i], channels[i] });

    // Each channel gets pieceLimit floats, so run must never hand renderPiece a longer piece.
    scratch.assign (static_cast<size_t> (numChannels), std::vector<float> (pieceLimit, 0.0f));
    // At least one slot keeps data() non-null for the AudioBuffer even with no channels.
    channelPointers.assign (static_cast<size_t> (juce::jmax (1, numChannels)), nullptr);
    midi.clear();
    // Room is reserved here; renderPiece only clears the buffer.
    midi.ensureSize (256);
    return pieceLimit;
}

float* ProcessRunner::hostChannel (const clap_audio_buffer_t* ports, uint32_t portCount, const ChannelSource& source) const
{
    if (ports == nullptr || source.port < 0 || static_cast<uint32_t> (source.port) >= portCount)
        return nullptr;

    const auto& port = ports[source.port];

    // An unmapped channel of -1 turns into a huge unsigned value and fails this bound as well.
    if (port.data32 == nullptr || static_cast<uint32_t> (source.channel) >= port.channel_count)
        return nullptr;

    return port.data32[source.channel];
}

void ProcessRunner::renderPiece (juce::AudioProcessor& processor, const clap_process_t& process, uint32_t offset, uint32_t length)
{
    const auto bytes = static_cast<size_t> (length) * sizeof (float);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        float* target = ch < numOutputs ? hostChannel (process.audio_outputs, process.audio_outputs_count, outputTargets[c]) : nullptr;
        // Scratch is used from its start on every piece, so the offset applies only to host
        // memory.
        target = target != nullptr ? target + offset : scratch[c].data();

        if (ch < numInputs)
        {
            const float* source = hostChannel (process.audio_inputs, process.audio_inputs_count, inputSources[c]);

            // In place, source plus offset equals target and no copy is needed; memmove also copes
            // with partly overlapping buffers.
            if (source == nullptr)
                std::memset (target, 0, bytes);
            else if (source + offset != target)
                std::memmove (target, source + offset, bytes);
        }
        else
        {
            std::memset (target, 0, bytes);
        }

        channelPointers[c] = target;
    }

    // The buffer refers to the channel pointers instead of owning sample memory.
    juce::AudioBuffer<float> buffer (channelPointers.data(), numChannels, static_cast<int> (length));
    midi.clear();

    const juce::ScopedLock callbackLock (processor.getCallbackLock());

    // A suspended processor yields silence instead of being run.
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock (buffer, midi);
}

clap_process_status ProcessRunner::run (juce::AudioProcessor& processor, ParameterBridge& parameters, const clap_process_t& process)
{
    if (pieceLimit == 0)
        return CLAP_PROCESS_ERROR;

    const auto frames = process.frames_count;
    const auto* events = process.in_events;
    // A missing list or missing size or get function counts as no events, so the block is still
    // rendered in pieces.
    const uint32_t eventCount = (events != nullptr && events->size != nullptr && events->get != nullptr) ? events->size (events) : 0;
    uint32_t nextEvent = 0;
    uint32_t position = 0;

    for (;;)
    {
        // Apply every event due at the current position; an event dated before it (the host must
        // sort them, but may not) takes effect here rather than being lost.
        uint32_t nextEventTime = frames;

        while (nextEvent < eventCount)
        {
            const auto* header = events->get (events, nextEvent);

            // An event later than position but inside the block ends the current piece there. Null
            // headers are skipped.
            if (header != nullptr && header->time > position && header->time < frames)
            {
                nextEventTime = header->time;
                break;
            }

            // Events dated at or before position apply now. An event at or past frames stops the
            // scan and is left for the loop after the block.
            if (header != nullptr && header->time < frames)
                parameters.applyHostEvent (*header);
            else if (header != nullptr)
                break;

            ++nextEvent;
        }

        if (position >= frames)
            break;

        // Example: frames 512, pieceLimit 256 and one event at 100 give pieces of 100, 256 and 156
        // samples, with the event applied before the second piece.
        const auto end = juce::jmin (nextEventTime, position + pieceLimit);
        renderPiece (processor, process, position, end - position);
        position = end;
    }

    // Events dated at or after the end of the block act after its last sample.
    for (; nextEvent < eventCount; ++nextEvent)
        if (const auto* header = events->get (events, nextEvent))
            parameters.applyHostEvent (*header);

    // The processor has written every output, so no channel is flagged constant.
    for (uint32_t port = 0; process.audio_outputs != nullptr && port < process.audio_outputs_count; ++port)
        process.audio_outputs[port].constant_mask = 0;

    return CLAP_PROCESS_CONTINUE;
}
} // namespace ORV::Clap
