#include "editor/PictureCache.h"

#include "editor/EmbeddedResource.h"

namespace ORV
{
JUCE_IMPLEMENT_SINGLETON (PictureCache)

PictureCache::~PictureCache()
{
    // Every listener (an editor) is gone by now. The listener list is not touched: the VST2
    // wrapper shuts the framework down on the host's thread after its message thread has ended.
    for (auto& decoder : decoders)
        decoder.join();

    clearSingletonInstance();
}

juce::Image PictureCache::decode (const char* resourceName)
{
    size_t size = 0;

    // Decoded straight from the embedded bytes: the framework's own image cache is a shutdown
    // singleton too, and one made by a decode still running while the framework shuts down would
    // never be deleted.
    if (const auto* data = EmbeddedResource::find (resourceName, size))
        return juce::ImageFileFormat::loadFrom (data, size);

    return {};
}

juce::Image PictureCache::get (const char* resourceName)
{
    JUCE_ASSERT_MESSAGE_THREAD
    collectFinished();

    if (const auto found = pictures.find (resourceName); found != pictures.end())
        return found->second;

    return pictures[resourceName] = decode (resourceName);
}

juce::Image PictureCache::getInBackground (const char* resourceName)
{
    JUCE_ASSERT_MESSAGE_THREAD
    collectFinished();

    if (const auto found = pictures.find (resourceName); found != pictures.end())
        return found->second;

    if (started.count (resourceName) == 0)
    {
        started[resourceName] = true;

        {
            const std::lock_guard<std::mutex> lock (finishedLock);
            ++running;
        }

        auto decodeJob = [this, name = std::string (resourceName)]
        {
            auto picture = decode (name.c_str());

            {
                const std::lock_guard<std::mutex> lock (finishedLock);
                finished[name] = std::move (picture);
                --running;
            }

            sendChangeMessage();
        };

        if (decodeStarter != nullptr)
            decodeStarter (std::move (decodeJob));
        else
            decoders.emplace_back (std::move (decodeJob));
    }

    return {};
}

void PictureCache::setDecodeStarter (DecodeStarter starter)
{
    JUCE_ASSERT_MESSAGE_THREAD
    decodeStarter = std::move (starter);
}

bool PictureCache::isDecoding() const
{
    const std::lock_guard<std::mutex> lock (finishedLock);
    return running > 0;
}

void PictureCache::collectFinished()
{
    const std::lock_guard<std::mutex> lock (finishedLock);

    for (auto& [name, picture] : finished)
        pictures[name] = std::move (picture);

    finished.clear();
}
} // namespace ORV
