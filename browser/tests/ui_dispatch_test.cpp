// The interface messages as the native side receives them: envelopes,
// senders, the fire-and-forget channels and what each one changes.
#include "browser/src/ipc/ui_dispatch.h"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/ipc/ui_data.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using testing::CallLog;

// The numeric values matter as well as the names: the sender table further down indexes an array
// laid out as chrome, sidebar, handle by size_t(from), so the enum has to count in this order from
// zero.
constexpr auto kChrome = UiWebviewId::Chrome;
constexpr auto kSidebar = UiWebviewId::Sidebar;
constexpr auto kHandle = UiWebviewId::Handle;

// What a test reads of the App, one "name=value" per item.
std::vector<std::string> digest(App& app)
{
    std::string tabs;
    for (const Tab& tab : app.tabs)
        tabs += fmt::format("{}{}:{}", tabs.empty() ? "" : " ", tab.id, tab.url);
    // No active tab is a valid state here: zoom then reads 0 and the find result "-", so a test
    // can clear active_tab and still take a digest.
    const Tab* active = app.active();
    // The dash keeps "no search result yet" apart from a result of no matches, which prints as
    // 0/0. An empty search can therefore show up as a change from "-" to "0/0".
    std::string found = "-";
    if (active && active->find_result)
        found = fmt::format("{}/{}", active->find_result->matches, active->find_result->active);
    // The payloads are joined with no separator, so two queued approvals read as {...}{...}, and
    // the expectations for them are concatenated the same way.
    std::string approvals;
    for (const Approval& approval : app.approvals)
        approvals += core::dump_json(approval.payload);
    // Items are compared by position, so the list must have the same length and order on each
    // call. This order is also the one in which changed items must be listed in a test's expected
    // effects. The zoom and find items belong to the active tab, so switching tabs can change them
    // although no tab's own zoom moved.
    return {
        "tabs=" + tabs,
        fmt::format("active={}", app.active_tab ? std::to_string(*app.active_tab) : "none"),
        fmt::format("sidebar={} {} {}", app.sidebar_open ? "open" : "closed", app.sidebar_section, app.sidebar_width),
        fmt::format("zoom={}", active ? active->zoom : 0),
        fmt::format("overlay={}", app.overlay),
        fmt::format("findbar={}", app.find_open),
        fmt::format("found={}", found),
        "appearance=" + app.appearance,
        "style=" + core::dump_json(core::json_member(app.prefs.document, "style")),
        "approvals=" + approvals,
    };
}

// The shell calls a message may make, as the fake shell writes them.
constexpr std::string_view kWatchedCalls[] = {"start_window_drag", "toggle_maximized", "popup_context_menu",
    "focus_ui_webview", "set_theme", "settle_ui_request", "tab-1.", "tab-2.", "tab-3."};

// An App with two tabs, the second active at 125 %, its wallet flows and
// sidebar jobs replaced by recorders.
struct UiFixture {
    // The recorders set up here capture this, so a fixture has to stay at the address where it was
    // built and must not be copied or moved.
    UiFixture()
        : test(dir.path())
    {
        for (const char* url : {"https://a.example/", "https://b.example/"}) {
            Tab& tab = test.add_tab(url);
            // Fixed tokens t1 and t2 make the script names predictable: a find in tab 2 calls
            // window.__vorlenFind_t2, which the expectations spell out in full.
            tab.token->value = fmt::format("t{}", tab.id);
            tab.webview = app.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
            tab.loading = false;
        }
        app.active_tab = 2;
        // 1.25 leaves room on both sides and differs from the reset value, so a step up (1.5), a
        // step down (1.1) and a reset (1) each appear as a change in the digest. active_tab has to
        // be set first, since active() looks the tab up through it.
        app.active()->zoom = 1.25;
        // As start-up wires them: animations lay the window out.
        fill_layout_slots(app);
        // The recorders are assigned after fill_layout_slots, so for these slots they win over
        // anything it may have put there. Each writes its arguments out as text, which lets slot
        // calls and shell calls share one list of expected strings.
        AppSlots& s = app.slots;
        s.start_setup_flow = [this](App&) { calls.push_back("start_setup_flow"); };
        s.wallet_dialog = [this](App&, std::string kind, core::Json data) {
            calls.push_back(fmt::format("wallet_dialog({}, {})", kind, core::dump_json(data)));
        };
        s.select_account = [this](App&, uint64_t index) { calls.push_back(fmt::format("select_account({})", index)); };
        s.rename_account = [this](App&, uint64_t index, std::string label) {
            calls.push_back(fmt::format("rename_account({}, {})", index, label));
        };
        s.forget_connection = [this](App&, std::string site) { calls.push_back("forget_connection(" + site + ")"); };
        s.answer_connect_request = [this](App&, uint64_t id, bool approved) {
            calls.push_back(fmt::format("answer_connect_request({}, {})", id, approved));
        };
        s.turn_off_touch_id = [this](App&, std::string note) { calls.push_back("turn_off_touch_id(" + note + ")"); };
        s.refresh_tab_status = [this](App&, uint32_t tab, bool forced) {
            calls.push_back(fmt::format("refresh_tab_status({}, {})", tab, forced));
        };
        s.start_chain_metrics = [this](App&) { calls.push_back("start_chain_metrics"); };
        s.refresh_wallet_overview = [this](App&, bool forced) {
            calls.push_back(fmt::format("refresh_wallet_overview({})", forced));
        };
        // Building the tabs has already made shell calls; dropping them leaves a test that reads
        // the log directly with nothing from the set-up.
        test.shell->log()->clear();
    }

