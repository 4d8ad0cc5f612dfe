// A preset saved in the standalone program loads in the CLAP and the VST2 plug-in, as a user who
// has all three would do it. The built program runs on a virtual screen against a simulated unit
// and is driven through xdotool: knobs dragged, switches clicked, the preset saved through the
// preset bar's "Save" and its file dialog, the window closed. Then the built CLAP and VST2 modules,
// each in a small host in this process with its editor embedded in a host window on the same
// screen, load the preset through their own preset bar (the list's menu, the ">" button), and each
// host reads the thirteen values back through its own parameter interface. Everything runs in this
// run's temporary home, whose documents folder holds the presets; the unit is gone by then, so the
// values can only come from the preset. Screenshots of every step are kept in the build folder
// (test-artefacts/presets).

#include "core/ParameterLayout.h"
#include "tests/support/ScreenDriver.h"
#include "tests/support/StandaloneProgram.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Vst2TestHost.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/targets/ClapTestHost.h"
#include "tests/targets/HostedUnitSupport.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <thread>

namespace
{
using ORV::test::ClapTestHost;
using ORV::test::ScreenDriver;
namespace vst2 = ORV::test::vst2;

constexpr int plateWidth = 2465, plateHeight = 450;
constexpr const char* presetName = "Across Hosts";
constexpr const char* saveDialogTitle = "^Please enter the name of the preset to save$";

// The preset bar's controls on the plate (the bar stands at 80, 0 and is 2385 x 50).
const juce::Rectangle<int> saveButton { 88, 8, 467, 34 };
const juce::Rectangle<int> presetList { 800, 8, 942, 34 };
const juce::Rectangle<int> nextButton { 1750, 8, 229, 34 };

// Where the search banner's text stands, and the face of the knob "Low Boost".
const juce::Rectangle<int> bannerText { 982, 70, 500, 40 };
const juce::Rectangle<int> lowBoostFace = juce::Rectangle<int> { 363, 71, 194, 179 }.withSizeKeepingCentre (40, 40);

/** What the user does on the standalone's plate: knobs dragged by a distance (up is positive),
    switches clicked once. */
const std::map<juce::String, int> knobDrags { { "1", 40 }, { "5", 100 }, { "2", -70 }, { "8", -110 } };
const juce::StringArray clickedSwitches { "10", "12" };

/** The parameter ids in host order (nine knobs, then four switches), with their places on the plate. */
struct Control
{
    juce::String id;
    juce::Rectangle<int> bounds;
    bool isSwitch = false;
};

std::vector<Control> controlsInHostOrder()
{
    juce::OwnedArray<KnobParameters, juce::DummyCriticalSection> knobs;
    juce::OwnedArray<ButtonParameters, juce::DummyCriticalSection> switches;
    ORV::appendKnobDescriptors (knobs);
    ORV::appendButtonDescriptors (switches);

    std::vector<Control> controls;

    for (auto* k : knobs)
        controls.push_back ({ k->paramID, k->bounds, false });

    for (auto* s : switches)
        controls.push_back ({ s->paramID, s->bounds, true });

    return controls;
}

/** Lets some milliseconds pass while serving whatever must run meanwhile (a plug-in's events). */
using Idle = std::function<void (int milliseconds)>;

void justWait (int milliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

/** Checks the condition every 50 ms, idling in between, until it holds or the time is up. */
bool waitFor (const std::function<bool()>& condition, int timeoutMs, const Idle& idle = justWait)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        idle (50);
    }

    return true;
}

/** The plain values (0 .. 255 for a knob, 0 or 1 for a switch) of the parameters in a preset file. */
std::map<juce::String, double> valuesInPresetFile (const juce::File& file)
{
    std::map<juce::String, double> values;

    if (const auto xml = juce::parseXML (file))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->hasAttribute ("value"))
                values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");

    return values;
}

int xErrors = 0;

int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

/** A plate on the screen: the front plate's 2465 x 450 plane scaled into an area of the screen. */
struct Plate
{
    juce::Rectangle<int> area;

    double scale() const { return area.getWidth() / static_cast<double> (plateWidth); }

    juce::Point<int> onScreen (juce::Point<int> p) const
    {
        return area.getPosition() + juce::Point<int> (juce::roundToInt (p.x * scale()), juce::roundToInt (p.y * scale()));
    }
};

