// The sidebar in the browser's own window, driven by a person's clicks
// through the X server: the chrome's badge opens it, its switcher changes
// the section (the chrome's snapshot follows), its close button closes it.
// On the local cluster: the RPC card's figures as the App counted them, and
// the send form's answers to the recipient as they change.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/commands/commands.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/send/send.h"
#include "core/src/resolver.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

struct SidebarWindow {
    testing::GuiWindow w;

    SidebarWindow()
    {
        App& app = w.app();
        testing::fill_interface_slots(app);
        fill_sidebar_slots(app);
        open_tab(app, "data:text/html,<title>Start</title><body style=\"background:rgb(1,2,3)\">", true);
    }

    App& app() { return w.app(); }

    core::Json eval(UiWebviewId view, const std::string& expression) { return testing::eval_ui(w, view, expression); }
    bool holds(UiWebviewId view, const std::string& expression) { return testing::ui_holds(w, view, expression); }
    // A press of the primary button in the middle of the element the
    // expression finds in the view, whose top left corner is at (left,
    // top) in the window.
    void click(UiWebviewId view, const std::string& element, double left, double top)
    {
        testing::click_in_view(w, view, element, static_cast<int>(left), static_cast<int>(top));
    }
    // The switcher's button of that name, in the sidebar.
    static std::string segment(const std::string& name)
    {
        return "[...document.querySelectorAll('#switcher .seg')].find((s) => s.textContent === '" + name + "')";
    }
    void click_in_sidebar(const std::string& element)
    {
        // Once the sidebar has slid fully open.
        ASSERT_TRUE(testing::run_until(
            [&] {
                const Layout now = compute_layout(app());
                return now.sidebar_width > 0 && now.sidebar_width == now.sidebar_full_width;
            },
            20s));
        const Layout layout = compute_layout(app());
        click(UiWebviewId::Sidebar, element, layout.width - layout.sidebar_width, layout.page_top);
    }
};

TEST(SidebarWindow, TheBadgeTheSwitcherAndTheCloseButtonUnderRealClicks)
{
    SidebarWindow window;
    App& app = window.app();
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, 30s)) << window.w.load_story();
    const Rgb page{1, 2, 3};
    // A new profile opens with the sidebar: it starts closed here.
    call(app.slots.set_sidebar, app, false, std::string("site"));
    window.w.loop().wake_now();
    ASSERT_TRUE(testing::run_until([&] { return window.w.pixel(1300, 400) == page; }, 20s))
        << ::testing::PrintToString(window.w.pixel(1300, 400));
    ASSERT_FALSE(app.sidebar_open);
    // What the chrome's snapshots say of the sidebar, as the chrome
    // receives them.
    window.eval(UiWebviewId::Chrome,
        "vorlen.on('chrome:snapshot', (s) => { window.__sidebarSeen = s.sidebar.open ? s.sidebar.section : 'closed'; }), 1");

    window.click(UiWebviewId::Chrome, "document.getElementById('badge')", 0, 0);
    ASSERT_TRUE(testing::run_until([&] { return app.sidebar_open; }, 20s));
    EXPECT_EQ(app.sidebar_section, "site");
    ASSERT_TRUE(testing::run_until([&] { return window.w.pixel(1300, 400) != page; }, 20s));
    EXPECT_TRUE(window.holds(UiWebviewId::Chrome, "window.__sidebarSeen === 'site'"));

    // The thumb under the button that shows, the body of its section.
    const std::string shown = R"JS((() => {
        const on = document.querySelector('#switcher .seg.on');
        const thumb = document.getElementById('thumb').getBoundingClientRect();
        const b = on.getBoundingClientRect();
        return [on.textContent, Math.abs(thumb.left - b.left) < 1 && Math.abs(thumb.width - b.width) < 1];
      })())JS";
    ASSERT_TRUE(window.holds(UiWebviewId::Sidebar, "document.querySelector('#switcher .seg.on')"));
    EXPECT_EQ(window.eval(UiWebviewId::Sidebar, shown)[0], "Site");
    window.w.save_shot("sidebar-window-site");

    for (const auto& [name, section] : {std::pair{"Page", "page"}, {"Storage", "storage"}, {"Site", "site"}}) {
        SCOPED_TRACE(name);
        window.click_in_sidebar(SidebarWindow::segment(name));
        ASSERT_TRUE(testing::run_until([&] { return app.sidebar_section == section; }, 20s)) << app.sidebar_section;
        EXPECT_TRUE(app.sidebar_open);
        EXPECT_TRUE(window.holds(UiWebviewId::Chrome, std::string("window.__sidebarSeen === '") + section + "'"));
        // The thumb moves with a short bounce: it is read once it rests.
        EXPECT_TRUE(window.holds(UiWebviewId::Sidebar,
            "(() => { const r = " + shown + "; return r[0] === '" + name + "' && r[1]; })()"))
            << window.eval(UiWebviewId::Sidebar, shown);
        window.w.save_shot(std::string("sidebar-window-") + section);
    }

    window.click_in_sidebar("document.getElementById('close')");
    ASSERT_TRUE(testing::run_until([&] { return !app.sidebar_open; }, 20s));
    EXPECT_TRUE(window.holds(UiWebviewId::Chrome, "window.__sidebarSeen === 'closed'"));
    EXPECT_TRUE(testing::run_until([&] { return window.w.pixel(1300, 400) == page; }, 20s))
        << ::testing::PrintToString(window.w.pixel(1300, 400));
}