    // What the message did: the shell calls and slot calls it made, then
    // every item of the App's digest that changed.
    std::vector<std::string> send(UiWebviewId from, std::string_view body)
    {
        // The digest is taken before the dispatch and after anything the test prepared, so
        // prepared state is never reported as an effect of the message.
        const auto before = digest(app);
        test.shell->log()->clear();
        calls.clear();
        dispatch_ui_send(app, from, std::string(body), 1);
        std::vector<std::string> effects;
        // Each line is taken by value because a style call is shortened in place below, while the
        // shell's own log keeps the full text.
        for (std::string line : *test.shell->log()) {
            // Placing the web views is the layout's business.
            if (line.find(".set_bounds(") != std::string::npos)
                continue;
            // A reading style's sheet is long: its first argument says enough.
            if (const size_t at = line.find("__vorlenStyle_"); at != std::string::npos)
                line = line.substr(0, line.find(',', at)) + ", \u2026)";
            // Calls that match no watched prefix are dropped without a trace. A test that should
            // notice a new kind of shell call, or a tab numbered above 3, needs its prefix added
            // to kWatchedCalls first.
            for (std::string_view watched : kWatchedCalls)
                if (line.starts_with(watched)) {
                    effects.push_back(line);
                    break;
                }
        }
        // Slot calls are appended after all the shell calls, so the result keeps the order within
        // each group but not how the two were interleaved. Expected lists must follow this
        // grouping, not the real order of events.
        effects.insert(effects.end(), calls.begin(), calls.end());
        const auto after = digest(app);
        // Only the new value is reported, under its name. Activating tab 1 gives both "active=1"
        // and "zoom=1", because the digest's zoom moves from tab 2's 1.25 to tab 1's 1.
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i])
                effects.push_back(after[i]);
        return effects;
    }

    // Members are built in the order they are declared, so the directory exists before the App
    // that is given its path, and it is destroyed after that App. Moving it below test would hand
    // over the path of an object not yet built.
    testing::TempDir dir;
    testing::TestApp test;
    // This refers to the App inside test and so must be declared after it.
    App& app = test.app;
    std::vector<std::string> calls;
};

using Effects = std::vector<std::string>;

// One message, the full list of effects it must have, and the page it comes from. An empty list
// states that the message changes nothing and makes no watched call. The sender comes last so that
// cases from the chrome page can leave it out.
struct Case {
    const char* body;
    Effects effects;
    UiWebviewId from = kChrome;
};

// Each case gets its own fixture, so cases can't influence one another and a newly opened tab has
// id 3 each time. prepare runs on that fixture before the message is sent, and may be left empty.
void run_cases(const std::vector<Case>& cases, std::function<void(UiFixture&)> prepare = {})
{
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} from {}", c.body, int(c.from)));
        UiFixture f;
        if (prepare)
            prepare(f);
        EXPECT_EQ(f.send(c.from, c.body), c.effects);
    }
}

