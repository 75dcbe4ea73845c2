#include "browser/src/shell/shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/profile/json_store.h"
#include "browser/src/shell/natives.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"
#include "support/run_program.h"

namespace {

// How often the process asked the X server which window manager runs.
std::atomic<int> g_window_manager_asks{0};

} // namespace

// Passes every property read on to Xlib, counting the asks for the window
// manager's check window.
extern "C" int XGetWindowProperty(Display* display, Window window, Atom property, long offset, long length,
    Bool remove, Atom wanted, Atom* type, int* format, unsigned long* items, unsigned long* after,
    unsigned char** data)
{
    using Read = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
        unsigned long*, unsigned char**);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "XGetWindowProperty"));
    static const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    if (property == check)
        ++g_window_manager_asks;
    return real(display, window, property, offset, length, remove, wanted, type, format, items, after, data);
}

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

struct Probe {
    int x;
    int y;
    Rgb light;
    Rgb dark;
    const char* what;
};
// The chrome's empty tab strip is the window's colour, and the window shows
// through the transparent handle; the sidebar paints its own colour.
constexpr Probe probes[] = {
    {700, 20, {235, 232, 223}, {18, 17, 16}, "the chrome's tab strip"},
    {1100, 400, {248, 248, 247}, {22, 22, 24}, "the sidebar"},
    {948, 500, {235, 232, 223}, {18, 17, 16}, "the window through the handle"},
};

TEST(Shell, PaintsTheWindowInTheThemesColours)
{
    testing::GuiWindow w;
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    EXPECT_EQ(w.shell().window_size(), (std::pair<double, double>{1360, 880}));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        w.shell().set_theme(dark ? "dark" : "light");
        apply_theme(w.app());
        // The pages have painted: the switcher's track in the sidebar and
        // the address field in the chrome are not the colour beneath them.
        auto all_match = [&] {
            for (const Probe& p : probes)
                if (w.pixel(p.x, p.y) != (dark ? p.dark : p.light))
                    return false;
            return w.pixel(970, 140) != (dark ? probes[1].dark : probes[1].light)
                && w.pixel(700, 60) != (dark ? probes[0].dark : probes[0].light);
        };
        testing::run_until(all_match, testing::kWindowWait);
        w.save_shot(dark ? "window-dark" : "window-light");
        for (const Probe& p : probes)
            EXPECT_EQ(w.pixel(p.x, p.y), dark ? p.dark : p.light) << p.what;
        EXPECT_NE(w.pixel(970, 140), dark ? probes[1].dark : probes[1].light) << "the sidebar's switcher";
        EXPECT_NE(w.pixel(700, 60), dark ? probes[0].dark : probes[0].light) << "the chrome's address field";
        EXPECT_EQ(w.shell().system_is_dark(), dark);
    }
}

// The interface pages are asked for only when the event loop runs: a tab
// that start-up opens before then starts loading (and starts its web
// process) first. Once the loop runs, each page loads its own file.
TEST(Shell, TheInterfacePagesLoadOnceTheLoopRuns)
{
    testing::GuiWindow w;
    const std::pair<UiWebviewId, const char*> pages[] = {
        {UiWebviewId::Sidebar, "vorlen-ui://app/sidebar/index.html"},
        {UiWebviewId::Handle, "vorlen-ui://app/handle/index.html"},
        {UiWebviewId::Chrome, "vorlen-ui://app/chrome/index.html"},
    };
    for (const auto& [id, url] : pages) {
        WebKitWebView* view = w.shell().ui_webview(id).web_view();
        EXPECT_EQ(webkit_web_view_get_uri(view), nullptr) << url;
        EXPECT_FALSE(webkit_web_view_is_loading(view)) << url;
    }
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    for (const auto& [id, url] : pages) {
        const char* shown = webkit_web_view_get_uri(w.shell().ui_webview(id).web_view());
        EXPECT_STREQ(shown, url);
    }
}