class PresetAcrossDeliverables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ScreenDriver::xdotoolAvailable()) << "xdotool is missing (tools/scripts/setup-debian.sh installs it)";

        // Wide enough for the plate at its native size, at the resolution the framework draws at scale 1.
        display = std::make_unique<ORV::test::XvfbDisplay> ("2600x1300x24", 96);
        ASSERT_TRUE (display->isRunning()) << "no virtual X server (Xvfb)";
        screen = std::make_unique<ScreenDriver> (display->name());

        // The plug-ins loaded into this process and the program started from it use this screen
        // and keep their editor settings in this run's home, as the presets are.
        ::setenv ("DISPLAY", display->name().c_str(), 1);
        ::setenv ("ORV_EDITOR_SETTINGS_FOLDER", ORV::test::testHome().getChildFile ("editor-settings").getFullPathName().toRawUTF8(), 1);

        x = XOpenDisplay (display->name().c_str());
        ASSERT_NE (x, nullptr);
        // Hosts install an X error handler (their toolkits do); without one Xlib ends the process.
        XSetErrorHandler (countXError);
    }

    void TearDown() override
    {
        if (x != nullptr)
            XCloseDisplay (x);
    }

    /** The preset's file, in the preset folder below the documents folder of this run's home,
        where every deliverable looks for presets. */
    static juce::File presetFile()
    {
        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
            .getChildFile ("Orvane Audio Kalvander/VELMORC/Presets")
            .getChildFile (juce::String (presetName) + ".fxb");
    }

    /** Keeps a picture of the screen's area as "<number>-<step>.png". */
    void shoot (juce::Rectangle<int> area, const juce::String& step)
    {
        ScreenDriver::keep (screen->capture (area),
                            juce::File (ORV_TEST_ARTEFACTS).getChildFile ("presets"),
                            juce::String (++shots).paddedLeft ('0', 2) + "-" + step);
    }

    //==============================================================================
    /** Runs the standalone program against a unit, sets controls on its plate, saves the preset
        through the save dialog and closes the program; keeps the saved values in saved. */
    void saveInStandalone()
    {
        const auto unit = ORV::test::startTestUnit();
        ASSERT_NE (unit, nullptr);

        const auto home = ORV::test::testHome().getFullPathName().toStdString();
        ORV::test::StandaloneProgram program (ORV_STANDALONE_PROGRAM,
                                              { { "HOME", home }, { "DISPLAY", display->name() } });
        ASSERT_TRUE (program.isRunning());

        const auto window = screen->findWindow ("^VelmoRCv2$", 60000);
        ASSERT_TRUE (window.has_value()) << "the program's window did not appear";

        // The plate fills the window's width inside its border and sits at its bottom.
        const auto border = (window->getWidth() - plateWidth) / 2;
        ASSERT_GE (border, 0) << "the window is narrower than the plate at scale 1";
        const Plate plate { { window->getX() + border, window->getBottom() - border - plateHeight, plateWidth, plateHeight } };

        // Connected: the unit streams to the program, the banner is gone and the knobs are drawn
        // at full strength with the unit's values.
        ASSERT_TRUE (waitFor ([&]
                              { return ! unit->streamTarget().empty(); },
                              60000))
            << "the program did not connect to the unit";
        ASSERT_TRUE (waitFor ([&]
                              {
                                  const auto picture = screen->capture (plate.area);
                                  return ScreenDriver::brightShare (picture, bannerText) < 0.01
                                         && ScreenDriver::meanBrightness (picture, lowBoostFace) > 90.0; },
                              60000))
            << "the plate does not show the connected unit";
        ASSERT_TRUE (waitUntilStill (plate.area, 20000)) << "the plate keeps changing";
        shoot (*window, "standalone-connected");

        const auto before = unit->controls();
        const auto controls = controlsInHostOrder();

        for (const auto& control : controls)
        {
            const auto centre = plate.onScreen (control.bounds.getCentre());

            if (clickedSwitches.contains (control.id))
            {
                ASSERT_TRUE (screen->click (centre));
            }
            else if (const auto drag = knobDrags.find (control.id); drag != knobDrags.end())
            {
                ASSERT_TRUE (screen->drag (centre, centre.translated (0, -drag->second)));
            }
        }

        // The unit takes the new values: the switches flipped, the knobs turned by about one step
        // per pixel, the rest as they were.
        const auto hasUserValues = [&] (const std::array<double, 14>& now)
        {
            for (const auto& control : controls)
            {
                const auto index = static_cast<size_t> (control.id.getIntValue());

                if (clickedSwitches.contains (control.id))
                {
                    if (now[index] != 1.0 - before[index])
                        return false;
                }
                else if (knobDrags.count (control.id) != 0)
                {
                    if (std::abs (now[index] - before[index]) < 20.0)
                        return false;
                }
                else if (now[index] != before[index])
                {
                    return false;
                }
            }

            return true;
        };
        ASSERT_TRUE (waitFor ([&]
                              { return hasUserValues (unit->controls()); },
                              20000))
            << "the unit did not get the values set on the plate";
        ASSERT_TRUE (waitUntilStill (plate.area, 20000));
        shoot (*window, "standalone-set");

        // "Save" opens the file dialog in the preset folder; the name goes into its file box.
        ASSERT_TRUE (screen->click (plate.onScreen (saveButton.getCentre())));
        const auto dialog = screen->findWindow (saveDialogTitle, 20000);
        ASSERT_TRUE (dialog.has_value()) << "no save dialog";
        ASSERT_TRUE (waitUntilStill (*dialog, 10000));
        shoot (*dialog, "save-dialog");

        // The framework's dialog: the file box runs along its bottom, above the buttons.
        ASSERT_TRUE (screen->click ({ dialog->getCentreX(), dialog->getBottom() - 64 }));
        ASSERT_TRUE (screen->type (presetName));
        shoot (*dialog, "save-dialog-named");
        ASSERT_TRUE (screen->key ("Return"));

        ASSERT_TRUE (waitFor ([&]
                              { return presetFile().existsAsFile() && ! screen->windowArea (saveDialogTitle).has_value(); },
                              20000))
            << "no preset file " << presetFile().getFullPathName();
        ASSERT_TRUE (waitUntilStill (plate.area, 20000));
        shoot (*window, "standalone-saved");

        // The preset holds what the user set, as the unit has it.
        saved = valuesInPresetFile (presetFile());
        ASSERT_EQ (saved.size(), 13u) << presetFile().loadFileAsString();

        const auto after = unit->controls();

        for (const auto& control : controls)
            EXPECT_NEAR (saved[control.id], after[static_cast<size_t> (control.id.getIntValue())], 0.11) << "parameter " << control.id;

        // The window's close button (the framework's title bar, top right) ends the program.
        ASSERT_TRUE (screen->click ({ window->getRight() - 18, window->getY() + 17 }));
        EXPECT_TRUE (waitFor ([&]
                              { return ! program.isRunning(); },
                              30000))
            << "the program did not end when its window was closed";
    }

    /** Waits until two pictures of the area taken 250 ms apart are the same. */
    bool waitUntilStill (juce::Rectangle<int> area, int timeoutMs, const Idle& idle = justWait) const
    {
        auto last = screen->capture (area);
        return waitFor ([&]
                        {
                            idle (250);
                            auto now = screen->capture (area);
                            const auto still = ScreenDriver::differingShare (last, now) < 0.001;
                            last = now;
                            return still; },
                        timeoutMs,
                        idle);
    }

    //==============================================================================
    /** A host window on the screen, as a host makes one for a plug-in's editor. */
    Window makeHostWindow (juce::Rectangle<int> area)
    {
        const auto w = XCreateSimpleWindow (x, DefaultRootWindow (x), area.getX(), area.getY(), static_cast<unsigned> (area.getWidth()), static_cast<unsigned> (area.getHeight()), 0, 0, 0);
        XMapWindow (x, w);
        XSync (x, False);
        return w;
    }

    /** Where the editor embedded in a host window stands on the screen, once it is shown. */
    std::optional<juce::Rectangle<int>> editorArea (Window parent)
    {
        XSync (x, False);
        Window root = 0, parentOfParent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<juce::Rectangle<int>> area;

        if (XQueryTree (x, parent, &root, &parentOfParent, &children, &count) == 0)
            return area;

        XWindowAttributes a {};
        Window unused = 0;
        int screenX = 0, screenY = 0;

        if (count == 1 && XGetWindowAttributes (x, children[0], &a) != 0 && a.map_state == IsViewable
            && XTranslateCoordinates (x, children[0], DefaultRootWindow (x), 0, 0, &screenX, &screenY, &unused) != 0)
            area = juce::Rectangle<int> (screenX, screenY, a.width, a.height);

        if (children != nullptr)
            XFree (children);

        return area;
    }

    /** Waits until the editor embedded in the host's window shows its knobs and comes to rest,
        then keeps a picture of it as the step; nothing (with a test failure) when it does not. */
    std::optional<Plate> waitForEditor (Window parent, const Idle& idle, const juce::String& step)
    {
        std::optional<juce::Rectangle<int>> area;

        if (! waitFor ([&]
                       { return (area = editorArea (parent)).has_value() && knobsDrawn ({ *area }); },
                       60000,
                       idle))
        {
            ADD_FAILURE() << "the editor did not appear in the host's window";
            return std::nullopt;
        }

        const Plate plate { *area };

        if (! waitUntilStill (plate.area, 20000, idle))
        {
            ADD_FAILURE() << "the editor did not come to rest";
            return std::nullopt;
        }

        shoot (plate.area, step);
        return plate;
    }

    /** Whether the plate shows its knobs (they appear once their film strip is decoded). */
    bool knobsDrawn (const Plate& plate) const
    {
        const auto picture = screen->capture (plate.area);
        const auto face = lowBoostFace.toDouble() * plate.scale();
        return ScreenDriver::meanBrightness (picture, face.getSmallestIntegerContainer()) > 90.0;
    }

    /** The saved value of the parameter at a host index, plain or as a VST2 host sees it (0 .. 1). */
    double savedValue (const Control& control, bool normalised) const
    {
        const auto plain = saved.at (control.id);
        return normalised && ! control.isSwitch ? plain / 255.0 : plain;
    }

    static double tolerance (bool normalised) { return normalised ? 1.0e-5 : 1.0e-3; }

    /** Whether a host shows the saved values (its values of all parameters in host order). */
    bool showsSavedValues (const std::vector<double>& shown, bool normalised) const
    {
        const auto controls = controlsInHostOrder();

        if (shown.size() != controls.size())
            return false;

        for (size_t i = 0; i < controls.size(); ++i)
            if (! (std::abs (shown[i] - savedValue (controls[i], normalised)) <= tolerance (normalised)))
                return false;

        return true;
    }

    void expectSavedValues (const std::vector<double>& shown, bool normalised) const
    {
        const auto controls = controlsInHostOrder();
        ASSERT_EQ (shown.size(), controls.size());

        for (size_t i = 0; i < controls.size(); ++i)
            EXPECT_NEAR (shown[i], savedValue (controls[i], normalised), tolerance (normalised))
                << "host index " << i << " (parameter " << controls[i].id << ")";
    }

    std::unique_ptr<ORV::test::XvfbDisplay> display;
    std::unique_ptr<ScreenDriver> screen;
    Display* x = nullptr;
    std::map<juce::String, double> saved;
    int shots = 0;
};