// The same nav:go message is sent with different ids, and the effects tell which path it took. As
// a request it is refused, since no request goes by that name, and the tab stays put; as a plain
// message it navigates. What counts is how the number was parsed, not its worth: 5.0 and 1e2 are
// whole but floating point, -0 is signed, and 18446744073709551616 is one past the largest 64-bit
// unsigned value, so none of them is an id.
TEST(UiDispatch, EnvelopesAndNumberKinds)
{
    const std::string go = "tab-2.load_url(https://x.example)";
    const std::string went = "tabs=1:https://a.example/ 2:https://x.example";
    // All of these come from the chrome page, which is why refusals are settled towards chrome. A
    // body that can't be read gets no answer at all, as there is no id to settle, while a readable
    // request without a channel is refused under an empty name, hence the trailing space in "no ".
    run_cases({
        // An unsigned id makes a request, whatever the channel.
        {R"({"channel":"nav:go","data":"x.example","id":3})", {"settle_ui_request(chrome, 3, false, no nav:go)"}},
        {R"({"channel":"nav:go","data":"x.example","id":18446744073709551615})",
            {"settle_ui_request(chrome, 18446744073709551615, false, no nav:go)"}},
        // Any other id counts as absent: these navigate.
        {R"({"channel":"nav:go","data":"x.example","id":-1})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":2.5})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":-0})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":5.0})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":1e2})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":18446744073709551616})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":"3"})", {go, went}},
        {R"({"channel":"nav:go","data":"x.example","id":null})", {go, went}},
        // Bodies that say nothing.
        {R"(["nav:go","x.example"])", {}},
        {"7", {}},
        {R"({"channel":"nav:go","data":"x.ex)", {}},
        {"", {}},
        {R"({"channel":7,"data":"x.example"})", {}},
        {R"({"channel":"nav:nowhere","data":"x.example"})", {}},
        {R"({"channel":"approval:answer","data":{"id":1,"approved":false}})", {}},
        // An unknown request is refused at once.
        {R"({"channel":"nav:nowhere","id":4})", {"settle_ui_request(chrome, 4, false, no nav:nowhere)"}},
        {R"({"data":1,"id":5})", {"settle_ui_request(chrome, 5, false, no )"}},
    });
}

TEST(UiDispatch, DataReaders)
{
    // Each literal is read in two ways: as an id or index, where nullopt means it is not
    // acceptable, and as a zoom step, where anything unusable becomes 0.
    struct NumberCase {
        const char* json;
        std::optional<uint64_t> unsigned_value;
        int zoom;
    };
    // The step is read as a signed 64-bit integer and then held to the range of int. So 4294967297
    // gives 2147483647 rather than wrapping to 1, while 9223372036854775808 no longer fits the
    // signed type and gives 0. The lowest int is written as -2147483647 - 1 because 2147483648 is
    // too large for an int literal.
    const NumberCase cases[] = {
        {"3", 3, 3},
        {"0", 0, 0},
        {"-0", std::nullopt, 0},
        {"-2", std::nullopt, -2},
        {"5.0", std::nullopt, 0},
        {"2.5", std::nullopt, 0},
        {"1e2", std::nullopt, 0},
        {"18446744073709551615", UINT64_MAX, 0},
        {"18446744073709551616", std::nullopt, 0},
        {"9223372036854775807", 9223372036854775807u, 2147483647},
        {"9223372036854775808", 9223372036854775808u, 0},
        {"-9223372036854775808", std::nullopt, -2147483647 - 1},
        {"4294967297", 4294967297u, 2147483647},
        {"\"3\"", std::nullopt, 0},
        {"true", std::nullopt, 0},
        {"null", std::nullopt, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.json);
        // The values are parsed from text rather than built in C++, because the readers depend on
        // the kind the parser gives a number: "-0" and "0" are equal but are stored as signed and
        // unsigned. Dereferencing the result relies on every literal in the table being valid
        // JSON.
        const core::Json value = *core::parse_json(c.json);
        EXPECT_EQ(unsigned_of(value), c.unsigned_value);
        EXPECT_EQ(zoom_step_of(value), c.zoom);
    }
}

// A channel's prefix does not settle who may send it. Most wallet: channels listed belong to the
// sidebar but wallet:airdrop is open to all three pages, and the resize channels belong to the
// handle while sidebar:set is open to all. A new channel therefore needs its own row here.
TEST(UiDispatch, SendersOfOnePage)
{
    struct Rule {
        const char* channel;
        std::array<bool, 3> from; // chrome, sidebar, handle
    };
    const Rule rules[] = {
        {"window:drag", {true, false, false}},
        {"window:zoom", {true, false, false}},
        {"approval:answer", {true, false, false}},
        {"approval:use-password", {true, false, false}},
        {"approval:shown", {true, false, false}},
        {"wallet:lock", {false, true, false}},
        {"wallet:setup", {false, true, false}},
        {"wallet:dialog", {false, true, false}},
        {"wallet:select", {false, true, false}},
        {"wallet:rename", {false, true, false}},
        {"wallet:forget", {false, true, false}},
        {"wallet:touch-id-off", {false, true, false}},
        {"wallet:connect-answer", {false, true, false}},
        {"wallet:send-check", {false, true, false}},
        {"wallet:send", {false, true, false}},
        {"wallet:upkeep", {false, true, false}},
        {"sidebar:resize-start", {false, false, true}},
        {"sidebar:resize", {false, false, true}},
        {"sidebar:resize-end", {false, false, true}},
        {"sidebar:reset-width", {false, false, true}},
        {"nav:go", {true, true, true}},
        {"wallet:airdrop", {true, true, true}},
        {"rpc:update", {true, true, true}},
        {"key", {true, true, true}},
        {"sidebar:set", {true, true, true}},
    };
    // Every channel is tried from every page, so both wrongly refused and wrongly admitted senders
    // fail. The message on failure is the channel followed by the page's number.
    for (const Rule& rule : rules)
        for (UiWebviewId from : {kChrome, kSidebar, kHandle})
            EXPECT_EQ(sender_allowed(rule.channel, from), rule.from[size_t(from)]) << rule.channel << int(from);
}

