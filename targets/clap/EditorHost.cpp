/*
 * Embeds the processor's editor in a host's X11 window and converts sizes between the host's
 * physical pixels and the editor's own units. A private Holder component owns the editor and
 * becomes the native child window in setParent. It keeps its own size equal to the editor's scaled
 * bounds, and its re-entrancy flags stop the two from resizing each other in a loop. The host's
 * scale divided by the display's scale becomes the editor's scale factor, so host sizes are
 * divided by the total scale to reach the constrainer's units and multiplied back afterwards.
 */
#include "targets/clap/EditorHost.h"

#include <cmath>
#include <cstring>

namespace ORV::Clap
{
/** The top-level component in the host's window: holds the editor and follows its size, or
    gives it the size the host sets. */
class EditorHost::Holder : public juce::Component
{
public:
    explicit Holder (std::unique_ptr<juce::AudioProcessorEditor> e)
        : editor (std::move (e))
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        fitToEditor();
    }

    ~Holder() override
    {
        // The processor must forget its editor before the editor goes.
        editor->processor.editorBeingDeleted (editor.get());
        // Only detaches the editor here; the unique_ptr member deletes it after this body has run.
        removeChildComponent (editor.get());
    }

    juce::AudioProcessorEditor& getEditor() const { return *editor; }

    /** Called when the editor changed its own size (not when the host set it). */
    std::function<void()> onEditorResized;

    /** [message] Takes the editor's size, as it appears with its scale. */
    void fitToEditor()
    {
        // Raised so that resized(), triggered by the setSize below, does not push the size back
        // onto the editor.
        const juce::ScopedValueSetter<bool> fromEditor (resizingFromEditor, true);
        // Maps the editor's bounds through its scale transform: a 400 x 300 editor at scale 2
        // yields 800 x 600 here.
        const auto area = getLocalArea (editor.get(), editor->getLocalBounds());
        setSize (area.getWidth(), area.getHeight());
    }

    /** [message] Applies a scale to the editor without telling the host it resized itself. */
    void setEditorScale (float scale)
    {
        {
            // Any childBoundsChanged caused by the scale change refits the holder without
            // reporting it as the editor's own resize; the explicit fit below then takes the new
            // size.
            const juce::ScopedValueSetter<bool> quiet (suppressNotification, true);
            editor->setScaleFactor (scale);
        }

        fitToEditor();
    }

    void resized() override
    {
        if (resizingFromEditor)
            return;

        const juce::ScopedValueSetter<bool> toEditor (resizingEditor, true);
        // A size set from outside is converted into editor units, e.g. 800 x 600 at scale 2
        // becomes 400 x 300; the flag keeps childBoundsChanged from treating this as the editor's
        // own change.
        editor->setBounds (editor->getLocalArea (this, getLocalBounds()).withPosition (0, 0));
    }

    void childBoundsChanged (juce::Component*) override
    {
        // These are bounds the holder itself set in resized(), so there is nothing to fit or
        // report.
        if (resizingEditor)
            return;

        fitToEditor();

        if (! suppressNotification && onEditorResized != nullptr)
            onEditorResized();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
    }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // Re-entrancy guards, each raised only by a ScopedValueSetter for the duration of one step.
    bool resizingFromEditor = false, resizingEditor = false, suppressNotification = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Holder)
};

//==============================================================================
std::unique_ptr<EditorHost> EditorHost::create (juce::AudioProcessor& processor,
                                                const clap_host_t& host,
                                                const clap_host_gui_t* hostGui,
                                                std::optional<double> hostScale)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return nullptr;

    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<EditorHost> (new EditorHost (std::make_unique<Holder> (std::move (editor)), host, hostGui, hostScale));
}

EditorHost::EditorHost (std::unique_ptr<Holder> h, const clap_host_t& hostIn, const clap_host_gui_t* gui, std::optional<double> scale)
    : holder (std::move (h))
    , host (hostIn)
    , hostGui (gui)
    , hostScale (scale)
{
    holder->onEditorResized = [this]
    { editorChangedSize(); };
    // Until setParent, platformScale falls back to the primary display, so the scale is applied
    // again once parented.
    applyScale();
}

