// The chrome in the browser's own window: a person's clicks and keys
// through the X server reaching the App, and the chrome's colours at the
// layout's points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/tabs.h"
#include "browser/src/commands/commands.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/profile/json_store.h"
#include "browser/src/shell/natives.h"
#include "support/approval_fixtures.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

// The window with everything the chrome's messages reach, as start-up
// fills it, and one tab whose page needs no network.
struct ChromeWindow {
    testing::GuiWindow w;

    ChromeWindow()
    {
        App& app = w.app();
        testing::fill_interface_slots(app);
        fill_reading_style_slots(app);
        open_tab(app, "data:text/html,<title>Start</title><body style=\"background:rgb(1,2,3)\">", true);
    }

    App& app() { return w.app(); }

    // The value of a JavaScript expression in the chrome, as JSON.
    core::Json eval(const std::string& expression) { return testing::eval_ui(w, UiWebviewId::Chrome, expression); }
    bool chrome_true(const std::string& expression, std::chrono::milliseconds limit = 20s)
    {
        return testing::ui_holds(w, UiWebviewId::Chrome, expression, limit);
    }

    void xdotool(std::vector<std::string> arguments) { testing::xdotool(std::move(arguments)); }
    // A click of the primary button in the middle of the chrome's element.
    void click(const std::string& selector)
    {
        testing::click_in_view(w, UiWebviewId::Chrome, "document.querySelector('" + selector + "')");
    }
    void focus_window() { testing::focus_window(w); }
    // Presses the address field. A press on a busy machine may come before
    // the window can take the focus: it presses again until the page says
    // the field has it.
    void press_address()
    {
        bool focused = false;
        for (int press = 0; press < 5 && !focused; ++press) {
            focus_window();
            click("#address");
            focused = chrome_true("document.hasFocus() && document.activeElement === address", 10s);
        }
        ASSERT_TRUE(focused) << eval("[document.activeElement.id, document.hasFocus(), address.value]");
    }
    void drawn()
    {
        ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() >= 3; }, 30s)) << w.load_story();
        ASSERT_TRUE(chrome_true("document.querySelectorAll('#tabs .tab').length === " + std::to_string(app().tabs.size())));
    }
};

// History as the profile keeps it, newest first.
constexpr const char* kHistory = R"([
  {"url": "https://kalidasa.example/", "title": "Kalidasa", "visits": 1, "at": 3000},
  {"url": "https://alice.example/garden", "title": "Alice's garden", "visits": 5, "at": 2000},
  {"url": "https://alina.example/", "title": "Alina", "visits": 9, "at": 1000}
])";