// Under an X server without a window manager (as here), drawing a frame
// never waits on a question to the server: the window does not ask after
// each frame whether a window manager will tell when it was shown.
TEST(Shell, FramesAskTheServerNothing)
{
    testing::GuiWindow w;
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    GtkWidget* window = w.shell().window();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    int frames = 0;
    const gulong counting = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }), &frames);
    const int asked = g_window_manager_asks;
    for (int i = 0; i < 5; ++i) {
        const int drawn = frames;
        gtk_widget_queue_draw(window);
        testing::run_until([&] { return frames > drawn; }, testing::kWindowWait);
    }
    g_signal_handler_disconnect(clock, counting);
    EXPECT_GE(frames, 5);
    EXPECT_EQ(g_window_manager_asks - asked, 0);
}

// The interface pages are painted on the CPU at first, and a frame of such
// a view costs the main thread dear, while every page in the window loads
// through it: the views stay out of the window until all three pages have
// loaded, then come in together, laid out at their places all along.
TEST(Shell, TheInterfaceViewsComeIntoTheWindowOnceAllThreeHaveLoaded)
{
    // A view loading past its limit comes in anyway: on a machine that busy,
    // what comes in then is not counted.
    const auto made = std::chrono::steady_clock::now();
    testing::GuiWindow w;
    struct Seen {
        GtkShell* shell;
        std::chrono::steady_clock::time_point limit;
        int finished = 0;
        int mapped_while_loading = 0;
    } seen{&w.shell(), made + WebviewAttributes{}.first_paint_limit};
    static constexpr UiWebviewId ids[] = {UiWebviewId::Chrome, UiWebviewId::Sidebar, UiWebviewId::Handle};
    for (UiWebviewId id : ids)
        g_signal_connect(w.shell().ui_webview(id).web_view(), "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                auto* s = static_cast<Seen*>(data);
                if (event != WEBKIT_LOAD_FINISHED)
                    return;
                ++s->finished;
                bool loading = false;
                int mapped = 0;
                for (UiWebviewId each : ids) {
                    WebKitWebView* view = s->shell->ui_webview(each).web_view();
                    loading = loading || webkit_web_view_is_loading(view);
                    mapped += gtk_widget_get_mapped(GTK_WIDGET(view)) ? 1 : 0;
                }
                if (loading && std::chrono::steady_clock::now() < s->limit)
                    s->mapped_while_loading += mapped;
            }),
            &seen);
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    EXPECT_EQ(seen.finished, 3);
    EXPECT_EQ(seen.mapped_while_loading, 0);
    // The handle at rest is hidden; the others show.
    for (UiWebviewId id : ids)
        EXPECT_TRUE(gtk_widget_get_child_visible(w.shell().ui_webview(id).widget()));
    EXPECT_TRUE(testing::run_until(
        [&] {
            return gtk_widget_get_mapped(w.shell().ui_webview(UiWebviewId::Chrome).widget())
                && gtk_widget_get_mapped(w.shell().ui_webview(UiWebviewId::Sidebar).widget());
        },
        testing::kWindowWait));
    EXPECT_EQ(testing::eval_ui(w, UiWebviewId::Sidebar, "innerWidth"),
        core::Json(gtk_widget_get_allocated_width(w.shell().ui_webview(UiWebviewId::Sidebar).widget())));
}

