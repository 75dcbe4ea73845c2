// Automation's page-load wait in the real window, with the web views telling
// of each load late, one report at a time, as on a machine too busy to keep
// up: the start of a load reaches the browser after the wait has first
// looked, and the end of a load the tab has already left reaches it after
// the tab was sent on. The wait still ends with the new page loaded and its
// title known, and the history holds each page loaded once.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/app_invoker.h"
#include "browser/src/app/tabs.h"
#include "browser/src/automation/automation_commands.h"
#include "browser/src/commands/commands.h"
#include "browser/src/nav/address.h"
#include "core/src/clock.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Far longer than the wait's first pause, so a start is heard of after the
// wait has first looked.
constexpr auto kReportDelay = 1000ms;

const std::map<std::string, std::string> kPages = {
    {"/shown", "<!doctype html><title>Page shown</title><p>shown"},
    {"/left", "<!doctype html><title>Page left</title><p>left"},
    {"/first", "<!doctype html><title>First page</title><p>first"},
    {"/second", "<!doctype html><title>Second page</title><p>second"},
};

class PageLoadWait : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(s_server, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
                // Never answered: a load still on its way when the next is asked for.
                if (std::string_view(path) == "/held") {
                    soup_server_message_pause(message);
                    return;
                }
                const auto page = kPages.find(path);
                if (page == kPages.end()) {
                    soup_server_message_set_status(message, 404, nullptr);
                    return;
                }
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(
                    message, "text/html", SOUP_MEMORY_COPY, page->second.data(), page->second.size());
            },
            nullptr, nullptr);
        s_port = testing::listen_on_loopback(s_server);
        ASSERT_NE(s_port, 0u);
    }
    static void TearDownTestSuite() { g_object_unref(s_server); }

    static std::string url(const std::string& path) { return fmt::format("http://127.0.0.1:{}{}", s_port, path); }

    static inline SoupServer* s_server = nullptr;
    static inline unsigned s_port = 0;
};

// Runs the steps as the automation thread does, against the window's App,
// while this thread runs the window's loop; the printed lines.
std::vector<core::Json> run_steps(testing::GuiWindow& w, const std::vector<core::Json>& steps)
{
    std::vector<core::Json> lines;
    std::atomic<bool> done = false;
    std::string failure;
    auto invoker = make_app_invoker(w.loop().poster());
    AutomationContext context{*invoker, core::system_clock(), [&](const core::Json& line) { lines.push_back(line); }};
    std::thread automation([&] {
        for (const core::Json& step : steps) {
            const StepOutcome outcome = run_automation_step(context, step);
            if (!outcome) {
                failure = std::holds_alternative<std::string>(outcome.error())
                    ? std::get<std::string>(outcome.error())
                    : "the browser went away";
                break;
            }
        }
        done = true;
    });
    // Every wait of a step has a limit of its own, well within this one.
    EXPECT_TRUE(testing::run_until([&] { return done.load(); }, 300s));
    automation.join();
    EXPECT_EQ(failure, "");
    return lines;
}

// How many times each address was visited, as history.json holds it.
std::map<std::string, int> saved_visits(const testing::GuiWindow& w)
{
    const std::string text = testing::read_file(w.profile.path() / "history.json");
    const auto saved = core::parse_json(text);
    std::map<std::string, int> visits;
    EXPECT_TRUE(saved && saved->is_array()) << text;
    if (saved && saved->is_array())
        for (const core::Json& entry : *saved)
            visits[entry.value("url", "(none)")] += entry.value("visits", 0);
    return visits;
}

TEST_F(PageLoadWait, GoAndNewTabReportTheNewPagesTitle)
{
    testing::GuiWindow w;
    App& app = w.app();
    fill_tab_slots(app);
    fill_navigation_slots(app);
    fill_command_slots(app);
    ASSERT_TRUE(testing::run_until([&] { return w.ui_loaded() == 3; }, testing::kWindowWait)) << w.load_story();
    open_tab(app, url("/shown"), true);
    ASSERT_TRUE(testing::run_until([&] { return app.tabs.size() == 1 && app.tabs[0].title == "Page shown"; },
        testing::kWindowWait));
    ASSERT_FALSE(app.tabs[0].loading);
    w.report_loads_late(kReportDelay);

    // The script sends the tab elsewhere while the web view has ended one
    // load whose reports are still on their way, and started the next,
    // which is still waiting for its document. The first of those loads
    // replaced one that never started: WebKit tells of its start at the
    // address of the page being left.
    const uint32_t tab = app.tabs[0].id;
    const auto late_starts = [&] {
        return std::ranges::count_if(w.late_loads(), [](const PageLoad& load) { return load.started(); });
    };
    navigate_tab(app, tab, url("/skipped"));
    navigate_tab(app, tab, url("/left"));
    ASSERT_TRUE(testing::run_until([&] {
        return std::ranges::any_of(w.late_loads(), [](const PageLoad& load) { return load.stage == LoadStage::Finished; });
    }, testing::kWindowWait));
    navigate_tab(app, tab, url("/held"));
    ASSERT_TRUE(testing::run_until([&] { return late_starts() == 2; }, testing::kWindowWait));

    const auto lines = run_steps(w, {{{"go", url("/first")}}, {{"newTab", url("/second")}}});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["url"], url("/first")) << core::dump_json(lines[0]);
    EXPECT_EQ(lines[0]["title"], "First page") << core::dump_json(lines[0]);
    EXPECT_EQ(lines[1]["active"]["url"], url("/second")) << core::dump_json(lines[1]);
    EXPECT_EQ(lines[1]["active"]["title"], "Second page") << core::dump_json(lines[1]);
    EXPECT_EQ(lines[1]["active"]["loading"], false) << core::dump_json(lines[1]);

    // A close request saves the history: every page that loaded is one
    // visit of its address.
    handle_app_event(app, WindowEvent(CloseRequested{}));
    const std::map<std::string, int> visits
        = {{url("/shown"), 1}, {url("/left"), 1}, {url("/held"), 1}, {url("/first"), 1}, {url("/second"), 1}};
    EXPECT_EQ(saved_visits(w), visits);
}

} // namespace
} // namespace vorlen::browser