TEST(ChromeWindow, TypingInTheAddressListsHistoryAndGoesWhereChosen)
{
    ChromeWindow window;
    App& app = window.app();
    {
        std::ofstream(window.w.profile.path() / "history.json") << kHistory;
    }
    app.history = read_history_store(window.w.profile.path() / "history.json");
    window.drawn();

    // Typing starts once the press has given the field the focus and
    // selected its text, as a person sees before typing.
    window.press_address();
    ASSERT_TRUE(window.chrome_true("address.selectionStart === 0 && address.selectionEnd === address.value.length "
                                   "&& address.value.length > 0"));
    std::string typed;
    for (const char* key : {"a", "l", "i"}) {
        window.xdotool({"key", key});
        typed += key;
        ASSERT_TRUE(window.chrome_true("address.value === '" + typed + "'"));
    }
    ASSERT_TRUE(window.chrome_true("!suggest.hidden && suggest.querySelectorAll('.row.history').length === 3"))
        << window.eval("[address.value, document.activeElement.id, suggest.hidden, suggest.textContent, document.hasFocus()]")
        << " " << app.history.document;
    // The history rows in the order of their visits, after the typed row
    // when the text makes one.
    const core::Json rows = window.eval(
        "[...suggest.querySelectorAll('.row')].map((r) => [r.classList.contains('history'), "
        "r.querySelector('.row-title').textContent, r.querySelector('.row-subtitle').textContent])");
    std::vector<std::string> history_titles;
    for (const core::Json& row : rows)
        if (row[0] == true)
            history_titles.push_back(row[1].get<std::string>());
    EXPECT_EQ(history_titles, (std::vector<std::string>{"Alina", "Alice's garden", "Kalidasa"})) << rows;
    ASSERT_GE(rows.size(), 2u);
    const std::string second = rows[1][2].get<std::string>();

    window.xdotool({"key", "Down"});
    window.xdotool({"key", "Return"});
    ASSERT_TRUE(testing::run_until([&] { return app.active() && app.active()->url == second; }, 20s))
        << (app.active() ? app.active()->url : "no tab") << " " << second;
    EXPECT_EQ(app.tabs.size(), 1u);

    // Ctrl+T while the chrome has the keyboard. The page chosen takes the
    // keyboard when its load finishes, so the press comes after that.
    ASSERT_TRUE(testing::run_until([&] { return !app.active()->loading; }, 20s));
    window.press_address();
    window.xdotool({"key", "ctrl+t"});
    ASSERT_TRUE(testing::run_until([&] { return app.tabs.size() == 2; }, 20s));

    // The badge and the wallet pill open and switch the sidebar.
    call(app.slots.set_sidebar, app, false, std::string("site"));
    ASSERT_FALSE(app.sidebar_open);
    window.click("#badge");
    ASSERT_TRUE(testing::run_until([&] { return app.sidebar_open; }, 20s));
    EXPECT_EQ(app.sidebar_section, "site");
    window.click("#wallet");
    ASSERT_TRUE(testing::run_until([&] { return app.sidebar_section == "wallet"; }, 20s));
    EXPECT_TRUE(app.sidebar_open);
    window.click("#wallet");
    ASSERT_TRUE(testing::run_until([&] { return !app.sidebar_open; }, 20s));
}

// The toolbar's ground at a point above its controls, light, then dark
// without a reload of the chrome; the find bar below it pushes the page
// down and has the toolbar's ground; what is typed after the find command
// goes into its field.
TEST(ChromeWindow, ColoursAndTheFindBarInTheWindow)
{
    ChromeWindow window;
    App& app = window.app();
    window.drawn();
    const Rgb light{247, 245, 239};
    const Rgb dark{29, 28, 25};
    ASSERT_TRUE(testing::run_until([&] { return window.w.pixel(1000, 41) == light; }, 20s)) << window.w.pixel(1000, 41)[0];
    window.w.save_shot("chrome-window-light");
    window.eval("window.__sameChrome = 7");

    run_command(app, "appearance:dark");
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1000, 41) == dark; }, 20s)) << window.w.pixel(1000, 41)[0];
    EXPECT_EQ(window.eval("window.__sameChrome"), 7);

    window.focus_window();
    run_command(app, "find");
    EXPECT_TRUE(testing::run_until([&] { return compute_layout(app).page_top == chrome_height + find_bar_height; }, 20s));
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1000, 104) == dark; }, 20s)) << window.w.pixel(1000, 104)[0];
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(400, 400) == Rgb{1, 2, 3}; }, 20s));
    for (const char* key : {"s", "t", "a", "r", "t"})
        window.xdotool({"key", key});
    EXPECT_TRUE(window.chrome_true("document.getElementById('find-input').value === 'start'"));
    window.w.save_shot("chrome-window-dark-find");
}