// The handle's page is clear where it rests. Until it composites it is
// painted on the CPU, where clear shows black: until then the window shows
// what lies under the view instead, the window's colour on its left half and
// the sidebar on its right.
TEST(Shell, TheHandleShowsWhatLiesUnderItBeforeAndAfterItComposites)
{
    testing::GuiWindow w;
    w.shell().late_compositing().set_after_load(std::chrono::hours(1));
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    WebKitWebView* handle = w.shell().ui_webview(UiWebviewId::Handle).web_view();
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "composited" : "on the CPU");
        // No frame from the switch on shows black there: the window paints
        // frame after frame until 40 have been seen.
        std::optional<testing::FrameWatch> watch;
        if (composited) {
            watch.emplace(w.shell().window(), 948, 500, [](const Rgb& p) { return p == Rgb{0, 0, 0}; }, 40);
            w.shell().late_compositing().composite_now();
            ASSERT_TRUE(testing::run_until(
                [&] { return w.shell().late_compositing().composited() && watch->frames() >= 40; },
                testing::kWindowWait));
        }
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(handle))
                == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
            !composited);
        const Rgb window{235, 232, 223};
        const Rgb sidebar{248, 248, 247};
        // Once the chrome's address field has painted, so has the handle.
        testing::run_until([&] { return w.pixel(700, 60) != window && w.pixel(948, 500) == window; }, testing::kWindowWait);
        EXPECT_EQ(w.pixel(948, 500), window);
        EXPECT_EQ(w.pixel(952, 500), sidebar);
        if (watch) {
            EXPECT_EQ(watch->counted(), 0) << "of " << watch->frames() << " frames";
        }
    }
}

// An interface page whose load never commits, here the chrome's first
// load, lost before it starts, is loaded again once its limit has passed,
// with one line to say so, and the toolbar is drawn.
TEST(Shell, AnInterfacePageWhoseLoadIsLostLoadsAgain)
{
    ::testing::internal::CaptureStderr();
    std::string said;
    {
        testing::GuiWindow w;
        testing::fill_interface_slots(w.app());
        // Far above the few seconds a load takes here, busy or not.
        w.shell().set_ui_commit_limit(15s);
        int asked = 0;
        g_signal_connect(w.shell().ui_webview(UiWebviewId::Chrome).web_view(), "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || ++*static_cast<int*>(data) > 1)
                    return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }),
            &asked);
        const Rgb toolbar{247, 245, 239};
        EXPECT_TRUE(testing::wait_pixel(w, 1000, 41, [&](const Rgb& p) { return p == toolbar; }, testing::kWindowWait))
            << w.load_story();
        EXPECT_GE(asked, 2);
        EXPECT_EQ(testing::eval_ui(w, UiWebviewId::Chrome, "location.href"), "vorlen-ui://app/chrome/index.html");
        said = ::testing::internal::GetCapturedStderr();
    }
    size_t lines = 0;
    for (size_t at = said.find("page had not loaded"); at != std::string::npos; at = said.find("page had not loaded", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_NE(said.find("vorlen: the chrome page had not loaded after 15 s; loading the interface again\n"), std::string::npos)
        << said;
}

TEST(Shell, LayoutFollowsTheWindowsSize)
{
    testing::GuiWindow w;
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    gtk_window_resize(GTK_WINDOW(w.shell().window()), 1000, 700);
    // The sidebar's left edge moves from 950 to 590.
    // The sidebar's top is the chrome's foot: above it the toolbar shows.
    const Rgb sidebar{248, 248, 247};
    const Rgb window{235, 232, 223};
    const Rgb toolbar{247, 245, 239};
    auto moved = [&] {
        return w.pixel(595, 400) == sidebar && w.pixel(595, 90) == sidebar && w.pixel(580, 400) == window
            && w.pixel(595, 80) == toolbar;
    };
    EXPECT_TRUE(testing::run_until(moved, testing::kWindowWait));
    EXPECT_EQ(w.shell().window_size(), (std::pair<double, double>{1000, 700}));
    EXPECT_EQ(w.shell().sidebar_bounds().width, 410);
    EXPECT_EQ(w.shell().sidebar_bounds().height, 700 - 84);
    w.save_shot("window-resized");
}

TEST(Shell, FollowsTheDesktopUnlessTheUserChose)
{
    testing::GuiWindow w;
    // No session bus here: the desktop counts as light.
    for (const char* appearance : {"system", "", "Dark", "LIGHT"}) {
        w.shell().set_theme(appearance);
        EXPECT_FALSE(w.shell().system_is_dark()) << appearance;
    }
    w.shell().set_theme("dark");
    EXPECT_TRUE(w.shell().system_is_dark());
    w.shell().set_theme("light");
    EXPECT_FALSE(w.shell().system_is_dark());
}

// GTK hears of the window's appearance only when it changes: setting its
// dark preference again, even to the same value, reloads its whole theme.
TEST(Shell, TellsTheToolkitOnlyOfAChangedAppearance)
{
    testing::GuiWindow w;
    int told = 0;
    const gulong counting = g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }), &told);
    const struct {
        const char* appearance;
        int told;
    } steps[] = {{"light", 0}, {"system", 0}, {"dark", 1}, {"dark", 1}, {"light", 2}, {"light", 2}};
    for (const auto& step : steps) {
        w.shell().set_theme(step.appearance);
        EXPECT_EQ(told, step.told) << step.appearance;
    }
    g_signal_handler_disconnect(gtk_settings_get_default(), counting);
}

