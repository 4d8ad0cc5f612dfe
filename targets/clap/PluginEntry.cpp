// The module's entry record: one plug-in in one factory. This is the only symbol the module
// exports.

#include "targets/clap/PluginInstance.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <cstring>
#include <mutex>

namespace ORV::Clap
{
namespace
{
const char* const features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr };

const clap_plugin_descriptor_t descriptor = {
    CLAP_VERSION,
    "com.orvane.velmorcv2",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    "",
    "",
    "",
    JucePlugin_VersionString,
    JucePlugin_Desc,
    features,
};

std::mutex entryLock;
int initCount = 0;

bool isInitialised()
{
    const std::lock_guard<std::mutex> lock (entryLock);
    return initCount > 0;
}

std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    // The framework has no wrapper type for this format; "undefined" keeps every format-specific
    // path of the framework (and of our processor) out of the way.
    return juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined);
}

const clap_plugin_factory_t factory = {
    [] (const clap_plugin_factory_t*) -> uint32_t
    { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t*
    {
        return index == 0 ? &descriptor : nullptr;
    },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
    {
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0
            || ! clap_version_is_compatible (host->clap_version) || ! isInitialised())
            return nullptr;

        return (new PluginInstance (descriptor, *host, createProcessor))->getClapPlugin();
    },
};

bool entryInit (const char*)
{
    const std::lock_guard<std::mutex> lock (entryLock);
    ++initCount;
    return true;
}

void entryDeinit()
{
    const std::lock_guard<std::mutex> lock (entryLock);

    if (initCount > 0)
        --initCount;
}

const void* entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;

    return nullptr;
}
} // namespace
} // namespace ORV::Clap

extern "C" const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION,
    ORV::Clap::entryInit,
    ORV::Clap::entryDeinit,
    ORV::Clap::entryGetFactory,
};