// The chrome's web process ending (as when it crashes) leaves no blank
// toolbar: the page loads again and draws the tabs.
TEST(ChromeWindow, AChromeWhoseProcessEndsLoadsAgain)
{
    ChromeWindow window;
    window.drawn();
    const size_t loaded = window.w.ui_loaded();
    window.eval("window.__sameChrome = 7");
    webkit_web_view_terminate_web_process(window.w.shell().ui_webview(UiWebviewId::Chrome).web_view());
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() > loaded; }, testing::kWindowWait))
        << window.w.load_story();
    EXPECT_TRUE(window.chrome_true("window.__sameChrome === undefined && document.querySelectorAll('#tabs .tab').length === 1"));
    const bool painted
        = testing::run_until([&] { return window.w.pixel(1000, 41) == Rgb{247, 245, 239}; }, testing::kWindowWait);
    if (!painted)
        window.w.save_shot("chrome-loaded-again");
    EXPECT_TRUE(painted) << window.w.pixel(1000, 41)[0];
}

// The interface pages run in one web process and the tab in another: the
// chrome's process ending ends the sidebar's and the handle's pages with
// it, never the tab's page, and all three interface pages load again, each
// then in a process of its own: the sidebar's ending then ends it alone.
TEST(ChromeWindow, TheInterfacePagesShareOneProcessApartFromTheTabs)
{
    // Outlives the window, whose views name themselves here as they end.
    std::vector<std::string> ended;
    ChromeWindow window;
    window.drawn();
    auto* tab = dynamic_cast<NativeWebview*>(window.app().tabs.at(0).webview.get());
    ASSERT_NE(tab, nullptr);
    std::vector<WebKitWebView*> views{tab->web_view()};
    for (UiWebviewId id : {UiWebviewId::Sidebar, UiWebviewId::Handle, UiWebviewId::Chrome})
        views.push_back(window.w.shell().ui_webview(id).web_view());
    for (WebKitWebView* view : views)
        g_signal_connect(view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                static_cast<std::vector<std::string>*>(data)->push_back(gtk_widget_get_name(GTK_WIDGET(v)));
            }),
            &ended);
    struct Ending {
        WebKitWebView* view;
        std::vector<std::string> ended;
    };
    const Ending endings[] = {
        {views.back(), {"chrome", "handle", "sidebar"}},
        {views.at(1), {"sidebar"}},
    };
    for (const auto& [view, expected] : endings) {
        SCOPED_TRACE(gtk_widget_get_name(GTK_WIDGET(view)));
        ended.clear();
        window.eval("window.__sameChrome = 7");
        const size_t loaded = window.w.ui_loaded();
        webkit_web_view_terminate_web_process(view);
        ASSERT_TRUE(testing::run_until(
            [&] { return window.w.ui_loaded() >= loaded + expected.size(); }, testing::kWindowWait))
            << window.w.load_story();
        std::ranges::sort(ended);
        EXPECT_EQ(ended, expected);
        EXPECT_TRUE(window.chrome_true("document.querySelectorAll('#tabs .tab').length === 1"));
        EXPECT_EQ(window.eval("window.__sameChrome === 7"), expected.size() == 1);
    }
}

// The interface's web process is the longest wait of start-up, and a view
// starts it: the views are made before the window shows, so that the window
// is built while the process starts.
TEST(ChromeWindow, TheInterfaceViewsAreMadeBeforeTheWindowShows)
{
    struct Seen {
        bool mapped = false;
        int views = 0;
    } seen;
    // A signal exists once its class does.
    gpointer widget_class = g_type_class_ref(GTK_TYPE_WIDGET);
    const guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(map, 0,
        +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
            auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
            auto* s = static_cast<Seen*>(data);
            if (s->mapped || !GTK_IS_WINDOW(widget) || g_strcmp0(gtk_window_get_title(GTK_WINDOW(widget)), "vorlen"))
                return TRUE;
            s->mapped = true;
            std::vector<GtkWidget*> open{widget};
            while (!open.empty()) {
                GtkWidget* next = open.back();
                open.pop_back();
                s->views += WEBKIT_IS_WEB_VIEW(next);
                if (GTK_IS_CONTAINER(next))
                    gtk_container_forall(GTK_CONTAINER(next),
                        +[](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
                        &open);
            }
            return TRUE;
        },
        &seen, nullptr);
    testing::GuiWindow window;
    g_signal_remove_emission_hook(map, hook);
    g_type_class_unref(widget_class);
    ASSERT_TRUE(seen.mapped);
    EXPECT_EQ(seen.views, 3);
}

