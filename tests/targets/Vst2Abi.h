#pragma once

// The VST 2.4 ABI as a host sees it: the effect record and the opcode numbers our test hosts use.

#include <cstdint>

namespace ORV::test::vst2
{
struct Effect;
using HostCallback = intptr_t (*) (Effect*, int32_t, int32_t, intptr_t, void*, float);
using Dispatcher = intptr_t (*) (Effect*, int32_t, int32_t, intptr_t, void*, float);
using Process = void (*) (Effect*, float**, float**, int32_t);
using SetParameter = void (*) (Effect*, int32_t, float);
using GetParameter = float (*) (Effect*, int32_t);
using EntryPoint = Effect* (*) (HostCallback);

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

/** Effect opcodes (host to effect). */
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

/** Host opcodes (effect to host). */
enum HostOpcode : int32_t
{
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterSizeWindow = 15,
};

/** The editor's rectangle as effEditGetRect hands it out. */
struct EditorRect
{
    int16_t top, left, bottom, right;
};
} // namespace ORV::test::vst2