EditorHost::~EditorHost()
{
    JUCE_ASSERT_MESSAGE_THREAD
    holder->onEditorResized = nullptr;
    // The callback was cleared first so that nothing the holder does while being torn down calls
    // back into this half-destroyed object.
    holder.reset();
}

bool EditorHost::isApiSupported (const char* api, bool isFloating)
{
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
}

juce::AudioProcessorEditor& EditorHost::getEditor() const
{
    return holder->getEditor();
}

//==============================================================================
double EditorHost::platformScale() const
{
    // On the desktop, the peer knows its own screen's scale; before that, the primary display's
    // scale with the framework's global scale removed is used, and 1.0 when no display is known.
    if (auto* peer = holder->getPeer())
        return peer->getPlatformScaleFactor();

    auto& desktop = juce::Desktop::getInstance();

    if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
        return display->scale / static_cast<double> (desktop.getGlobalScaleFactor());

    return 1.0;
}

double EditorHost::totalScale() const
{
    return hostScale.has_value() ? *hostScale : platformScale();
}

void EditorHost::applyScale()
{
    // The display already scales the peer, so the editor takes only the remainder: host 2.0 on a
    // 1.5 display gives 1.333; with no host scale the editor stays at 1.
    const auto editorScale = hostScale.has_value() ? *hostScale / platformScale() : 1.0;
    holder->setEditorScale (static_cast<float> (editorScale));
}

void EditorHost::editorChangedSize()
{
    // Before setParent succeeds, or without the host's GUI extension, there is nothing to request.
    if (! parented || hostGui == nullptr)
        return;

    uint32_t width = 0, height = 0;

    if (getSize (width, height))
        hostGui->request_resize (&host, width, height);
}

//==============================================================================
bool EditorHost::setScale (double scale)
{
    // Rejects NaN, infinities, zero and negatives, leaving the current scale unchanged.
    if (! std::isfinite (scale) || scale <= 0.0)
        return false;

    hostScale = scale;
    applyScale();
    return true;
}

bool EditorHost::getSize (uint32_t& width, uint32_t& height) const
{
    const auto scale = platformScale();
    // Holder units times the display scale give physical pixels: 400 x 300 on a 1.5 display
    // reports 600 x 450.
    width = static_cast<uint32_t> (juce::jmax (0, juce::roundToInt (holder->getWidth() * scale)));
    height = static_cast<uint32_t> (juce::jmax (0, juce::roundToInt (holder->getHeight() * scale)));
    return true;
}

bool EditorHost::canResize() const
{
    return getEditor().isResizable();
}

bool EditorHost::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    const bool resizable = canResize();
    hints.can_resize_horizontally = resizable;
    hints.can_resize_vertically = resizable;

    const auto* constrainer = getEditor().getConstrainer();
    const auto ratio = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
    // A zero or missing ratio gives 0 : 0, so no aspect ratio is advertised.
    const auto [w, h] = ratioAsIntegers (ratio);
    hints.preserve_aspect_ratio = resizable && w > 0 && h > 0;
    hints.aspect_ratio_width = hints.preserve_aspect_ratio ? w : 0;
    hints.aspect_ratio_height = hints.preserve_aspect_ratio ? h : 0;
    return true;
}