// The interface's web process may end while its pages are still on their
// way (a crash as the window opens): no page has shown anything yet, so
// WebKit holds nothing of theirs to load again, and still all three come.
TEST(ChromeWindow, InterfacePagesWhoseProcessEndsBeforeTheyShowLoadAll)
{
    struct Ending {
        bool done = false;
        std::vector<std::string> ended;
    } ending;
    ChromeWindow window;
    const auto end_at_first_start = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* e = static_cast<Ending*>(data);
        if (event != WEBKIT_LOAD_STARTED || e->done)
            return;
        // Nothing commits before its own load starts: this is the first
        // start of the three, so none of them has committed.
        e->done = true;
        webkit_web_view_terminate_web_process(view);
    };
    for (UiWebviewId id : {UiWebviewId::Sidebar, UiWebviewId::Handle, UiWebviewId::Chrome}) {
        WebKitWebView* view = window.w.shell().ui_webview(id).web_view();
        ASSERT_EQ(webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)), nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(end_at_first_start), &ending);
        g_signal_connect(view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                static_cast<Ending*>(data)->ended.push_back(gtk_widget_get_name(GTK_WIDGET(v)));
            }),
            &ending);
    }
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, testing::kWindowWait))
        << window.w.load_story();
    EXPECT_TRUE(ending.done);
    std::ranges::sort(ending.ended);
    EXPECT_EQ(ending.ended, (std::vector<std::string>{"chrome", "handle", "sidebar"}));
    EXPECT_TRUE(window.chrome_true("document.querySelectorAll('#tabs .tab').length === 1"));
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1000, 41) == Rgb{247, 245, 239}; }, testing::kWindowWait))
        << window.w.pixel(1000, 41)[0];
}

// How many times the chrome's page told the App it had loaded.
size_t chrome_loads(const testing::GuiWindow& w)
{
    return std::ranges::count_if(w.events, [](const AppEvent& event) {
        const auto* user = std::get_if<UserEvent>(&event);
        const auto* loaded = user ? std::get_if<UiLoaded>(user) : nullptr;
        return loaded && loaded->webview == UiWebviewId::Chrome;
    });
}

// A chrome whose process ends again each time it is back is loaded again a
// few times, never in an endless loop: then its strip says that the
// interface stopped, in the window's colours.
TEST(ChromeWindow, AChromeWhoseProcessKeepsEndingSaysThatItStopped)
{
    ChromeWindow window;
    window.drawn();
    WebKitWebView* chrome = window.w.shell().ui_webview(UiWebviewId::Chrome).web_view();
    constexpr int restarts = 4;
    for (int round = 0; round < restarts; ++round) {
        SCOPED_TRACE(round);
        const size_t loaded = chrome_loads(window.w);
        webkit_web_view_terminate_web_process(chrome);
        ASSERT_TRUE(testing::run_until([&] { return chrome_loads(window.w) > loaded; }, testing::kWindowWait));
    }
    ASSERT_TRUE(window.chrome_true("document.querySelectorAll('#tabs .tab').length === 1"));
    const size_t loaded = chrome_loads(window.w);
    webkit_web_view_terminate_web_process(chrome);
    const std::string said = "document.querySelector('h1') && document.querySelector('h1').textContent"
                             " === \"The browser's interface stopped\" && !document.getElementById('tabs')";
    ASSERT_TRUE(window.chrome_true(said, testing::kWindowWait));
    EXPECT_EQ(chrome_loads(window.w), loaded);
    const Rgb light{247, 245, 239};
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1000, 70) == light; }, testing::kWindowWait))
        << window.w.pixel(1000, 70)[0];
    window.w.save_shot("interface-stopped-light");
    run_command(window.app(), "appearance:dark");
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1000, 70) == Rgb{26, 25, 22}; }, testing::kWindowWait))
        << window.w.pixel(1000, 70)[0];
    window.w.save_shot("interface-stopped-dark");
    // The sidebar's page, in a process of its own since the first end,
    // keeps its page.
    EXPECT_TRUE(testing::ui_holds(window.w, UiWebviewId::Sidebar, "document.getElementById('switcher')", 20s));
}

