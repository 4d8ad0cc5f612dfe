/*
 * Thin functions forward host requests to a loaded VST2 effect through the dispatcher and
 * parameter pointers in its record. Vst2Module opens a shared object with dlopen, looks up its
 * entry point and creates effects that see hostCallback as their host. The record stores the
 * parameter functions as void*, so they are cast to their function types before each call.
 */
#include "tests/support/Vst2TestHost.h"

#include <dlfcn.h>

namespace ORV::test
{
namespace vst2
{
intptr_t dispatch (Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

float getParameter (Effect* effect, int32_t index)
{
    return reinterpret_cast<GetParameter> (effect->getParameter) (effect, index);
}

void setParameter (Effect* effect, int32_t index, float value)
{
    reinterpret_cast<SetParameter> (effect->setParameter) (effect, index, value);
}

std::unique_ptr<juce::XmlElement> chunkXml (Effect* effect)
{
    void* data = nullptr;
    // The effect sets data to its own buffer and returns the buffer's length in bytes.
    const auto size = dispatch (effect, effGetChunk, 0, 0, &data);

    // The framework's chunk: a 4-byte magic number, a 4-byte length, the text and its zero.
    if (size <= 9 || data == nullptr)
        return nullptr;

    // Skips the 8-byte header and drops the closing zero: a 20-byte chunk gives 11 bytes of text,
    // starting at byte 8 (20 - 9).
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, static_cast<int> (size) - 9));
}

juce::Rectangle<int> editorSize (Effect* effect)
{
    EditorRect* rect = nullptr;

    // A zero answer or no rectangle means there is no editor, which callers see as an empty
    // rectangle.
    if (dispatch (effect, effEditGetRect, 0, 0, &rect) == 0 || rect == nullptr)
        return {};

    // The record holds edges, not a size: left 10 and right 410 give a width of 400.
    return { rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top };
}

bool openEditor (Effect* effect, unsigned long parentWindow)
{
    return dispatch (effect, effEditOpen, 0, 0, reinterpret_cast<void*> (parentWindow)) != 0;
}
} // namespace vst2

//==============================================================================
Vst2Module::Vst2Module (const std::string& path)
    : handle (dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    // dlerror can return null, and then loadError stays empty.
    if (handle == nullptr)
        if (const auto* text = dlerror())
            loadError = text;
}

vst2::EntryPoint Vst2Module::entryPoint (const char* symbol) const
{
    return handle != nullptr ? reinterpret_cast<vst2::EntryPoint> (dlsym (handle, symbol)) : nullptr;
}

vst2::Effect* Vst2Module::createEffect() const
{
    const auto entry = entryPoint();
    // Null when the module did not load or has no such symbol.
    return entry != nullptr ? entry (hostCallback) : nullptr;
}

intptr_t Vst2Module::hostCallback (vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    // Every other opcode is answered with 0.
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}
} // namespace ORV::test