// Ctrl+T as a page reports it. It must have exactly the effects of tab:new without a URL.
const char* kCtrlT = R"({"channel":"key","data":{"key":"t","code":"KeyT","ctrl":true,"shift":false,"alt":false}})";

// Opening a blank tab puts the keyboard in the chrome page, while opening one with a URL puts it
// in the tab itself. The new tab becomes active in both cases, so its id and its zoom of 1 show up
// in the digest too.
TEST(UiDispatch, TabsNavigationAndKeys)
{
    // Tab ids and positions must be unsigned integers: "1", 1.0 and -0 are ignored, and so is a
    // move with no "to". An id is cut to 32 bits, so 4294967297, which is 2^32 + 1, reaches tab 1;
    // a zoom step of that size saturates instead. Closing tab 1 leaves tab 2 active, so only the
    // tab list changes.
    run_cases({
        {kCtrlT,
            {"focus_ui_webview(chrome)", "tab-3.load_url(vorlen://newtab/)", "refresh_tab_status(3, false)",
                "tabs=1:https://a.example/ 2:https://b.example/ 3:vorlen://newtab/", "active=3", "zoom=1"}},
        {R"({"channel":"key","data":{"key":"a","code":"KeyA","ctrl":true,"shift":false,"alt":false}})", {}},
        {R"({"channel":"key","data":"KeyT"})", {}},
        {R"({"channel":"nav:go","data":"c.example"})",
            {"tab-2.load_url(https://c.example)", "tabs=1:https://a.example/ 2:https://c.example"}},
        {R"({"channel":"nav:back"})", {"tab-2.go_back_forward(false)"}},
        {R"({"channel":"nav:forward","data":null})", {"tab-2.go_back_forward(true)"}},
        {R"({"channel":"nav:stop"})", {"tab-2.stop_loading()"}},
        {R"({"channel":"nav:reload"})", {"tab-2.reload_page()"}},
        {R"({"channel":"nav:home"})",
            {"tab-2.load_url(vorlen://newtab/)", "tabs=1:https://a.example/ 2:vorlen://newtab/"}},
        {R"({"channel":"tab:new","data":null})",
            {"focus_ui_webview(chrome)", "tab-3.load_url(vorlen://newtab/)", "refresh_tab_status(3, false)",
                "tabs=1:https://a.example/ 2:https://b.example/ 3:vorlen://newtab/", "active=3", "zoom=1"}},
        {R"({"channel":"tab:new","data":"d.example"})",
            {"tab-3.focus_webview()", "tab-3.load_url(https://d.example)", "refresh_tab_status(3, false)",
                "tabs=1:https://a.example/ 2:https://b.example/ 3:https://d.example", "active=3", "zoom=1"}},
        // "tab:open" goes right after the active tab and needs its URL.
        {R"({"channel":"tab:open","data":"d.example"})",
            {"tab-3.focus_webview()", "tab-3.load_url(https://d.example)", "refresh_tab_status(3, false)",
                "tabs=1:https://a.example/ 2:https://b.example/ 3:https://d.example", "active=3", "zoom=1"}},
        {R"({"channel":"tab:open"})", {}},
        {R"({"channel":"tab:open","data":["d.example"]})", {}},
        {R"({"channel":"tab:activate","data":1})", {"tab-1.focus_webview()", "refresh_tab_status(1, false)", "active=1", "zoom=1"}},
        {R"({"channel":"tab:activate","data":4294967297})", {"tab-1.focus_webview()", "refresh_tab_status(1, false)", "active=1", "zoom=1"}},
        {R"({"channel":"tab:activate","data":"1"})", {}},
        {R"({"channel":"tab:move","data":{"id":2,"to":0}})", {"tabs=2:https://b.example/ 1:https://a.example/"}},
        {R"({"channel":"tab:move","data":{"id":2}})", {}},
        {R"({"channel":"tab:move","data":{"id":2,"to":-0}})", {}},
        {R"({"channel":"tab:close","data":1})", {"tabs=2:https://b.example/"}},
        {R"({"channel":"tab:close","data":1.0})", {}},
    });
}