bool painted_on_cpu(WebKitWebView* view)
{
    return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view))
        == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The sidebar, which paints its whole rectangle itself, is painted by its
// web process on the CPU, which then keeps no GL surfaces for it, and a
// tab's page keeps WebKit's GPU drawing. The see-through pages (the chrome's
// dimming, the handle) would darken on the CPU: they start there, so the
// GPU's set-up in their process comes after the window has shown them, and
// composite once shown.
TEST(ChromeWindow, TheSeeThroughPagesCompositeOnceTheWindowShowsThem)
{
    ChromeWindow window;
    auto* tab = dynamic_cast<NativeWebview*>(window.app().tabs.at(0).webview.get());
    ASSERT_NE(tab, nullptr);
    WebKitWebView* sidebar = window.w.shell().ui_webview(UiWebviewId::Sidebar).web_view();
    WebKitWebView* handle = window.w.shell().ui_webview(UiWebviewId::Handle).web_view();
    WebKitWebView* chrome = window.w.shell().ui_webview(UiWebviewId::Chrome).web_view();
    EXPECT_TRUE(painted_on_cpu(chrome));
    EXPECT_TRUE(painted_on_cpu(handle));

    window.drawn();
    EXPECT_TRUE(testing::run_until([&] { return !painted_on_cpu(chrome) && !painted_on_cpu(handle); }, 20s));
    EXPECT_TRUE(painted_on_cpu(sidebar));
    EXPECT_FALSE(painted_on_cpu(tab->web_view()));
}

// A page stretched over the window, or the handle while it is dragged,
// draws see-through areas: both pages start compositing at once, or once
// their pages have loaded, and the window soon draws them so.
TEST(ChromeWindow, APageOverTheWindowCompositesAtOnce)
{
    for (const bool loaded : {false, true})
        for (const bool dragging : {false, true}) {
            SCOPED_TRACE(std::string(dragging ? "handle dragged" : "chrome over the window")
                + (loaded ? ", pages loaded" : ", pages loading"));
            ChromeWindow window;
            GtkShell& shell = window.w.shell();
            shell.late_compositing().set_after_load(std::chrono::hours(1));
            if (loaded)
                window.drawn();
            Layout layout;
            layout.width = 1360;
            layout.height = 880;
            layout.page_top = 84;
            layout.sidebar_width = layout.sidebar_full_width = 410;
            layout.overlay = !dragging;
            layout.handle_shown = dragging;
            layout.resizing = dragging;
            shell.layout_ui_webviews(layout);
            for (UiWebviewId id : {UiWebviewId::Chrome, UiWebviewId::Handle})
                EXPECT_NE(painted_on_cpu(shell.ui_webview(id).web_view()), loaded);
            EXPECT_TRUE(testing::run_until([&] { return shell.late_compositing().composited(); }, 20s));
            for (UiWebviewId id : {UiWebviewId::Chrome, UiWebviewId::Handle})
                EXPECT_FALSE(painted_on_cpu(shell.ui_webview(id).web_view()));
            EXPECT_TRUE(painted_on_cpu(shell.ui_webview(UiWebviewId::Sidebar).web_view()));
        }
}

