// The VST2 entry point of the deliverable.
//
// The free VST2 header set that JUCE's client is compiled against gives placeholder values to a
// few opcodes (the host's bypass request among them), so the client never recognises them when a
// host sends the real numbers of the VST 2.4 ABI. This layer sits between host and client:
// - effect opcodes coming from the host are translated from their ABI numbers to the values the
//   client was compiled with;
// - host opcodes going out from the client are translated back to their ABI numbers.
// Opcodes the header set already numbers correctly pass unchanged.

#undef VSTPluginMain

// The names below are the ones the header set marks as not yet confirmed; we use them knowingly.
#define FST_DONT_DEPRECATE_UNKNOWN 1

#include <pluginterfaces/fst/aeffectx.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

extern "C" AEffect* orvJuceVSTPluginMain (audioMasterCallback);
extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback);

namespace
{
struct OpcodePair
{
    int abi;
    int compiled;
};

// Effect opcodes: number in the VST 2.4 ABI, value the client was compiled with.
constexpr OpcodePair effectOpcodes[] = {
    { 16, effEditDraw },
    { 17, effEditMouse },
    { 20, effEditTop },
    { 21, effEditSleep },
    { 31, effConnectInput },
    { 32, effConnectOutput },
    { 44, effSetBypass },
    { 52, effGetTailSize },
    { 53, effIdle },
    { 57, effKeysRequired },
    { 67, effBeginSetProgram },
    { 68, effEndSetProgram },
    { 78, effGetNumMidiInputChannels },
    { 79, effGetNumMidiOutputChannels },
};

// Host opcodes: number in the VST 2.4 ABI, value the client was compiled with.
constexpr OpcodePair hostOpcodes[] = {
    { 3, audioMasterIdle },
    { 11, audioMasterGetNumAutomatableParameters },
    { 12, audioMasterGetParameterQuantization },
    { 13, audioMasterIOChanged },
    { 14, audioMasterNeedIdle },
    { 18, audioMasterGetInputLatency },
    { 19, audioMasterGetOutputLatency },
    { 24, audioMasterGetAutomationState },
    { 41, audioMasterGetDirectory },
    { 42, audioMasterUpdateDisplay },
};

// A value counts as a placeholder when it lies outside the ABI's opcode range; a header set that
// numbers an opcode correctly therefore disables its translation.
constexpr int firstPlaceholder = 1000;

int effectOpcodeFromHost (int opcode)
{
    for (const auto& pair : effectOpcodes)
        if (pair.abi == opcode && pair.compiled >= firstPlaceholder)
            return pair.compiled;

    return opcode;
}

int hostOpcodeFromClient (int opcode)
{
    if (opcode < firstPlaceholder)
        return opcode;

    for (const auto& pair : hostOpcodes)
        if (pair.compiled == opcode)
            return pair.abi;

    return opcode;
}

//==============================================================================
// Each effect remembers the host callback it was created with and the client's own dispatcher.
// The client calls the host from the audio thread (for the transport time of every block), so the
// common case, one host callback for every effect, is answered from atomics without a lock; the
// map is consulted only once a second, different callback has been seen.
struct Bridge
{
    std::mutex lock;
    std::unordered_map<const AEffect*, audioMasterCallback> hostCallbacks;
    std::atomic<AEffectDispatcherProc> clientDispatcher { nullptr };
    std::atomic<audioMasterCallback> lastHostCallback { nullptr };
    std::atomic<bool> severalHostCallbacks { false };
};

Bridge& bridge()
{
    static Bridge instance;
    return instance;
}

// The callback a client is creating an effect with, before the effect pointer is known.
thread_local audioMasterCallback creatingWith = nullptr;

audioMasterCallback hostCallbackFor (AEffect* effect)
{
    if (creatingWith != nullptr)
        return creatingWith;

    auto& b = bridge();

    if (! b.severalHostCallbacks.load (std::memory_order_acquire))
        return b.lastHostCallback.load (std::memory_order_acquire);

    const std::lock_guard<std::mutex> guard (b.lock);

    if (const auto found = b.hostCallbacks.find (effect); found != b.hostCallbacks.end())
        return found->second;

    return b.lastHostCallback.load();
}

t_fstPtrInt VSTCALLBACK hostTrampoline (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    const auto callback = hostCallbackFor (effect);

    if (callback == nullptr)
        return 0;

    return callback (effect, hostOpcodeFromClient (opcode), index, value, ptr, opt);
}

t_fstPtrInt VSTCALLBACK dispatcherTrampoline (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    auto& b = bridge();
    const auto client = b.clientDispatcher.load (std::memory_order_acquire);

    if (client == nullptr)
        return 0;

    const auto result = client (effect, effectOpcodeFromHost (opcode), index, value, ptr, opt);

    if (opcode == effClose)
    {
        const std::lock_guard<std::mutex> guard (b.lock);
        b.hostCallbacks.erase (effect);
    }

    return result;
}
} // namespace

extern "C" AEffect* VSTPluginMain (audioMasterCallback host)
{
    if (host == nullptr)
        return nullptr;

    {
        auto& b = bridge();
        const std::lock_guard<std::mutex> guard (b.lock);

        if (const auto previous = b.lastHostCallback.load(); previous != nullptr && previous != host)
            b.severalHostCallbacks.store (true, std::memory_order_release);

        b.lastHostCallback.store (host, std::memory_order_release);
    }

    creatingWith = host;
    auto* effect = orvJuceVSTPluginMain (hostTrampoline);
    creatingWith = nullptr;

    if (effect == nullptr)
        return nullptr;

    auto& b = bridge();
    const std::lock_guard<std::mutex> guard (b.lock);
    b.hostCallbacks[effect] = host;

    if (effect->dispatcher != dispatcherTrampoline)
    {
        b.clientDispatcher.store (effect->dispatcher, std::memory_order_release);
        effect->dispatcher = dispatcherTrampoline;
    }

    return effect;
}