// The window on the suite's cluster, read through both its endpoints, with
// its one tab on that cluster.
class SidebarOnCluster : public testing::ClusterSuite<SidebarOnCluster, 2> {
protected:
    std::unique_ptr<testing::GuiWindow> open_window()
    {
        core::ResolverOptions options;
        options.endpoints = {{"localnet", cluster().endpoint_urls()}};
        auto w = std::make_unique<testing::GuiWindow>(core::Resolver::create(std::move(options)));
        App& app = w->app();
        app.launch.cluster = "localnet";
        testing::fill_interface_slots(app);
        fill_sidebar_slots(app);
        fill_send_slots(app);
        open_tab(app, "data:text/html,<title>Start</title>", true);
        return w;
    }

    static core::Json sidebar_eval(testing::GuiWindow& w, const std::string& expression)
    {
        return testing::eval_ui(w, UiWebviewId::Sidebar, expression);
    }
    static bool sidebar_holds(testing::GuiWindow& w, const std::string& expression)
    {
        return testing::ui_holds(w, UiWebviewId::Sidebar, expression, testing::kWindowWait);
    }
};

// The card's line of each endpoint, as the figures the page was sent say it
// should read: the calls, their average and the errors the App counted.
std::vector<std::string> expected_lines(const core::Json& chain, const std::vector<std::string>& urls)
{
    std::vector<std::string> lines;
    for (const std::string& url : urls) {
        core::Json stats = core::Json::object();
        for (const core::Json& record : chain["endpointStats"])
            if (record["endpoint"] == url)
                stats = record;
        core::Json probe = core::Json::object();
        for (const core::Json& p : chain["endpoints"])
            if (p["endpoint"] == url)
                probe = p;
        const uint64_t calls = stats.value("calls", uint64_t{0});
        const double total = stats.contains("totalMs") && stats["totalMs"].is_number() ? stats["totalMs"].get<double>() : 0;
        const std::string average = calls > 0 ? fmt::format("{} ms", std::lround(total / static_cast<double>(calls))) : "\u2013";
        std::string line = fmt::format("{} calls \u00b7 {} avg \u00b7 {} errors", calls, average, stats.value("errors", uint64_t{0}));
        if (probe.value("ok", false) == false && probe.contains("error"))
            line += " \u00b7 " + probe["error"].get<std::string>();
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST_F(SidebarOnCluster, TheRpcCardShowsTheCallsTheAppCounted)
{
    // The second endpoint answers every call with a gateway's error page.
    ASSERT_TRUE(cluster().set_fault(1, {{"mode", "notJson"}}));
    auto w = open_window();
    App& app = w->app();
    ASSERT_TRUE(testing::run_until([&] { return w->ui_loaded() >= 3; }, testing::kWindowWait)) << w->load_story();
    sidebar_eval(*w, "vorlen.on('sidebar:snapshot', (s) => { window.testChain = s.chain; }), 1");
    call(app.slots.set_sidebar, app, true, std::string("chain"));
    w->loop().wake_now();

    // The App counted calls answered by the first endpoint and errors of the
    // second.
    const auto counted = [&](size_t endpoint, const char* member) -> uint64_t {
        if (!app.chain_metrics || !(*app.chain_metrics)["endpointStats"].is_array()
            || (*app.chain_metrics)["endpointStats"].size() != 2)
            return 0;
        return (*app.chain_metrics)["endpointStats"][endpoint].value(member, uint64_t{0});
    };
    ASSERT_TRUE(testing::run_until([&] { return counted(0, "calls") > 0 && counted(1, "errors") > 0; }, testing::kWindowWait))
        << (app.chain_metrics ? core::dump_json(*app.chain_metrics) : "no figures");

    // The card against the figures the page was last sent, read in one
    // script: the page draws each snapshot in the frame after it comes.
    const std::string read = R"JS((() => {
        const c = window.testChain;
        if (!c || !Array.isArray(c.endpointStats)) return null;
        return { chain: c, lines: [...document.querySelectorAll('.rpc-card .erow-line')].map((n) => n.textContent) };
      })())JS";
    const std::vector<std::string> urls = cluster().endpoint_urls();
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        if (std::string(theme) == "dark")
            run_command(app, "appearance:dark");
        core::Json seen;
        const bool matched = testing::run_until(
            [&] {
                seen = sidebar_eval(*w, read);
                if (!seen.is_object() || seen["chain"]["endpointStats"].size() != 2)
                    return false;
                const core::Json& stats = seen["chain"]["endpointStats"];
                return stats[0].value("calls", 0) > 0 && stats[1].value("errors", 0) > 0
                    && seen["lines"] == core::Json(expected_lines(seen["chain"], urls));
            },
            testing::kWindowWait);
        EXPECT_TRUE(matched) << seen;
        // The window shows what the page drew a little after it drew it.
        testing::run_until([] { return false; }, 1500ms);
        w->save_shot(std::string("sidebar-window-rpc-card-") + theme);
    }
}