//==============================================================================
/** The built CLAP module, loaded once and kept, as hosts keep the modules they scanned. */
struct ClapModule
{
    ClapModule()
    {
        handle = dlopen (ORV_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));

        if (entry != nullptr && entry->init (ORV_CLAP_MODULE))
            factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
};

template <typename Table>
const Table* extensionOf (const clap_plugin_t* plugin, const char* id)
{
    return static_cast<const Table*> (plugin->get_extension (plugin, id));
}

std::vector<double> clapValues (const clap_plugin_t* plugin)
{
    const auto* params = extensionOf<clap_plugin_params_t> (plugin, CLAP_EXT_PARAMS);
    std::vector<double> values;

    for (const auto& control : controlsInHostOrder())
    {
        double value = std::nan ("");
        params->get_value (plugin, static_cast<clap_id> (control.id.getIntValue()), &value);
        values.push_back (value);
    }

    return values;
}

std::unique_ptr<juce::XmlElement> clapStateXml (const clap_plugin_t* plugin)
{
    ORV::test::MemoryOutStream out;

    if (! extensionOf<clap_plugin_state_t> (plugin, CLAP_EXT_STATE)->save (plugin, out.get()) || out.bytes.size() <= 9)
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (out.bytes.data()) + 8, static_cast<int> (out.bytes.size()) - 9));
}