TEST(UiDispatch, NavigationNeedsAnActiveTab)
{
    for (const char* body : {R"({"channel":"nav:go","data":"c.example"})", R"({"channel":"nav:back"})",
             R"({"channel":"nav:reload"})", R"({"channel":"nav:home"})", R"({"channel":"zoom","data":1})"}) {
        SCOPED_TRACE(body);
        UiFixture f;
        // The two tabs are still there; only the choice of an active one is gone. The message must
        // then be dropped rather than fall back to some other tab.
        f.app.active_tab.reset();
        EXPECT_EQ(f.send(kChrome, body), Effects{});
    }
    // A navigation from the address bar gives the page the keyboard once it
    // has loaded.
    UiFixture f;
    // The effects are not looked at here, because focus_on_load is not part of the digest and is
    // read from the tab itself.
    f.send(kSidebar, R"({"channel":"nav:go","data":"c.example"})");
    EXPECT_TRUE(f.app.active()->focus_on_load);
}

// From 1.25, one step up is 1.5 and one down is 1.1; 2 and 0.5 are the ends of the range. A step
// that is no usable integer counts as 0 and resets to 1. The large values are chosen so that
// wrapping would show: cut to 32 bits, both 4294967295 and -4294967297 become -1 and would give
// 1.1, not 2 and 0.5.
TEST(UiDispatch, ZoomFindStylesAndAppearance)
{
    // The find flags are taken only from real booleans: a forward of 0 still searches forwards and
    // a findNext of 1 still starts a new search. Text that is not a string counts as empty.
    // Choosing a style runs a script in both tabs, whose first argument is true where the style
    // now covers the page: with no scope that is b.example alone, with "all" it is both.
    run_cases({
        {R"({"channel":"zoom","data":1})", {"tab-2.set_zoom(1.5)", "zoom=1.5"}},
        {R"({"channel":"zoom","data":-1})", {"tab-2.set_zoom(1.1)", "zoom=1.1"}},
        {R"({"channel":"zoom","data":0})", {"tab-2.set_zoom(1)", "zoom=1"}},
        {R"({"channel":"zoom","data":2.5})", {"tab-2.set_zoom(1)", "zoom=1"}},
        {R"({"channel":"zoom","data":"1"})", {"tab-2.set_zoom(1)", "zoom=1"}},
        {R"({"channel":"zoom","data":18446744073709551615})", {"tab-2.set_zoom(1)", "zoom=1"}},
        // Beyond 32 bits a step saturates rather than wrapping round.
        {R"({"channel":"zoom","data":4294967295})", {"tab-2.set_zoom(2)", "zoom=2"}},
        {R"({"channel":"zoom","data":-4294967297})", {"tab-2.set_zoom(0.5)", "zoom=0.5"}},
        {R"({"channel":"chrome:find","data":{"text":"needle"}})",
            {R"(tab-2.eval_isolated_script(window.__vorlenFind_t2?.("needle", true, false)))"}},
        {R"({"channel":"chrome:find","data":{"text":"needle","forward":false,"findNext":true}})",
            {R"(tab-2.eval_isolated_script(window.__vorlenFind_t2?.("needle", false, true)))"}},
        {R"({"channel":"chrome:find","data":{"text":"needle","forward":0,"findNext":1}})",
            {R"(tab-2.eval_isolated_script(window.__vorlenFind_t2?.("needle", true, false)))"}},
        // An empty search clears the count at once.
        {R"({"channel":"chrome:find","data":{"text":7}})",
            {R"(tab-2.eval_isolated_script(window.__vorlenFind_t2?.("", true, false)))", "found=0/0"}},
        {R"({"channel":"chrome:findbar","data":true})", {"findbar=true"}},
        {R"({"channel":"chrome:findbar","data":"yes"})", {}},
        {R"({"channel":"style:choose","data":{"id":"paper"}})",
            {"tab-1.eval_isolated_script(window.__vorlenStyle_t1?.(false, \u2026)",
                "tab-2.eval_isolated_script(window.__vorlenStyle_t2?.(true, \u2026)", R"(style={"default":"site","sites":{"b.example":"paper"}})"}},
        {R"({"channel":"style:choose","data":{"id":"paper","scope":"all"}})",
            {"tab-1.eval_isolated_script(window.__vorlenStyle_t1?.(true, \u2026)",
                "tab-2.eval_isolated_script(window.__vorlenStyle_t2?.(true, \u2026)", R"(style={"default":"paper","sites":{}})"}},
        {R"({"channel":"appearance:toggle"})",
            {"set_theme(dark)", "tab-1.set_background(eff5f7)", "tab-2.set_background(eff5f7)", "appearance=dark"}},
        {R"({"channel":"appearance:menu"})", {"popup_context_menu(system)"}},
    });
}