// The document text of the active tab's page (empty when no answer comes).
std::string tab_text(ChromeWindow& window)
{
    std::optional<std::string> text;
    window.app().active()->webview->eval_script_with_result(
        "document.body ? document.body.innerText : ''", [&](std::string t) { text = std::move(t); });
    EXPECT_TRUE(testing::run_until([&] { return text.has_value(); }, 15s));
    const auto value = core::parse_json(text.value_or(""));
    return value && value->is_string() ? value->get<std::string>() : "";
}

// A tab whose page's web process ends (a crash, the system's memory limit,
// a kill) shows the browser's page saying so at the page's address, with
// the badge of a load that failed, and loads no more; the page's queued
// request is turned down, so an approve after the end reaches nothing; a
// reload brings the page back.
TEST(ChromeWindow, ATabWhosePageProcessEndsShowsThatItStopped)
{
    ChromeWindow window;
    App& app = window.app();
    fill_approval_slots(app);
    window.drawn();
    const Rgb page{1, 2, 3};
    Tab& tab = app.tabs.at(0);
    ASSERT_TRUE(testing::run_until([&] { return window.w.pixel(400, 400) == page && !tab.loading; }, testing::kWindowWait));
    const std::string url = tab.url;

    std::vector<bool> answers;
    Approval approval;
    approval.payload = testing::approval_payload("message");
    approval.id = approval.payload["id"].get<uint64_t>();
    approval.tab = tab.id;
    approval.callbacks.push_back([&answers](App&, bool approved) { answers.push_back(approved); });
    const uint64_t id = approval.id;
    queue_approval(app, std::move(approval));
    window.w.loop().wake_now();
    ASSERT_TRUE(window.chrome_true("!document.getElementById('approval').hidden"));

    auto* view = dynamic_cast<NativeWebview*>(tab.webview.get());
    ASSERT_NE(view, nullptr);
    webkit_web_view_terminate_web_process(view->web_view());
    ASSERT_TRUE(testing::run_until([&] { return !answers.empty(); }, testing::kWindowWait));
    EXPECT_EQ(answers, std::vector<bool>{false});
    answer_approval(app, id, true, std::nullopt);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(tab.loading);
    EXPECT_EQ(tab.url, url);
    EXPECT_EQ(tab.info["kind"], "error");
    EXPECT_EQ(tab.info["error"], "LoadFailed");
    EXPECT_TRUE(testing::run_until([&] { return tab_text(window).starts_with("This page stopped"); }, testing::kWindowWait))
        << tab_text(window);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view->web_view())), url);
    EXPECT_TRUE(window.chrome_true("badge.className === 'error' && document.getElementById('approval').hidden"
                                   " && document.querySelector('#tabs .tab.active').title.startsWith('Start')"));
    const Rgb light{247, 245, 239};
    // The chrome shrinks back from over the window once the dialog goes: the
    // shot waits for its toolbar too.
    EXPECT_TRUE(testing::run_until(
        [&] { return window.w.pixel(400, 400) == light && window.w.pixel(1000, 41) == light; }, testing::kWindowWait))
        << window.w.pixel(400, 400)[0];
    window.w.save_shot("stopped-page-light");
    run_command(app, "appearance:dark");
    EXPECT_TRUE(testing::run_until(
        [&] { return window.w.pixel(400, 400) == Rgb{26, 25, 22} && window.w.pixel(1000, 41) == Rgb{29, 28, 25}; },
        testing::kWindowWait))
        << window.w.pixel(400, 400)[0];
    window.w.save_shot("stopped-page-dark");

    run_command(app, "reload");
    EXPECT_TRUE(testing::run_until(
        [&] { return window.w.pixel(400, 400) == page && !tab.loading && tab.title == "Start"; }, testing::kWindowWait));
    EXPECT_EQ(tab.url, url);
    EXPECT_EQ(tab.info["kind"], "web");
    EXPECT_TRUE(window.chrome_true("badge.className === 'insecure'"));
}

} // namespace
} // namespace vorlen::browser
