#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ORV
{
/** The editor's decoded pictures, shared by every editor of this plug-in file and kept until the
    framework shuts down (when the last instance goes), so that reopening an editor decodes
    nothing. A picture can be decoded in the background: the 250 x 45000 knob film strip takes
    long enough that an editor opens without it and draws its knobs when it arrives.

    Threading: the cache belongs to the message thread. A background decode runs on a thread of
    its own, which hands its picture over under `finishedLock` and then sends a change message;
    listeners hear it on the message thread. The destructor waits for running decodes.
*/
class PictureCache : public juce::ChangeBroadcaster
    , private juce::DeletedAtShutdown
{
public:
    /** [message] The picture, decoded now unless it was before (also when a background decode of
        it is still running); invalid when the resource is missing or cannot be decoded. */
    juce::Image get (const char* resourceName);

    /** [message] The picture when it is decoded; otherwise an invalid image, and the decoding
        starts on a background thread (once). The listeners there are when it is done get a change
        message; one added later hears nothing, so listen before asking. */
    juce::Image getInBackground (const char* resourceName);

    /** [message] Whether a background decode is still running. */
    bool isDecoding() const;

    /** Starts a background decode: runs the given decode (which hands over its picture and sends
        the change message) somewhere. */
    using DecodeStarter = std::function<void (std::function<void()> decode)>;

    /** [message] Replaces how background decodes are started; an empty function restores the
        default, a thread of its own for each. Tests run the decode at once with it, so that it
        has ended before the caller goes on. */
    void setDecodeStarter (DecodeStarter starter);

    ~PictureCache() override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (PictureCache)

private:
    PictureCache() = default;

    /** [message] Takes the pictures the background threads have finished. */
    void collectFinished();

    static juce::Image decode (const char* resourceName);

    std::map<std::string, juce::Image> pictures;
    std::map<std::string, bool> started;

    mutable std::mutex finishedLock;
    std::map<std::string, juce::Image> finished;
    int running = 0;

    std::vector<std::thread> decoders;
    DecodeStarter decodeStarter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureCache)
};
} // namespace ORV