// The user's sheet opens in the desktop's editor (a recording stand-in
// first on PATH here) and becomes the site's style.
TEST(UiDispatch, StyleEditOpensTheUsersSheet)
{
    UiFixture f;
    const std::filesystem::path bin = f.dir.path() / "bin";
    const std::filesystem::path record = f.dir.path() / "opened";
    std::filesystem::create_directories(bin);
    testing::write_file(bin / "xdg-open", fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
                                              record.string()));
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // The old value is copied into a string before PATH is changed, since setenv may invalidate
    // the pointer getenv returned. An unset PATH is treated as empty.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    const Effects effects = f.send(kSidebar, R"({"channel":"style:edit","data":{"ignored":true}})");
    ::setenv("PATH", path.c_str(), 1);
    // This must stop the test rather than just note a failure, because back() on an empty vector
    // is undefined.
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects.back(), R"(style={"default":"site","sites":{"b.example":"user"}})");
    for (int i = 0; i < 2000 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_file(record), (f.app.launch.profile / "user.css").string());
}

// The fixture's sidebar starts open at "site", 410 wide. Toggling the section on show, or none,
// closes it; toggling another section switches to it and stays open. Data that is not a string
// counts as no section, and an "open" that is not a boolean leaves the state alone while the
// section still applies. Switching sections refreshes the tab status and what that section shows,
// whereas opening a closed sidebar refreshes all three.
TEST(UiDispatch, SidebarAndOverlay)
{
    run_cases({
        {R"({"channel":"sidebar:set","data":{"open":false}})", {"sidebar=closed site 410"}},
        {R"({"channel":"sidebar:set","data":{"open":"no","section":"wallet"}})",
            {"refresh_tab_status(2, false)", "refresh_wallet_overview(false)", "sidebar=open wallet 410"}},
        {R"({"channel":"sidebar:toggle","data":"site"})", {"sidebar=closed site 410"}},
        {R"({"channel":"sidebar:toggle","data":3})", {"sidebar=closed site 410"}},
        {R"({"channel":"sidebar:toggle","data":"chain"})",
            {"refresh_tab_status(2, false)", "start_chain_metrics", "sidebar=open chain 410"}},
        {R"({"channel":"sidebar:refresh"})",
            {"refresh_tab_status(2, true)", "start_chain_metrics", "refresh_wallet_overview(false)"}},
        {R"({"channel":"chrome:overlay","data":true})", {"focus_ui_webview(chrome)", "overlay=true"}},
        {R"({"channel":"chrome:overlay","data":"true"})", {}},
    });
    // A closed sidebar opens at the section asked for, or the one it had.
    run_cases({{R"({"channel":"sidebar:toggle","data":"wallet"})",
                   {"refresh_tab_status(2, false)", "start_chain_metrics", "refresh_wallet_overview(false)",
                       "sidebar=open wallet 410"}},
                  {R"({"channel":"sidebar:toggle"})",
                      {"refresh_tab_status(2, false)", "start_chain_metrics", "refresh_wallet_overview(false)",
                          "sidebar=open site 410"}}},
        [](UiFixture& f) { f.app.sidebar_open = false; });
    // While an approval is queued the overlay stays as it is, either way.
    run_cases({{R"({"channel":"chrome:overlay","data":true})", {}}, {R"({"channel":"chrome:overlay","data":false})", {}}},
        [](UiFixture& f) { f.app.approvals.emplace_back().payload = {{"kind", "setup"}, {"id", 7}}; });
    // With no approval queued the overlay can be taken down, and unlike putting it up this moves
    // no focus.
    run_cases({{R"({"channel":"chrome:overlay","data":false})", {"overlay=false"}}},
        [](UiFixture& f) { f.app.overlay = true; });
}

