#pragma once

// A minimal VST2 host for tests: loads a module, creates effects through its entry point and talks
// to them with the record layout and opcode numbers of the VST 2.4 ABI, as real hosts do.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ORV::test
{
namespace vst2
{
struct Effect;
using HostCallback = intptr_t (*) (Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using Dispatcher = intptr_t (*) (Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using Process = void (*) (Effect*, float** inputs, float** outputs, int32_t samples);
using SetParameter = void (*) (Effect*, int32_t index, float value);
using GetParameter = float (*) (Effect*, int32_t index);
using EntryPoint = Effect* (*) (HostCallback);

/** The effect record an entry point returns. */
struct Effect
{
    int32_t magic;
    Dispatcher dispatcher;
    void* deprecatedProcess;
    void* setParameter;
    void* getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    Process processReplacing;
    void* processDoubleReplacing;
    char future[56];
};

/** The editor's rectangle as effEditGetRect reports it. */
struct EditorRect
{
    int16_t top, left, bottom, right;
};

/** Opcodes a host sends to the effect. */
enum Opcode : int32_t
{
    effOpen = 0,
    effClose = 1,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effGetChunk = 23,
    effSetChunk = 24,
    effSetBypass = 44,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetTailSize = 52,
    effStartProcess = 71,
    effStopProcess = 72,
};

/** Opcodes the effect sends to the host. */
constexpr int32_t audioMasterAutomate = 0;
constexpr int32_t audioMasterVersion = 1;
constexpr int32_t audioMasterSizeWindow = 15;

/** [any] Sends an opcode to the effect. */
intptr_t dispatch (Effect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

/** [any] The effect's value of a parameter (0 .. 1), as a host reads it. */
float getParameter (Effect* effect, int32_t index);

/** [any] Sets a parameter (0 .. 1) the way a host automates it. */
void setParameter (Effect* effect, int32_t index, float value);

/** [any] The state the effect reports through its chunk, as XML (after the framework's 8-byte
    header); null when there is none. */
std::unique_ptr<juce::XmlElement> chunkXml (Effect* effect);

/** [any] The size of the effect's editor (effEditGetRect, which hosts ask before they make the
    window to put it in); empty when it has no editor. */
juce::Rectangle<int> editorSize (Effect* effect);

/** [any] Opens the effect's editor inside a host window (an X11 window id on Linux); false when
    the effect refuses. */
bool openEditor (Effect* effect, unsigned long parentWindow);
} // namespace vst2

/** A VST2 module loaded with dlopen. It is never unloaded: the framework inside keeps its
    message thread for the life of the process, as hosts that never unload plug-ins expect. */
class Vst2Module
{
public:
    /** [any] Loads the module; isLoaded() and error() tell how it went. */
    explicit Vst2Module (const std::string& path);

    bool isLoaded() const noexcept { return handle != nullptr; }
    const std::string& error() const noexcept { return loadError; }

    /** [any] An entry point of the module ("VSTPluginMain" or the older "main"), or null. */
    vst2::EntryPoint entryPoint (const char* symbol = "VSTPluginMain") const;

    /** [any] A new effect made through the entry point with hostCallback, or null. */
    vst2::Effect* createEffect() const;

    /** A host callback that only answers the host's version (2.4). */
    static intptr_t hostCallback (vst2::Effect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
    void* handle = nullptr;
    std::string loadError;
};
} // namespace ORV::test
