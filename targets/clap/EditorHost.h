#pragma once

#include "targets/clap/abi/ClapAbiExtensions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace ORV::Clap
{
/** The processor's editor embedded in a host's X11 window.

    The editor sits in a holder component that becomes a child window of the host's window.
    Sizes go to and from the host in physical pixels: the editor's own size, times the scale the
    host set (set_scale), or else the framework's display scale. The editor's constrainer decides
    what sizes are possible: its limits and its fixed aspect ratio are reported as resize hints
    and applied in adjust_size and set_size. When the editor changes its own size (its corner
    resizer) the host is asked to follow (clap_host_gui.request_resize).

    Threading: [message] only (the host's main thread).
*/
class EditorHost
{
public:
    /** [message] Creates the processor's editor; null when the processor has none. */
    static std::unique_ptr<EditorHost> create (juce::AudioProcessor& processor,
                                               const clap_host_t& host,
                                               const clap_host_gui_t* hostGui,
                                               std::optional<double> hostScale);
    ~EditorHost();

    /** Only X11 windows embedded in the host's are offered. */
    static bool isApiSupported (const char* api, bool isFloating);

    /** [message] */
    bool setScale (double scale);
    /** [message] */
    bool getSize (uint32_t& width, uint32_t& height) const;
    /** [message] */
    bool canResize() const;
    /** [message] */
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    /** [message] The nearest size the editor takes that fits in the given one; false when the
        editor cannot be resized. */
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    /** [message] Takes the nearest possible size; true when that is the size asked for. */
    bool setSize (uint32_t width, uint32_t height);
    /** [message] Puts the editor into the host's window. */
    bool setParent (const clap_window_t& window);
    /** [message] */
    bool show();
    /** [message] */
    bool hide();

    /** [message] The editor component itself. */
    juce::AudioProcessorEditor& getEditor() const;

    /** Turns a ratio into a small whole-number pair (e.g. 2465 / 450 gives 493 : 90). */
    static std::pair<uint32_t, uint32_t> ratioAsIntegers (double ratio);

private:
    class Holder;

    EditorHost (std::unique_ptr<Holder>, const clap_host_t&, const clap_host_gui_t*, std::optional<double>);

    double platformScale() const;
    double totalScale() const;
    void applyScale();
    void editorChangedSize();

    std::unique_ptr<Holder> holder;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui;
    std::optional<double> hostScale;
    bool parented = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorHost)
};
} // namespace ORV::Clap