TEST(UiDispatch, WalletAndApprovalChannels)
{
    // Two approvals, whose id stands both in the payload and in the record itself. The first
    // payload has no usePassword and the second has it as false, so the cases cover adding the
    // member as well as overwriting it.
    const auto queued = [](UiFixture& f) {
        f.app.approvals.push_back(Approval{{}, {{"kind", "setup"}, {"id", 7}, {"tabId", nullptr}}, {}, {}, 7, {}});
        f.app.approvals.push_back(
            Approval{{}, {{"kind", "reveal"}, {"id", 9}, {"tabId", nullptr}, {"usePassword", false}}, {}, {}, 9, {}});
    };
    // These are the payloads as dumped, with keys in the order they were inserted. The digest
    // prints the whole queue, so the approval that was not addressed must appear unchanged beside
    // the other.
    const std::string first = R"({"kind":"setup","id":7,"tabId":null})";
    const std::string second = R"({"kind":"reveal","id":9,"tabId":null,"usePassword":false})";
    run_cases(
        {
            {R"({"channel":"approval:use-password","data":{"id":7}})",
                {std::string("approvals=") + R"({"kind":"setup","id":7,"tabId":null,"usePassword":true})" + second}},
            {R"({"channel":"approval:use-password","data":{"id":9}})",
                {"approvals=" + first + R"({"kind":"reveal","id":9,"tabId":null,"usePassword":true})"}},
            {R"({"channel":"approval:use-password","data":{"id":8}})", {}},
            {R"({"channel":"approval:use-password","data":{"id":7}})", {}, kSidebar},
        },
        queued);
    // Indexes and ids must be unsigned and labels and sites must be strings, or no slot is called.
    // Two fields are more lenient: a dialog kind that is not a string is passed on as empty along
    // with the whole data, and an "approved" that is not a boolean counts as a refusal. Each slot
    // must stay untouched when the wrong page asks.
    run_cases({
        {R"({"channel":"wallet:setup"})", {"start_setup_flow"}, kSidebar},
        {R"({"channel":"wallet:setup"})", {}, kChrome},
        {R"({"channel":"wallet:dialog","data":{"kind":"add","index":2}})",
            {R"(wallet_dialog(add, {"kind":"add","index":2}))"}, kSidebar},
        {R"({"channel":"wallet:dialog","data":{"kind":5}})", {R"(wallet_dialog(, {"kind":5}))"}, kSidebar},
        {R"({"channel":"wallet:select","data":{"index":1}})", {"select_account(1)"}, kSidebar},
        {R"({"channel":"wallet:select","data":{"index":-1}})", {}, kSidebar},
        {R"({"channel":"wallet:select","data":1})", {}, kSidebar},
        {R"({"channel":"wallet:rename","data":{"index":0,"label":"Savings"}})", {"rename_account(0, Savings)"},
            kSidebar},
        {R"({"channel":"wallet:rename","data":{"index":0,"label":"Savings"}})", {}, kChrome},
        {R"({"channel":"wallet:rename","data":{"index":0}})", {}, kSidebar},
        {R"({"channel":"wallet:forget","data":"b.example"})", {"forget_connection(b.example)"}, kSidebar},
        {R"({"channel":"wallet:forget","data":null})", {}, kSidebar},
        {R"({"channel":"wallet:connect-answer","data":{"id":12,"approved":true}})",
            {"answer_connect_request(12, true)"}, kSidebar},
        {R"({"channel":"wallet:connect-answer","data":{"id":12,"approved":"yes"}})",
            {"answer_connect_request(12, false)"}, kSidebar},
        {R"({"channel":"wallet:connect-answer","data":{"approved":true}})", {}, kSidebar},
        {R"({"channel":"wallet:touch-id-off"})", {"turn_off_touch_id(turned off Touch ID)"}, kSidebar},
        {R"({"channel":"wallet:touch-id-off"})", {}, kHandle},
        {R"({"channel":"window:drag"})", {"start_window_drag()"}},
        {R"({"channel":"window:zoom"})", {"toggle_maximized()"}},
        {R"({"channel":"window:zoom"})", {}, kSidebar},
    });
}

// The sidebar drag in a window 1000 wide, whose widest sidebar is 620.
struct DragCase {
    const char* name;
    // The sender travels with each message, because one of the cases sends a drag from the wrong
    // pages.
    std::vector<std::pair<UiWebviewId, std::string>> messages;
    // The sidebar's width on screen after each message, as laid out.
    std::vector<double> shown;
    // This is the width the App remembers, not the one on screen. In a collapse the two differ:
    // the sidebar shows 0 while 420 is kept for the next time it opens.
    double width;
    bool open;
    // The width saved in the preferences; none when nothing was saved.
    std::optional<int64_t> saved;
};

// The width goes through the JSON writer so that fractions such as 199.5 survive; unlike an id, it
// may be a floating-point number. The doubled braces are how fmt writes literal ones.
std::pair<UiWebviewId, std::string> resize_to(double width)
{
    return {kHandle, fmt::format(R"({{"channel":"sidebar:resize","data":{{"width":{}}}}})", core::dump_json(width))};
}
const std::pair<UiWebviewId, std::string> kStart{kHandle, R"({"channel":"sidebar:resize-start","data":null})"};
const std::pair<UiWebviewId, std::string> kEnd{kHandle, R"({"channel":"sidebar:resize-end","data":null})"};
const std::pair<UiWebviewId, std::string> kReset{kHandle, R"({"channel":"sidebar:reset-width","data":null})"};