// A recipient refused, then corrected: the form says the refusal once, and
// the correction takes it away, under the field and under the panel alike.
TEST_F(SidebarOnCluster, TheSendFormShowsOnlyTheNewestAnswerAboutTheRecipient)
{
    auto w = open_window();
    App& app = w->app();
    {
        auto key = core::Keypair::from_seed(core::Bytes(32, 9));
        ASSERT_TRUE(key);
        auto wallet = app.wallet->lock();
        ASSERT_TRUE(core::wallet_from_keypair(*wallet, key->to_bytes().span()));
    }
    ASSERT_TRUE(testing::run_until([&] { return w->ui_loaded() >= 3; }, testing::kWindowWait)) << w->load_story();
    call(app.slots.set_sidebar, app, true, std::string("wallet"));
    w->loop().wake_now();
    ASSERT_TRUE(sidebar_holds(*w, "[...document.querySelectorAll('#body button')].some((b) => b.textContent === 'Send')"));
    sidebar_eval(*w, "[...document.querySelectorAll('#body button')].find((b) => b.textContent === 'Send').click(), 1");
    ASSERT_TRUE(sidebar_holds(*w, "document.getElementById('send-to')"));

    // Types into a field of the form as a person does: it has the focus.
    const auto type = [&](const std::string& field, const std::string& text) {
        sidebar_eval(*w, fmt::format("(() => {{ const f = document.getElementById('{}'); f.focus(); f.value = {};"
                                     " f.dispatchEvent(new Event('input')); return 1; }})()",
                             field, core::Json(text).dump()));
    };
    // The red lines of the body, and whether the check has answered.
    const std::string red = "[...document.querySelectorAll('#body .bad')].map((n) => n.textContent).filter((t) => t !== '')";
    const std::string answered = "(() => { const c = document.getElementById('send-check');"
                                 " return c && c.childElementCount > 0 && !c.textContent.startsWith('Checking'); })()";
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        if (std::string(theme) == "dark")
            run_command(app, "appearance:dark");
        type("send-to", "not-an-address");
        ASSERT_TRUE(sidebar_holds(*w, answered));
        const core::Json refused = sidebar_eval(*w, red);
        ASSERT_EQ(refused.size(), 1u) << refused;

        // A review of the same recipient is refused for the same reason: the
        // reason stays said once.
        type("send-amount", "0.1");
        ASSERT_EQ(sidebar_eval(*w, "(() => { const b = document.querySelector('[data-act=\"review\"]'); b.click();"
                                   " return document.querySelector('[data-act=\"review\"]').textContent; })()"),
            "Preparing\u2026");
        ASSERT_TRUE(sidebar_holds(*w, "document.querySelector('[data-act=\"review\"]').textContent === 'Review'"));
        EXPECT_EQ(sidebar_eval(*w, red), refused);
        testing::run_until([] { return false; }, 1500ms);
        w->save_shot(std::string("sidebar-window-send-refused-") + theme);

        // The recipient corrected: the new answer alone, nothing red.
        type("send-to", std::string(testing::kAbandon0));
        ASSERT_TRUE(sidebar_holds(*w, answered));
        EXPECT_EQ(sidebar_eval(*w, red), core::Json::array());
        EXPECT_EQ(sidebar_eval(*w, "document.querySelectorAll('#body .send-result').length"), 0);
        testing::run_until([] { return false; }, 1500ms);
        w->save_shot(std::string("sidebar-window-send-corrected-") + theme);
    }
}

} // namespace
} // namespace vorlen::browser