TEST(Shell, ContextMenuChoiceReachesTheAppAsACommand)
{
    testing::GuiWindow w;
    std::vector<std::string> commands;
    w.app().slots.run_command = [&](App&, std::string id) { commands.push_back(std::move(id)); };
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    // The keys are typed once the menu is up; the call returns when it closes.
    const guint typist = g_timeout_add(
        300, +[](gpointer) -> gboolean {
            g_spawn_command_line_async("xdotool key Down Down Return", nullptr);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    const auto start = std::chrono::steady_clock::now();
    w.shell().popup_context_menu("system");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    (void)typist;
    ASSERT_TRUE(testing::run_until([&] { return !commands.empty(); }, testing::kWindowWait));
    EXPECT_EQ(commands, (std::vector<std::string>{"appearance:light"}));
}

TEST(Shell, CloseButtonSavesTheStoresAndEndsTheLoop)
{
    testing::GuiWindow w;
    store_set(w.app().prefs, "appearance", "dark");
    const auto close = testing::run_command(
        {VORLEN_CLOSE_WINDOW, std::to_string(w.xid())}, {std::string("DISPLAY=") + std::getenv("DISPLAY")});
    EXPECT_EQ(close.status, 0) << close.err;
    ASSERT_TRUE(testing::run_until([&] { return w.loop().exit_status().has_value(); }, testing::kWindowWait));
    EXPECT_EQ(w.loop().exit_status(), 0);
    EXPECT_NE(testing::read_file(w.profile.path() / "prefs.json").find("\"appearance\": \"dark\""), std::string::npos);
    // The window is still there: closing is the App's decision.
    EXPECT_TRUE(gtk_widget_get_visible(w.shell().window()));

    const auto missing = testing::run_command({VORLEN_CLOSE_WINDOW, "0x7fffffff"},
        {std::string("DISPLAY=") + std::getenv("DISPLAY")});
    EXPECT_EQ(missing.status, 1);
}

TEST(Shell, RaisingKeepsTheInterfaceOnTopOfTabs)
{
    testing::GuiWindow w;
    auto guard = std::make_shared<NavigationGuard>();
    auto tab = w.shell().create_tab_webview(1, std::make_shared<PageToken>(), guard, tab_background(false));
    tab->set_bounds(true, {0, 0, 1360, 880});
    w.shell().raise_ui_webviews();
    GtkWidget* fixed = gtk_widget_get_parent(w.shell().ui_webview(UiWebviewId::Chrome).widget());
    std::vector<std::string> order;
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    for (GList* child = children; child; child = child->next)
        order.push_back(gtk_widget_get_name(GTK_WIDGET(child->data)));
    g_list_free(children);
    EXPECT_EQ(order, (std::vector<std::string>{"tab-1", "sidebar", "handle", "chrome"}));
    tab.reset();
    children = gtk_container_get_children(GTK_CONTAINER(fixed));
    EXPECT_EQ(g_list_length(children), 3u);
    g_list_free(children);
}

} // namespace
} // namespace vorlen::browser