// A press remembers the current width and each move lays the window out at once. Widths are held
// between 300 and 620, but below 200 the sidebar vanishes and the remembered width comes back.
// Pressing at 420, moving to 480 and then to 150 shows 420, 480, 0, and the release closes the
// sidebar with 420 kept. Pressing again at 500 makes 500 the width to return to.
TEST(UiDispatch, SidebarDrag)
{
    // Each handled message, the press included, adds one entry to the widths shown and an ignored
    // one adds none, so the length of that list also tells which messages were acted on. A moved
    // width is rounded, so 480.4 becomes 480. The width is saved on release or reset, not while
    // moving.
    const std::vector<DragCase> cases{
        {"past the widest shows and settles at it", {kStart, resize_to(700), kEnd}, {420, 620, 620}, 620, true, 620},
        {"a narrow width is held at the least", {kStart, resize_to(250), kEnd}, {420, 300, 300}, 300, true, 300},
        {"below the collapse point the sidebar vanishes and closes",
            {kStart, resize_to(150), kEnd}, {420, 0, 0}, 420, false, 420},
        {"a collapse keeps the width the drag began with",
            {kStart, resize_to(480), resize_to(150), kEnd}, {420, 480, 0, 0}, 420, false, 420},
        {"200 does not collapse", {kStart, resize_to(200)}, {420, 300}, 300, true, std::nullopt},
        {"199.5 does", {kStart, resize_to(199.5)}, {420, 0}, 420, true, std::nullopt},
        {"back above 200 before the release cancels the collapse",
            {kStart, resize_to(150), resize_to(480.4), kEnd}, {420, 0, 480, 480}, 480, true, 480},
        {"a move without a press is ignored", {resize_to(500), kEnd}, {}, 420, true, std::nullopt},
        {"a width that is not a number is ignored", {kStart, {kHandle, R"({"channel":"sidebar:resize","data":{"width":"500"}})"}},
            {420}, 420, true, std::nullopt},
        {"only the handle drags", {{kChrome, kStart.second}, {kSidebar, resize_to(500).second}, {kChrome, kEnd.second}},
            {}, 420, true, std::nullopt},
        {"a second press starts over from the width now",
            {kStart, resize_to(500), kStart, resize_to(150), kEnd}, {420, 500, 500, 0, 0}, 500, false, 500},
        {"reset gives the default width", {kReset}, {410}, 410, true, 410},
        {"reset during a drag leaves the drag running", {kStart, resize_to(550), kReset, kEnd}, {420, 550, 410, 410},
            410, true, 410},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        UiFixture f;
        f.test.shell->size = {1000, 880};
        // 420 differs from the default of 410, so a reset can be told from a width that was merely
        // left alone.
        f.app.sidebar_width = 420;
        // The opening animation counts as finished, so the widths laid out are full ones and not
        // some stage of it.
        f.app.progress["sidebar"] = 1;
        std::vector<double> shown;
        for (const auto& [from, body] : c.messages) {
            f.test.shell->log()->clear();
            f.send(from, body);
            // The log is read directly because send does not report layout calls. The nested finds
            // locate the third space in the line, and stod skips that space and reads the number
            // after it, which is the sidebar's width.
            for (const std::string& line : *f.test.shell->log())
                if (line.starts_with("layout_ui_webviews("))
                    shown.push_back(std::stod(line.substr(line.find(' ', line.find(' ', line.find(' ') + 1) + 1))));
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(f.app.sidebar_width, c.width);
        EXPECT_EQ(f.app.sidebar_open, c.open);
        const core::Json& saved = core::json_member(core::json_member(f.app.prefs.document, "sidebar"), "width");
        if (c.saved) {
            EXPECT_EQ(saved, *c.saved);
        }
        if (!c.open) {
            // Closed at once, without the closing animation.
            EXPECT_EQ(f.app.progress["sidebar"], 0);
            EXPECT_FALSE(f.app.animations.contains("sidebar"));
        }
    }
}

TEST(UiDispatch, ADragNeverStartsUnderTheOverlay)
{
    UiFixture f;
    // The overlay is up before the press, so the press is ignored, and the move and release that
    // follow find no drag to act on.
    f.app.overlay = true;
    for (const auto& [from, body] : {kStart, resize_to(500), kEnd})
        f.send(from, body);
    EXPECT_EQ(f.app.sidebar_drag.state, SidebarDrag::State::Idle);
    EXPECT_EQ(f.app.sidebar_width, 410);
}

TEST(UiDispatch, ResetInANarrowWindowKeepsTheDefault)
{
    UiFixture f;
    // The window is narrower than the default sidebar of 410, so the remembered width and the
    // width laid out have to differ.
    f.test.shell->size = {400, 700};
    f.app.sidebar_width = 300;
    f.send(kHandle, kReset.second);
    // The default is stored unreduced. Storing the fitted 300 instead would leave the sidebar
    // narrow even after the window is widened.
    EXPECT_EQ(f.app.sidebar_width, 410);
    // The layout fits it to the window.
    EXPECT_EQ(compute_layout(f.app).sidebar_full_width, 300);
}

} // namespace
} // namespace vorlen::browser