std::vector<double> vst2Values (vst2::Effect* effect)
{
    std::vector<double> values;

    for (int32_t index = 0; index < effect->numParams; ++index)
        values.push_back (vst2::getParameter (effect, index));

    return values;
}

//==============================================================================
TEST_F (PresetAcrossDeliverables, PresetSavedInTheStandaloneLoadsInClapAndVst2)
{
    saveInStandalone();
    ASSERT_FALSE (HasFatalFailure());

    const auto hostArea = [] (int width, int height)
    { return juce::Rectangle<int> (40, 200, width, height); };

    {
        SCOPED_TRACE ("CLAP");
        static ClapModule module;
        ASSERT_NE (module.factory, nullptr) << "the CLAP module did not load";

        const Idle idle = [] (int milliseconds)
        { ClapTestHost::pumpUntil ([]
                                   { return false; },
                                   milliseconds); };

        ClapTestHost host;
        const auto* plugin = module.factory->create_plugin (module.factory, host.get(), "com.orvane.velmorcv2");
        ASSERT_NE (plugin, nullptr);
        host.bind (plugin);
        ASSERT_TRUE (plugin->init (plugin));

        const auto before = clapValues (plugin);
        EXPECT_FALSE (showsSavedValues (before, false)) << "a new instance already shows the saved values";

        // The host opens the editor embedded in a window of the editor's size.
        const auto* gui = extensionOf<clap_plugin_gui_t> (plugin, CLAP_EXT_GUI);
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE (gui->set_scale (plugin, 1.0));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        const auto parent = makeHostWindow (hostArea (static_cast<int> (width), static_cast<int> (height)));
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));

        const auto shown = waitForEditor (parent, idle, "clap-opened");
        ASSERT_TRUE (shown.has_value());
        const auto& plate = *shown;

        // The list's menu lists the preset; choosing it loads it.
        ASSERT_TRUE (screen->click (plate.onScreen (presetList.getCentre())));
        std::optional<juce::Rectangle<int>> menu;
        ASSERT_TRUE (waitFor ([&]
                              { return (menu = screen->windowArea ("^menu$")).has_value(); },
                              20000,
                              idle))
            << "the preset list did not open its menu";
        waitUntilStill (*menu, 10000, idle);
        shoot (plate.area.getUnion (*menu), "clap-menu");

        // The first item (the only preset) is one list height tall at the menu's top.
        ASSERT_TRUE (screen->click ({ menu->getX() + menu->getWidth() / 4, menu->getY() + juce::roundToInt (17 * plate.scale()) }));
        EXPECT_TRUE (waitFor ([&]
                              { return showsSavedValues (clapValues (plugin), false); },
                              20000,
                              idle))
            << "choosing the preset from the menu did not load it";
        waitUntilStill (plate.area, 10000, idle);
        shoot (plate.area, "clap-loaded");

        expectSavedValues (clapValues (plugin), false);

        // The host's state of the instance names the preset as the current one.
        const auto state = clapStateXml (plugin);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getStringAttribute ("presetName"), presetName);

        gui->destroy (plugin);
        plugin->destroy (plugin);
        XDestroyWindow (x, parent);
        XSync (x, False);
    }

    {
        SCOPED_TRACE ("VST2");
        static const ORV::test::Vst2Module module (ORV_VST2_MODULE);
        ASSERT_TRUE (module.isLoaded()) << module.error();

        auto* effect = module.createEffect();
        ASSERT_NE (effect, nullptr);

        // Hosts let the editor handle its events with effEditIdle, some 50 times a second.
        const Idle idle = [effect] (int milliseconds)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

            do
            {
                vst2::dispatch (effect, vst2::effEditIdle);
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            } while (std::chrono::steady_clock::now() < end);
        };

        vst2::dispatch (effect, vst2::effOpen);
        ASSERT_EQ (effect->numParams, 13);

        const auto before = vst2Values (effect);
        EXPECT_FALSE (showsSavedValues (before, true)) << "a new effect already shows the saved values";

        // The host asks for the editor's size, makes a window of that size and opens the editor in it.
        const auto size = vst2::editorSize (effect);
        ASSERT_FALSE (size.isEmpty()) << "the effect has no editor";
        const auto parent = makeHostWindow (hostArea (size.getWidth(), size.getHeight()));
        ASSERT_TRUE (vst2::openEditor (effect, parent));

        const auto shown = waitForEditor (parent, idle, "vst2-opened");
        ASSERT_TRUE (shown.has_value());
        const auto& plate = *shown;

        // With no current preset, ">" loads the first one: the only preset there is.
        ASSERT_TRUE (screen->click (plate.onScreen (nextButton.getCentre())));
        EXPECT_TRUE (waitFor ([&]
                              { return showsSavedValues (vst2Values (effect), true); },
                              20000,
                              idle))
            << "\">\" did not load the preset";
        waitUntilStill (plate.area, 10000, idle);
        shoot (plate.area, "vst2-loaded");

        expectSavedValues (vst2Values (effect), true);

        const auto state = vst2::chunkXml (effect);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getStringAttribute ("presetName"), presetName);

        vst2::dispatch (effect, vst2::effEditClose);
        vst2::dispatch (effect, vst2::effClose);
        XDestroyWindow (x, parent);
        XSync (x, False);
    }
}
} // namespace