bool EditorHost::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! canResize())
        return false;

    // Dividing by the total scale gives the editor's own units, in which the constrainer's limits
    // and ratio are expressed.
    const auto scale = totalScale();
    auto w = static_cast<double> (width) / scale;
    auto h = static_cast<double> (height) / scale;

    if (const auto* c = getEditor().getConstrainer())
    {
        const auto clampSize = [c] (double& cw, double& ch)
        {
            cw = juce::jlimit (static_cast<double> (c->getMinimumWidth()), static_cast<double> (c->getMaximumWidth()), cw);
            ch = juce::jlimit (static_cast<double> (c->getMinimumHeight()), static_cast<double> (c->getMaximumHeight()), ch);
        };

        clampSize (w, h);

        // With scale 2, a request of 1000 x 500 becomes 500 x 250; a ratio of 1.5 then trims the
        // width to 375, giving 750 x 500 back.
        if (const auto ratio = c->getFixedAspectRatio(); ratio > 0.0)
        {
            // The largest size of that ratio that fits in the one asked for.
            if (w / h > ratio)
                w = h * ratio;
            else
                h = w / ratio;

            // Trimming can drop a side below its minimum, so the limits are applied again.
            clampSize (w, h);
        }
    }

    // Each side is at least one pixel.
    width = static_cast<uint32_t> (juce::jmax (1, juce::roundToInt (w * scale)));
    height = static_cast<uint32_t> (juce::jmax (1, juce::roundToInt (h * scale)));
    return true;
}

bool EditorHost::setSize (uint32_t width, uint32_t height)
{
    auto adjustedWidth = width, adjustedHeight = height;

    if (! adjustSize (adjustedWidth, adjustedHeight))
    {
        // A fixed-size editor accepts only its current size.
        uint32_t currentWidth = 0, currentHeight = 0;
        getSize (currentWidth, currentHeight);
        return currentWidth == width && currentHeight == height;
    }

    const auto scale = platformScale();
    // Physical pixels go back to holder units; resized() then passes the size on to the editor.
    holder->setSize (juce::roundToInt (adjustedWidth / scale), juce::roundToInt (adjustedHeight / scale));

    const auto near = [] (uint32_t a, uint32_t b)
    { return (a > b ? a - b : b - a) <= 1; };
    // Rounding in either direction can move a side by one pixel; that still counts as the size
    // asked for.
    return near (adjustedWidth, width) && near (adjustedHeight, height);
}

bool EditorHost::setParent (const clap_window_t& window)
{
    // Only a non-zero X11 window handle can serve as a parent.
    if (window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 || window.x11 == 0)
        return false;

    // A second setParent moves the window, so it first leaves its old parent.
    if (holder->isOnDesktop())
        holder->removeFromDesktop();

    holder->setVisible (true);
    // The X11 window id becomes the native parent handle.
    holder->addToDesktop (0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (window.x11)));
    parented = holder->isOnDesktop();

    // The display's own scale is known only now that the window sits on a screen.
    applyScale();
    return parented;
}

bool EditorHost::show()
{
    holder->setVisible (true);
    return true;
}

bool EditorHost::hide()
{
    holder->setVisible (false);
    return true;
}

//==============================================================================
std::pair<uint32_t, uint32_t> EditorHost::ratioAsIntegers (double ratio)
{
    if (! std::isfinite (ratio) || ratio <= 0.0)
        return { 0, 0 };

    // Continued-fraction convergents until one matches or the numbers grow too large.
    constexpr long long maxTerm = 100000;
    long long p0 = 0, p1 = 1, q0 = 1, q1 = 0;
    auto x = ratio;

    // For 1.5, the first term 1 gives 1/1 and the remainder 0.5 inverts to 2; the second term
    // gives 3/2, and the zero remainder stops the loop, returning 3 : 2.
    for (int i = 0; i < 40; ++i)
    {
        const auto a = static_cast<long long> (std::floor (x));
        const auto p2 = a * p1 + p0, q2 = a * q1 + q0;

        // Stops before a convergent whose terms exceed maxTerm, keeping the previous one.
        if (p2 > maxTerm || q2 > maxTerm)
            break;

        p0 = p1, p1 = p2, q0 = q1, q1 = q2;
        const auto rest = x - static_cast<double> (a);

        if (std::abs (static_cast<double> (p1) / static_cast<double> (q1) - ratio) <= 1e-9 * ratio || rest < 1e-12)
            break;

        x = 1.0 / rest;
    }

    // This happens only when the very first term already exceeds maxTerm (a ratio above 100000),
    // so no convergent was kept.
    if (q1 == 0)
        return { 0, 0 };

    return { static_cast<uint32_t> (p1), static_cast<uint32_t> (q1) };
}
} // namespace ORV::Clap
