/*
 * Tests how the app answers its events and timers, with a TestApp in place of a real window and
 * web views. A test sends events through handle_app_event, or moves the clock and calls
 * handle_app_wake, and then reads the App's state, the fake shell's log and the slot calls that
 * record_slots wrote down. Deadlines are exact because time passes only when a test advances the
 * clock. The page load tests report stages as a web view would and check that the tab, its guard,
 * the history and the request log agree; the RequestLog tests check the log's paths, totals and
 * starting point.
 */
#include "browser/src/app/app_events.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "browser/src/app/app.h"
#include "browser/src/app/environment.h"
#include "browser/src/app/request_log.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Both kinds of event are wrapped into an AppEvent here, so a test names only the inner event.
WakeUp send(App& app, UserEvent event) { return handle_app_event(app, AppEvent(std::move(event))); }
WakeUp send(App& app, WindowEvent event) { return handle_app_event(app, AppEvent(std::move(event))); }

// Every slot filled with a recorder that writes "name(arguments)".
std::shared_ptr<std::vector<std::string>> record_slots(App& app)
{
    // Each recorder holds a share of the list, so the list lives as long as the slots or the
    // test's own copy, whichever goes last.
    auto calls = std::make_shared<std::vector<std::string>>();
    auto note = [calls](std::string text) { calls->push_back(std::move(text)); };
    AppSlots& s = app.slots;
    s.open_tab = [note](App&, std::string url, bool activate, std::optional<size_t> index) {
        // No index puts the tab at the end, which is written as "end" to tell it from a position.
        note(fmt::format("open_tab({}, {}, {})", url, activate, index ? std::to_string(*index) : "end"));
    };
    s.tab_changed = [note](App&, uint32_t id) { note(fmt::format("tab_changed({})", id)); };
    s.navigate_tab = [note](App&, uint32_t id, std::string text) { note(fmt::format("navigate_tab({}, {})", id, text)); };
    s.run_command = [note](App&, std::string command) { note(fmt::format("run_command({})", command)); };
    s.dispatch_ui_send = [note](App&, UiWebviewId from, std::string body, uint64_t load) {
        note(fmt::format("dispatch_ui_send({}, {}, {})", static_cast<int>(from), body, load));
    };
    s.page_message = [note](App&, uint32_t id, PageChannel channel, std::string body) {
        note(fmt::format("page_message({}, {}, {})", id, static_cast<int>(channel), body));
    };
    s.apply_reading_style = [note](App&, uint32_t id) { note(fmt::format("apply_reading_style({})", id)); };
    s.layout_webviews = [note](App&) { note("layout_webviews()"); };
    s.apply_theme = [note](App&) { note("apply_theme()"); };
    s.resolve_site_job = [note](App&, uint32_t id, std::string url) {
        note(fmt::format("resolve_site_job({}, {})", id, url));
    };
    // The slot may answer with none. An empty object is still a snapshot, so the caller takes the
    // path that has one to send.
    s.build_chrome_snapshot = [note](App&) -> std::optional<core::Json> {
        note("build_chrome_snapshot()");
        return core::Json::object();
    };
    s.emit_sidebar_snapshot = [note](App&) { note("emit_sidebar_snapshot()"); };
    s.sidebar_tick = [note](App&, bool immediate) { note(fmt::format("sidebar_tick({})", immediate)); };
    s.refresh_wallet_overview = [note](App&, bool forced) { note(fmt::format("refresh_wallet_overview({})", forced)); };
    s.start_chain_metrics = [note](App&) { note("start_chain_metrics()"); };
    s.poll_signature_statuses = [note](App&, uint64_t activity) {
        note(fmt::format("poll_signature_statuses({})", activity));
    };
    return calls;
}

// Every slot, and an event or timer that calls it.
struct SlotUse {
    // The text a recorder writes for the call, arguments included; it also names the case when a
    // test fails.
    const char* call;
    std::function<void(testing::TestApp&)> drive;
};

std::vector<SlotUse> slot_uses()
{
    // A delay of zero is due at once, so the wake that follows runs the timer without moving the
    // clock. The function returned copies kind and payload, because it is called after this lambda
    // has ended.
    auto timer = [](TimerKind kind, uint64_t payload = 0) {
        return [kind, payload](testing::TestApp& t) {
            schedule_timer(t.app, 0ns, kind, payload);
            handle_app_wake(t.app);
        };
    };
    // The numbers in the texts are enum values: 1 in dispatch_ui_send is the sidebar, while 0 and
    // 1 in page_message are the channel a PageIpc has by default and PageChannel::Browser. The id
    // 1 is that of the single tab each run adds.
    return {
        {"open_tab(sol://a.sol/, true, end)",
            [](auto& t) { send(t.app, WindowEvent(OpenUrls{{"sol://a.sol/"}})); }},
        {"tab_changed(1)", [](auto& t) { send(t.app, UserEvent(TitleChanged{1, "T"})); }},
        {"navigate_tab(1, x)", [](auto& t) { send(t.app, UserEvent(NavigateTab{1, "x"})); }},
        {"run_command(tab:new)", [](auto& t) { send(t.app, UserEvent(MenuCommand{"tab:new"})); }},
        {"dispatch_ui_send(1, {}, 4)", [](auto& t) { send(t.app, UserEvent(UiIpc{UiWebviewId::Sidebar, "{}", 4})); }},
        {"page_message(1, 0, {})", [](auto& t) { send(t.app, UserEvent(PageIpc{1, "{}"})); }},
        {"page_message(1, 1, {})", [](auto& t) { send(t.app, UserEvent(PageIpc{1, "{}", PageChannel::Browser})); }},
        {"apply_reading_style(1)",
            [](auto& t) { send(t.app, UserEvent(PageLoad{1, LoadStage::Committed, "https://a.example/"})); }},
        {"layout_webviews()", [](auto& t) { send(t.app, WindowEvent(WindowResized{})); }},
        {"apply_theme()", [](auto& t) { send(t.app, WindowEvent(ThemeChanged{})); }},
        {"resolve_site_job(1, sol://b.sol/)",
            [](auto& t) { send(t.app, UserEvent(PageLoad{1, LoadStage::Started, "sol://b.sol/"})); }},
        {"build_chrome_snapshot()", timer(TimerKind::ChromeSnapshot)},
        // The chrome's page, once loaded, is drawn from a snapshot sent at
        // once, with no timer run.
        {"build_chrome_snapshot()", [](auto& t) { send(t.app, UserEvent(UiLoaded{UiWebviewId::Chrome})); }},
        {"emit_sidebar_snapshot()", timer(TimerKind::SidebarSnapshot)},
        {"sidebar_tick(true)", [](auto& t) { send(t.app, UserEvent(UiLoaded{UiWebviewId::Sidebar})); }},
        {"refresh_wallet_overview(false)", timer(TimerKind::WalletRefresh)},
        {"start_chain_metrics()", timer(TimerKind::ChainMetrics)},
        {"poll_signature_statuses(4)", timer(TimerKind::SignatureWatch, 4)},
    };
}

TEST(AppEvents, EverySlotIsCalledAndAnEmptySlotDoesNothing)
{
    for (const SlotUse& use : slot_uses()) {
        SCOPED_TRACE(use.call);
        testing::TempDir dir;
        {
            testing::TestApp test(dir.path());
            test.add_tab("https://a.example/");
            auto calls = record_slots(test.app);
            use.drive(test);
            // An event can call other slots on the way, so the call is looked for in the list
            // instead of compared with all of it; a failure prints the whole list.
            EXPECT_NE(std::ranges::find(*calls, use.call), calls->end()) << fmt::format("{}", fmt::join(*calls, "; "));
        }
        {
            // The same event once more with no recorders in the slots. There is nothing to
            // compare: the run passes when it ends without an exception or a crash, as calling an
            // empty std::function would throw.
            testing::TestApp test(dir.path());
            test.add_tab("https://a.example/");
            use.drive(test);
        }
    }
}

TEST(AppEvents, DueTimersRunByKindThenActivity)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    // Scheduled out of order, so that neither the order of scheduling nor that of the deadlines
    // gives the expected result. The chrome's snapshot, due at 10 ms, has to run before the
    // store's save, due at 0, and watch 4 before watch 7, which was scheduled first.
    schedule_timer(app, 0ns, TimerKind::StoreSave);
    schedule_timer(app, 0ns, TimerKind::SignatureWatch, 7);
    schedule_timer(app, 20ms, TimerKind::WalletRefresh);
    schedule_timer(app, 0ns, TimerKind::SignatureWatch, 4);
    schedule_timer(app, 10ms, TimerKind::ChromeSnapshot);
    schedule_timer(app, 30ms, TimerKind::SessionSave);
    schedule_timer(app, 25ms, TimerKind::ChainMetrics);
    // A timer due at exactly the present moment counts as due, so the refresh at 20 ms is taken
    // while those at 25 and 30 ms stay.
    test.clock.advance(20ms);

    std::vector<std::pair<TimerKind, uint64_t>> order;
    for (const AppTimer& timer : take_due_timers(app))
        order.emplace_back(timer.kind, timer.payload);
    const std::vector<std::pair<TimerKind, uint64_t>> expected = {{TimerKind::ChromeSnapshot, 0},
        {TimerKind::StoreSave, 0}, {TimerKind::WalletRefresh, 0}, {TimerKind::SignatureWatch, 4},
        {TimerKind::SignatureWatch, 7}};
    EXPECT_EQ(order, expected);
    // The others stay, in their order.
    ASSERT_EQ(app.timers.size(), 2u);
    EXPECT_EQ(app.timers[0].kind, TimerKind::SessionSave);
    EXPECT_EQ(app.timers[1].kind, TimerKind::ChainMetrics);
    auto next = next_deadline(app);
    ASSERT_TRUE(next);
    // The next deadline is the earliest and not the first in the list: ChainMetrics stands second
    // but is due at 25 ms, 5 ms from now.
    EXPECT_EQ(*next, test.clock.now() + 5ms);
    app.timers.clear();
    // With no timer left there is no deadline to wake for, so the loop waits for an event alone.
    EXPECT_TRUE(std::holds_alternative<WaitForEvent>(handle_app_wake(app)));
}

TEST(AppEvents, RefreshTimersRearmByCluster)
{
    struct Case {
        const char* cluster;
        TimerKind kind;
        std::chrono::milliseconds again;
    };
    const Case cases[] = {
        {"devnet", TimerKind::WalletRefresh, 12000ms},
        {"localnet", TimerKind::WalletRefresh, 6000ms},
        {"devnet", TimerKind::ChainMetrics, 6000ms},
        {"localnet", TimerKind::ChainMetrics, 2500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.cluster, static_cast<int>(c.kind)));
        testing::TempDir dir;
        testing::TestApp test(dir.path(), c.cluster);
        // A page's sent transaction asks for a refresh sooner than the
        // pending one: the earlier deadline wins, and the refresh re-arms
        // at its own interval.
        schedule_timer(test.app, 12s, c.kind);
        // On devnet the wallet's refresh is due at 12 s and then at 1.2 s. It runs at 1.2 s and is
        // armed again for 13.2 s; the deadline at 12 s is gone.
        schedule_timer(test.app, 1200ms, c.kind);
        test.clock.advance(1200ms);
        auto wake = handle_app_wake(test.app);
        // A single timer shows that the second request moved the first one instead of adding
        // another.
        ASSERT_EQ(test.app.timers.size(), 1u);
        EXPECT_EQ(test.app.timers[0].deadline, test.clock.now() + c.again);
        EXPECT_EQ(std::get<WakeAt>(wake).deadline, test.clock.now() + c.again);
    }
}

TEST(AppEvents, SessionSaveWaitsForTheLastChange)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    // Two of these tabs have an address that a session does not keep, so the saved list is shorter
    // than the list of tabs.
    test.add_tab("https://a.example/");
    test.add_tab("data:text/html,x");
    test.add_tab("");
    app.active_tab = test.add_tab("sol://b.sol/").id;
    const auto session = dir.path() / "session.json";

    // Each change moves the deadline on, so a second of changes 100 ms apart writes nothing. The
    // last round has already let 100 ms pass; 399 more make 499, one short of the 500 ms delay,
    // and one more reaches it.
    for (int i = 0; i < 10; ++i) {
        schedule_session_save(app);
        test.clock.advance(100ms);
        handle_app_wake(app);
    }
    EXPECT_FALSE(std::filesystem::exists(session));
    test.clock.advance(399ms);
    handle_app_wake(app);
    EXPECT_FALSE(std::filesystem::exists(session));
    test.clock.advance(1ms);
    handle_app_wake(app);
    // The active tab is counted among the saved ones: it is the fourth tab, but with the data: tab
    // and the empty one left out it stands at index 1.
    EXPECT_EQ(testing::read_file(session), R"({"tabs":["https://a.example/","sol://b.sol/"],"active":1})");
    EXPECT_TRUE(app.timers.empty());

    // Automation runs never write the session.
    app.launch.automation = true;
    schedule_session_save(app);
    EXPECT_TRUE(app.timers.empty());
}

TEST(AppEvents, MotionIsReducedInAutomationUnlessAsked)
{
    struct Case {
        const char* name;
        bool automation;
        // None leaves the variable unset, which is not the same as setting it to empty text.
        std::optional<std::string> motion;
        bool reduced;
    };
    // In automation any readable value of the variable asks for motion, the empty one too. A value
    // that is not UTF-8 counts as unset. A user's window keeps its motion without asking.
    const Case cases[] = {
        {"automation", true, std::nullopt, true},
        {"automation with VORLEN_MOTION empty", true, "", false},
        {"automation with VORLEN_MOTION", true, "1", false},
        {"automation with VORLEN_MOTION not UTF-8", true, "\xff", true},
        {"a user's window", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        test.app.launch.automation = c.automation;
        Environment environment;
        if (c.motion)
            environment.variables.emplace("VORLEN_MOTION", *c.motion);
        EXPECT_EQ(motion_reduced(test.app, environment), c.reduced);
    }
}

TEST(AppEvents, ReloadMovesTheHistoryEntryToTheFront)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    test.add_tab("");
    test.add_tab("");
    send(app, UserEvent(PageLoad{1, LoadStage::Started, "https://a.example/"}));
    send(app, UserEvent(PageLoad{2, LoadStage::Started, "https://b.example/"}));
    // The address is in the history already, so this start counts a second visit on its entry and
    // moves that entry to the front, past b.example, instead of adding a third.
    send(app, UserEvent(PageLoad{1, LoadStage::Started, "https://a.example/"}));
    ASSERT_EQ(app.history.document.size(), 2u);
    EXPECT_EQ(app.history.document[0]["url"], "https://a.example/");
    EXPECT_EQ(app.history.document[0]["visits"], 2);
    EXPECT_EQ(app.history.document[1]["visits"], 1);
}

TEST(AppEvents, FailedStoreSaveIsRetriedLaterAndLater)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    // A file where the store's folder should be: every write fails.
    testing::write_file(dir.path() / "blocked", "");
    // A folder cannot be made below a regular file whoever runs the test, while a missing write
    // permission would not stop root.
    app.prefs.path = dir.path() / "blocked" / "prefs.json";
    store_set(app.prefs, "appearance", "dark");

    // The wait doubles with each failure and stops growing at a minute: 5, 10, 20 and 40 seconds,
    // then 60 where doubling would give 80.
    const std::chrono::milliseconds waits[] = {5000ms, 10000ms, 20000ms, 40000ms, 60000ms, 60000ms};
    schedule_timer(app, 400ms, TimerKind::StoreSave);
    test.clock.advance(400ms);
    for (auto wait : waits) {
        SCOPED_TRACE(wait.count());
        handle_app_wake(app);
        ASSERT_EQ(app.timers.size(), 1u);
        EXPECT_EQ(app.timers[0].kind, TimerKind::StoreSave);
        EXPECT_EQ(app.timers[0].deadline - test.clock.now(), wait);
        // Moving on by exactly the wait makes the next retry due at the top of the loop.
        test.clock.advance(wait);
    }
    // The store stays dirty through every failure, so the value set at the start is still there to
    // be written.
    EXPECT_TRUE(app.prefs.dirty);
    // The retry armed by the last round is due already, so one wake writes the store at its new
    // path. Success leaves no timer and sets the wait back to zero.
    app.prefs.path = dir.path() / "prefs.json";
    handle_app_wake(app);
    EXPECT_FALSE(app.prefs.dirty);
    EXPECT_TRUE(app.timers.empty());
    EXPECT_EQ(app.store_save_retry, 0ms);
}

TEST(AppEvents, AnimationSteps)
{
    struct Case {
        const char* name;
        double from, to;
        uint64_t duration_ms;
        std::chrono::milliseconds elapsed;
        double progress;
        bool remains;
    };
    // Opening slows down towards its end by a fourth power: halfway gives 1 - 0.5^4 = 0.9375.
    // Closing is slow at both ends: after a quarter it has covered 8 * 0.25^4 = 0.03125 of the
    // way, so progress is 0.96875, and after three quarters the same 0.03125 is left.
    const Case cases[] = {
        {"opening, halfway", 0, 1, 170, 85ms, 0.9375, true},
        {"closing, halfway", 1, 0, 170, 85ms, 0.5, true},
        {"closing, a quarter", 1, 0, 200, 50ms, 1 - 0.03125, true},
        {"closing, three quarters", 1, 0, 200, 150ms, 0.03125, true},
        {"opening, done", 0, 1, 170, 170ms, 1, false},
        {"past the end", 0.5, 1, 170, 400ms, 1, false},
        {"no duration", 0, 1, 0, 8ms, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        auto calls = record_slots(app);
        app.animations["find"] = {test.clock.now(), c.from, c.to, c.duration_ms};
        schedule_timer(app, 8ms, TimerKind::AnimationStep);
        test.clock.advance(c.elapsed);
        handle_app_wake(app);
        EXPECT_DOUBLE_EQ(app.progress["find"], c.progress);
        EXPECT_EQ(app.animations.contains("find"), c.remains);
        // A step arms the next one only while an animation remains. One at or past its end stands
        // exactly at its target and is removed, and a duration of 0 ends at its first step.
        EXPECT_EQ(app.timers.size(), c.remains ? 1u : 0u);
        // Each step lays the web views out once, the last one too, or they would stop short of
        // their final place.
        EXPECT_EQ(*calls, std::vector<std::string>({"layout_webviews()"}));
    }
}

TEST(AppEvents, OverlayReleaseWaitsForTheApprovalQueue)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    app.active_tab = test.add_tab("https://a.example/").id;
    app.tabs[0].webview = std::make_unique<testing::FakeWebview>("tab-1", test.shell->log());
    app.overlay = true;
    // One waiting approval is enough to hold the overlay, even with an empty payload.
    app.approvals.emplace_back().payload = core::Json::object();
    schedule_timer(app, 0ns, TimerKind::OverlayRelease);
    handle_app_wake(app);
    EXPECT_TRUE(app.overlay);
    // While the overlay stays up the page behind it must not be given the keyboard either.
    EXPECT_TRUE(test.shell->log()->empty());

    app.approvals.clear();
    schedule_timer(app, 0ns, TimerKind::OverlayRelease);
    handle_app_wake(app);
    EXPECT_FALSE(app.overlay);
    // When the overlay goes, the active tab's page gets the keyboard back. The log has not been
    // cleared since the start, so this is the only focus call of both rounds.
    EXPECT_EQ(*test.shell->log(), std::vector<std::string>({"tab-1.focus_webview()"}));
}

TEST(AppEvents, WindowEvents)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    auto calls = record_slots(app);

    // Resizing without a change of fullscreen state tells the chrome nothing.
    send(app, WindowEvent(WindowResized{}));
    EXPECT_TRUE(test.shell->log()->empty());
    // The App now believes the window is fullscreen while the fake window is not. The next resize
    // finds the difference, tells the chrome and corrects the flag.
    app.fullscreen = true;
    send(app, WindowEvent(WindowResized{}));
    EXPECT_EQ(*test.shell->log(), std::vector<std::string>({"emit_to_ui(chrome, chrome:fullscreen, false)"}));
    EXPECT_FALSE(app.fullscreen);

    calls->clear();
    send(app, WindowEvent(OpenUrls{{"sol://a.sol/", "https://b.example/", "SOL://c.sol/", "sol:d", "file:///e"}}));
    // Of the addresses handed over only those that begin with "sol:" in lower case are opened,
    // each in a tab at the end. The "//" is not needed, as "sol:d" shows; the address in capitals,
    // the web page and the file are passed over.
    EXPECT_EQ(*calls, std::vector<std::string>({"open_tab(sol://a.sol/, true, end)", "open_tab(sol:d, true, end)"}));
}

// A page's new window becomes a tab right after it only for a site or a
// web page; any other address opens nothing.
TEST(AppEvents, NewWindowsOpenOnlySitesAndWebPages)
{
    const std::pair<const char*, bool> cases[] = {
        {"sol://b.sol/", true},
        {"https://b.example/x", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://B.EXAMPLE/", true},
        {"vorlen://newtab/", false},
        {"Vorlen://NewTab/", false},
        {"vorlen-ui://app/chrome/index.html", false},
        {"file:///etc/hostname", false},
        {"data:text/html,x", false},
        {"about:blank", false},
        {"blob:https://a.example/5d1c", false},
        {"javascript:1", false},
        {"", false},
        {"solana:x", false},
    };
    for (const auto& [url, opens] : cases) {
        SCOPED_TRACE(url);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        test.add_tab("https://a.example/");
        test.add_tab("https://c.example/");
        auto calls = record_slots(test.app);
        send(test.app, UserEvent(NewWindow{1, url}));
        // Tab 1 stands at index 0, so its new window goes to index 1, before the second tab; with
        // only one tab this could not be told from the end.
        const std::string opened = fmt::format("open_tab({}, true, 1)", url);
        // The count covers any call of open_tab, so one with other arguments, which the search for
        // the exact text would miss, fails the test as well.
        EXPECT_EQ(std::ranges::count_if(*calls, [](const std::string& c) { return c.starts_with("open_tab"); }),
            opens ? 1 : 0);
        EXPECT_EQ(std::ranges::find(*calls, opened) != calls->end(), opens);
    }
}

TEST(AppEvents, TitleChanges)
{
    struct Case {
        const char* name;
        std::string url;
        std::string title;
        bool active;
        std::optional<std::string> history_title;
        std::vector<std::string> shell;
    };
    // Four megabytes of title stay whole in the tab, but the history's entry takes the first 1,024
    // bytes only, so a page cannot make the history file grow by its title.
    const std::string title_4mb(4u << 20, 'T');
    // The window's title follows the active tab only, and an empty title still leaves the
    // separator and the browser's name. The history takes neither an empty title nor one of an
    // internal page; with no title taken its store must not become dirty.
    const Case cases[] = {
        {"web page, active", "https://a.example/", "A", true, "A", {"set_window_title(A \u00b7 vorlen)"}},
        {"a 4 MB title, stored cut", "https://a.example/", title_4mb, false, title_4mb.substr(0, 1024), {}},
        {"web page, in the background", "https://a.example/", "A", false, "A", {}},
        {"empty title", "https://a.example/", "", true, std::nullopt, {"set_window_title( \u00b7 vorlen)"}},
        {"internal page", "vorlen://newtab/", "New tab", true, std::nullopt,
            {"set_window_title(New tab \u00b7 vorlen)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        // The entry exists beforehand, without a title, so that what the change writes into it can
        // be told from what was there.
        app.history.document = core::Json::array({{{"url", c.url}}});
        Tab& tab = test.add_tab(c.url);
        if (c.active)
            app.active_tab = tab.id;
        auto calls = record_slots(app);
        send(app, UserEvent(TitleChanged{tab.id, c.title}));
        // No tab has the id 99. The event has to be dropped, which the single tab_changed call
        // expected below confirms.
        send(app, UserEvent(TitleChanged{99, "gone"}));
        EXPECT_EQ(app.tabs[0].title, c.title);
        auto title = app.history.document[0].find("title");
        // An absent title becomes none here, so that it is not mistaken for an empty one.
        EXPECT_EQ(title != app.history.document[0].end() ? std::optional(title->get<std::string>()) : std::nullopt,
            c.history_title);
        EXPECT_EQ(app.history.dirty, c.history_title.has_value());
        EXPECT_EQ(*test.shell->log(), c.shell);
        EXPECT_EQ(*calls, std::vector<std::string>({"tab_changed(1)"}));
    }
}

TEST(AppEvents, LoadStartSetsTrustByScheme)
{
    struct Case {
        std::string url;
        core::Json info;
        bool visit;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"vorlen://newtab/", {{"kind", "internal"}}, false, {"tab_changed(1)"}},
        {"sol://a.sol/x", {{"kind", "loading"}}, true, {"resolve_site_job(1, sol://a.sol/x)", "tab_changed(1)"}},
        {"https://Bank.example/x", {{"kind", "web"}, {"secure", true}, {"origin", "https://bank.example"}}, true,
            {"tab_changed(1)"}},
        {"http://a.example/", {{"kind", "web"}, {"secure", false}, {"origin", "http://a.example"}}, true,
            {"tab_changed(1)"}},
        {"https://bank.example@evil.example/",
            {{"kind", "web"}, {"secure", true}, {"origin", "https://evil.example"}}, true, {"tab_changed(1)"}},
        {"about:blank", {{"kind", "web"}, {"secure", false}, {"origin", "about:blank"}}, true, {"tab_changed(1)"}},
        {"data:text/html,x", {{"kind", "web"}, {"secure", false}, {"origin", "data:text/html,x"}}, true,
            {"tab_changed(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        Tab& tab = test.add_tab("https://old.example/");
        tab.webview = std::make_unique<testing::FakeWebview>("tab-1", test.shell->log());
        // What the page before left in the tab. The start has to put the zoom on the web view
        // again and clear the title, the find result and internal_requested.
        tab.zoom = 1.5;
        tab.title = "Old";
        tab.loading = false;
        tab.find_result = FindResult{3, 1};
        tab.guard->internal_requested = true;
        auto calls = record_slots(app);

        send(app, UserEvent(PageLoad{1, LoadStage::Started, c.url}));
        const Tab& after = app.tabs[0];
        EXPECT_EQ(after.info, c.info);
        EXPECT_EQ(after.url, c.url);
        EXPECT_EQ(after.load_url, c.url);
        EXPECT_EQ(after.guard->url, c.url);
        // The mark serves a single load: the start takes it away, even when the page that starts
        // is the internal one.
        EXPECT_FALSE(after.guard->internal_requested);
        EXPECT_TRUE(after.title.empty());
        EXPECT_TRUE(after.loading);
        EXPECT_FALSE(after.find_result);
        EXPECT_EQ(*test.shell->log(), std::vector<std::string>({"tab-1.set_zoom(1.5)"}));
        // The reading style waits for the commit.
        EXPECT_EQ(*calls, c.calls);
        // The list starts empty, so one entry is the visit of this start.
        EXPECT_EQ(app.history.document.size(), c.visit ? 1u : 0u);
    }
}

TEST(AppEvents, LoadStagesAfterTheStart)
{
    struct Step {
        LoadStage stage;
        std::string url;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string url;
        core::Json info;
        std::vector<std::string> calls;
    };
    const core::Json site_a = {{"kind", "web"}, {"secure", true}, {"origin", "https://a.example"}};
    const core::Json site_b = {{"kind", "web"}, {"secure", true}, {"origin", "https://b.example"}};
    const Case cases[] = {
        {"plain load", {{LoadStage::Committed, "https://a.example/"}, {LoadStage::Finished, "https://a.example/"}},
            "https://a.example/", site_a, {"apply_reading_style(1)", "tab_changed(1)", "tab_changed(1)"}},
        {"redirected to another origin", {{LoadStage::Redirected, "https://b.example/in"}},
            "https://b.example/in", site_b, {"tab_changed(1)"}},
        {"committed elsewhere", {{LoadStage::Committed, "https://b.example/in"}}, "https://b.example/in", site_b,
            {"apply_reading_style(1)", "tab_changed(1)"}},
        {"finished elsewhere", {{LoadStage::Finished, "https://b.example/in"}}, "https://b.example/in", site_b,
            {"tab_changed(1)"}},
        {"redirected to a site", {{LoadStage::Redirected, "sol://c.sol/"}}, "sol://c.sol/", {{"kind", "loading"}},
            {"resolve_site_job(1, sol://c.sol/)", "tab_changed(1)"}},
        {"finished without a URL", {{LoadStage::Finished, ""}}, "https://a.example/", site_a, {"tab_changed(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        test.add_tab("");
        test.app.wall_clock_ms = [] { return uint64_t{1'000'000}; };
        send(app, UserEvent(PageLoad{1, LoadStage::Started, "https://a.example/"}));
        // An icon of a.example, which must go once the load turns out to lead elsewhere and stay
        // when it does not.
        app.tabs[0].favicon = "data:image/png;base64,AA==";
        const core::Json history = app.history.document;
        // Recording begins only now, so the start's own calls are not in the lists compared below.
        auto calls = record_slots(app);
        // The clock is a thousand seconds further on for the later stages, so a stage that began a
        // new log would show in log_start.
        app.wall_clock_ms = [] { return uint64_t{2'000'000}; };
        for (const Step& step : c.steps)
            send(app, UserEvent(PageLoad{1, step.stage, step.url}));

        const Tab& tab = app.tabs[0];
        EXPECT_EQ(tab.url, c.url);
        EXPECT_EQ(tab.load_url, c.url);
        EXPECT_EQ(tab.guard->url, c.url);
        EXPECT_EQ(tab.info, c.info);
        EXPECT_EQ(*calls, c.calls);
        // Still the same load: no visit, and the log keeps its start.
        EXPECT_EQ(app.history.document, history);
        EXPECT_EQ(tab.log_start, 1'000'000u);
        EXPECT_EQ(tab.favicon.has_value(), c.url.starts_with("https://a.example/"));
    }
}

// The tab counts as loading from the moment the browser sends it away until
// that load ends, however late the web view reports the start, and whatever
// it still reports of the loads before.
TEST(AppEvents, TheTabLoadsUntilTheLoadItWasSentOnEnds)
{
    struct Report {
        LoadStage stage;
        std::string url;
        // Loads sent when the web view made the report, counted back from
        // the latest: 0 the latest, 1 the one before.
        uint64_t back = 0;
        bool loading_after;
    };
    struct Case {
        const char* name;
        std::string to;
        std::vector<Report> reports;
        core::Json info;
    };
    const std::string b = "https://b.example/";
    const core::Json web_a = {{"kind", "web"}, {"secure", true}, {"origin", "https://a.example"}};
    const core::Json web_b = {{"kind", "web"}, {"secure", true}, {"origin", "https://b.example"}};
    // A finish with back 1 belongs to the load sent before, so the tab goes on loading. Replaced
    // comes with the latest number but tells that the older load was cut short, so it ends nothing
    // either. No reports at all means that nothing was loaded: moving to a fragment of the page
    // shown gives no load to wait for.
    const Case cases[] = {
        {"a start reported late", b,
            {{LoadStage::Started, b, 0, true}, {LoadStage::Committed, b, 0, true}, {LoadStage::Finished, b, 0, false}},
            web_b},
        {"the end of the load before, reported after the browser sent the tab on", b,
            {{LoadStage::Finished, "https://a.example/", 1, true}, {LoadStage::Started, b, 0, true},
                {LoadStage::Finished, b, 0, false}},
            web_b},
        {"the load before, stopped by this one", b,
            {{LoadStage::Replaced, b, 0, true}, {LoadStage::Started, b, 0, true}, {LoadStage::Finished, b, 0, false}},
            web_b},
        {"a fragment of the page shown only scrolls it", "https://a.example/#part", {}, web_a},
        {"a reload that never starts", "", {{LoadStage::NotStarted, "https://a.example/", 0, false}}, web_a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        Tab& tab = test.add_tab("");
        tab.webview = std::make_unique<testing::FakeWebview>("tab-1", test.shell->log());
        send(app, UserEvent(PageLoad{1, LoadStage::Started, "https://a.example/"}));
        tab.token->committed("https://a.example/");
        send(app, UserEvent(PageLoad{1, LoadStage::Finished, "https://a.example/"}));
        // Unless the first load has ended, loading below could be left over from it and prove
        // nothing.
        ASSERT_FALSE(tab.loading);

        // An empty address stands for a reload.
        if (c.to.empty())
            reload_tab(app, tab);
        else
            navigate_tab(app, 1, c.to);
        EXPECT_EQ(tab.loading, !c.reports.empty());
        // The guard numbers the loads the browser sends. A report carries the number current when
        // it was made, so with back 1 it carries the number of the load before.
        const uint64_t sent = tab.guard->sent;
        for (const Report& report : c.reports) {
            SCOPED_TRACE(static_cast<int>(report.stage));
            // The 0 means that the web view gave no start time.
            send(app, UserEvent(PageLoad{1, report.stage, report.url, 0, sent - report.back}));
            EXPECT_EQ(tab.loading, report.loading_after);
        }
        // The reload that never started and the move to a fragment both end with the info of the
        // page still shown, not with "loading".
        EXPECT_EQ(tab.info, c.info);
    }
}

// A tab whose page's process ends loads no more, tells of a failed load and
// has its web view show the browser's page, once. What was still to come of
// the page's load is not told; the next load start is a page like any other;
// and an end reported before the browser sent the tab on leaves the load it
// was sent to going.
TEST(AppEvents, APageWhoseProcessEndsStopsItsTab)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    const std::string a = "https://a.example/";
    Tab& tab = test.add_tab("");
    tab.webview = std::make_unique<testing::FakeWebview>("tab-1", test.shell->log());
    send(app, UserEvent(PageLoad{1, LoadStage::Started, a}));
    // The token is given its value and its committed page by hand, so that page_of finds a page
    // now and can be seen to find none once the process has ended.
    tab.token->value = "t1";
    tab.token->committed(a);
    const std::string token = tab.token->get();
    ASSERT_TRUE(tab.token->page_of(token));
    ASSERT_TRUE(tab.loading);
    // Counts over the whole log, which this test never clears, so each later check is on the total
    // since the start.
    const auto shown = [&] { return std::ranges::count(*test.shell->log(), "tab-1.show_stopped_page(" + a + ")"); };
    const core::Json stopped = {{"kind", "error"},
        {"message", "This page stopped: the process that showed it ended. Reload to open it again."},
        {"error", "LoadFailed"}};

    send(app, UserEvent(PageLoad{1, LoadStage::Gone, a, 0, tab.guard->sent}));
    EXPECT_FALSE(tab.loading);
    EXPECT_EQ(tab.info, stopped);
    // The address stays that of the page that ended, so the reload further down has somewhere to
    // go.
    EXPECT_EQ(tab.url, a);
    EXPECT_FALSE(tab.token->page_of(token));
    EXPECT_EQ(shown(), 1);

    // Stages of the same load that arrive late. They name another address, so one that was taken
    // after all would show in the URL. Kept and a second Gone are among them: neither may bring
    // the page's token back or show the browser's page again.
    for (LoadStage stage : {LoadStage::Committed, LoadStage::Finished, LoadStage::Kept, LoadStage::Gone}) {
        SCOPED_TRACE(static_cast<int>(stage));
        send(app, UserEvent(PageLoad{1, stage, "https://b.example/", 0, tab.guard->sent}));
        EXPECT_EQ(tab.url, a);
        EXPECT_EQ(tab.info, stopped);
        EXPECT_FALSE(tab.loading);
        EXPECT_FALSE(tab.token->page_of(token));
    }
    EXPECT_EQ(shown(), 1);

    // A reload sends the tab on, which ends the silence: the start that follows is taken like any
    // other, and the error gives way to the page's own info.
    reload_tab(app, tab);
    send(app, UserEvent(PageLoad{1, LoadStage::Started, a, 0, tab.guard->sent}));
    EXPECT_TRUE(tab.loading);
    EXPECT_EQ(tab.info["kind"], "web");
    send(app, UserEvent(PageLoad{1, LoadStage::Finished, a, 0, tab.guard->sent}));
    EXPECT_FALSE(tab.loading);

    navigate_tab(app, 1, "https://c.example/");
    // The number before the latest makes this the end of the page being left. The tab is on its
    // way to c.example, so it goes on loading and no stopped page is shown in its place.
    send(app, UserEvent(PageLoad{1, LoadStage::Gone, a, 0, tab.guard->sent - 1}));
    EXPECT_TRUE(tab.loading);
    EXPECT_EQ(tab.url, "https://c.example/");
    EXPECT_EQ(tab.info["kind"], "loading");
    EXPECT_EQ(shown(), 1);
}

// WebKit can report the start of a load the browser asked for without an
// address (a web process still starting), or at the page being left (the
// load replaced one that had not started yet). The visit is still the
// site's: after a go and a close request, history.json names the site once,
// and a link followed later is the link's visit.
TEST(AppEvents, AStartWithoutAnAddressIsTheVisitOfWhereTheTabWasSent)
{
    const std::string left = "https://left.example/";
    // The two starts WebKit can report: without an address, and at the page being left.
    for (const std::string& reported : {std::string(), left}) {
        SCOPED_TRACE(reported);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        test.add_tab(left);
        const std::string site = "sol://site.sol.localnet/";
        navigate_tab(app, 1, site);
        // The last 1 is the number of the load that navigate_tab has just sent, which ties the
        // report to the site whatever address it names.
        send(app, UserEvent(PageLoad{1, LoadStage::Started, reported, 0, 1}));
        // Neither an empty address nor that of the page left may replace the one the tab was sent
        // to.
        EXPECT_EQ(app.tabs[0].url, site);
        send(app, UserEvent(PageLoad{1, LoadStage::Committed, site, 0, 1}));
        send(app, UserEvent(TitleChanged{1, "Site"}));
        send(app, UserEvent(PageLoad{1, LoadStage::Finished, site, 0, 1}));
        const std::string link = "https://link.example/";
        // The browser sent nothing new, so the link's start carries the same number as the site's
        // load. That load has finished, so this time the address reported is the one that counts.
        send(app, UserEvent(PageLoad{1, LoadStage::Started, link, 0, 1}));
        EXPECT_EQ(app.tabs[0].url, link);
        // The clock has not moved, so no timer has saved the history; the close request itself has
        // to write it.
        send(app, WindowEvent(CloseRequested{}));

        const auto saved = core::parse_json(testing::read_file(dir.path() / "history.json"));
        ASSERT_TRUE(saved && saved->is_array()) << testing::read_file(dir.path() / "history.json");
        // Two entries, newest first: the link at 0 and the site at 1. The page left gets none,
        // though one of the starts named it.
        ASSERT_EQ(saved->size(), 2u) << core::dump_json(*saved);
        EXPECT_EQ((*saved)[1]["url"], site);
        EXPECT_EQ((*saved)[1]["visits"], 1);
        EXPECT_EQ((*saved)[1]["title"], "Site");
        EXPECT_EQ((*saved)[0]["url"], link);
    }
}

TEST(AppEvents, FinishedLoadFocusesTheActivePageOnce)
{
    struct Case {
        const char* name;
        bool focus_on_load, active, overlay;
        std::string url;
        bool focused;
    };
    // Focus needs four things at once: it was asked for, the tab is active, no overlay is up and
    // the page is not the browser's own. Each row after the first takes away one of them.
    const Case cases[] = {
        {"asked for", true, true, false, "https://a.example/", true},
        {"not asked for", false, true, false, "https://a.example/", false},
        {"in the background", true, false, false, "https://a.example/", false},
        {"under the overlay", true, true, true, "https://a.example/", false},
        {"internal page", true, true, false, "vorlen://newtab/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        Tab& tab = test.add_tab(c.url);
        tab.webview = std::make_unique<testing::FakeWebview>("tab-1", test.shell->log());
        tab.focus_on_load = c.focus_on_load;
        if (c.active)
            app.active_tab = tab.id;
        app.overlay = c.overlay;
        send(app, UserEvent(PageLoad{1, LoadStage::Finished, c.url}));
        EXPECT_EQ(test.shell->log()->size(), c.focused ? 1u : 0u);
        // The wish is dropped even where it could not be met, so a later load does not take the
        // keyboard unexpectedly.
        EXPECT_FALSE(app.tabs[0].focus_on_load);
        EXPECT_FALSE(app.tabs[0].loading);
    }
}

TEST(AppEvents, RequestLogFindsItsTab)
{
    struct Case {
        std::string name;
        uint64_t started_at;
        bool kept;
    };
    // What follows "tab-" is read as a 32-bit number with at most one plus sign. Leading zeros
    // pass; a minus sign, a second plus or a space at the end does not. 4294967297 is 2^32 + 1,
    // which would wrap round to tab 1, so it has to be refused. "tab-2" is well formed, but there
    // is no such tab.
    const Case cases[] = {
        {"tab-1", 500, true},
        {"tab-+1", 500, true},
        {"tab-0001", 500, true},
        {"tab-x", 500, false},
        {"tab-", 500, false},
        {"tab-+", 500, false},
        {"tab-++1", 500, false},
        {"tab--1", 500, false},
        {"tab-1 ", 500, false},
        {"tab-4294967297", 500, false},
        {"Tab-1", 500, false},
        {"chrome", 500, false},
        {"tab-2", 500, false},
        // Began before the page's log did: the previous page's request.
        {"tab-1", 499, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.started_at));
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        // The log starts at 500, so a request begun at 500 is the first that belongs to this page
        // and one begun at 499 is too early.
        test.add_tab("sol://a.sol/").log_start = 500;
        auto calls = record_slots(app);
        auto record = std::make_unique<RequestLogRecord>(
            RequestLogRecord{c.name, {{"path", "/"}, {"status", 200}}, c.started_at});
        send(app, UserEvent(RequestLog{std::move(record)}));
        EXPECT_EQ(app.tabs[0].request_log.size(), c.kept ? 1u : 0u);
        // A record that is dropped must not report a change of the tab either.
        EXPECT_EQ(calls->size(), c.kept ? 1u : 0u);
    }
}

TEST(AppEvents, TaskDoneRunsItsContinuationOnce)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    App& app = test.app;
    int runs = 0;
    app.continuations.emplace(4, [&](App&, BoxedResult result) {
        runs += 1;
        // A cast to a reference throws std::bad_cast when the result holds another type, so the
        // type is checked along with the value.
        EXPECT_EQ(dynamic_cast<TaskValue<int>&>(*result).value, 42);
    });
    send(app, UserEvent(TaskDone{4, std::make_unique<TaskValue<int>>(42)}));
    // A second result for the same task, or one nobody waits for, is dropped.
    send(app, UserEvent(TaskDone{4, std::make_unique<TaskValue<int>>(43)}));
    // A null result does no harm here: nobody waits for task 5, so it is never opened.
    send(app, UserEvent(TaskDone{5, nullptr}));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(app.continuations.empty());
}

TEST(RequestLog, PathsAsTheLogWritesThem)
{
    const std::pair<std::string, std::string> cases[] = {
        {"sol://a.sol/x/y.css", "/x/y.css"},
        {"sol://a.sol/x?q=1#frag", "/x?q=1"},
        {"sol://a.sol", "/"},
        {"sol://a.sol?q", "/?q"},
        // Percent-encoding as the URI parser normalises it.
        {"sol://a.sol/%41b", "/Ab"},
        {"sol://a.sol/p \u00e9", "/p%20%C3%A9"},
        {"sol://a.sol/" + std::string(300, 'p'), "/" + std::string(159, 'p')},
        {"not a url", "/"},
        {"", "/"},
    };
    for (const auto& [uri, path] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(request_log_path(uri), path);
    }
}

TEST(RequestLog, PushCountsEveryEntryAndKeepsTheNewest200)
{
    Tab tab;
    // Entries 0 to 249 go in at the front, so the 200 that stay run from 249 down to 50, while the
    // total still counts all 250.
    for (int i = 0; i < 250; ++i)
        push_request_log(tab, {{"n", i}});
    EXPECT_EQ(tab.request_log.size(), 200u);
    EXPECT_EQ(tab.log_totals.requests, 250u);
    EXPECT_EQ(tab.request_log.front()["n"], 249);
    EXPECT_EQ(tab.request_log.back()["n"], 50);

    Tab sums;
    push_request_log(sums, {{"status", 404}, {"bytes", 10}, {"stored", 7}, {"blobs", 2}, {"hits", 1}, {"misses", 1},
                               {"rpcBytes", 300}, {"ms", 5}, {"kind", "file"}});
    // A value that is no whole number from zero up adds nothing: -4 leaves bytes at 10, null
    // leaves stored at 7 and 1.5 leaves ms at 5. A status of 399 is just below those that count as
    // failed.
    push_request_log(sums, {{"status", 399}, {"bytes", -4}, {"stored", nullptr}, {"ms", 1.5}, {"kind", "program"},
                               {"computeUnits", 1200}});
    push_request_log(sums, {{"kind", "program"}});
    // An entry that is not an object is logged and counted as a request, the fourth, and adds to
    // no other total.
    push_request_log(sums, "not an object");
    const RequestTotals& t = sums.log_totals;
    EXPECT_EQ(t.requests, 4u);
    EXPECT_EQ(t.failed, 1u);
    EXPECT_EQ(t.bytes, 10u);
    EXPECT_EQ(t.stored, 7u);
    EXPECT_EQ(t.blobs, 2u);
    EXPECT_EQ(t.hits, 1u);
    EXPECT_EQ(t.misses, 1u);
    EXPECT_EQ(t.rpc_bytes, 300u);
    EXPECT_EQ(t.ms, 5u);
    EXPECT_EQ(t.dynamic, 2u);
    EXPECT_EQ(t.compute_units, 1200u);
    EXPECT_EQ(sums.request_log.size(), 4u);
}

TEST(RequestLog, LoadStartKeepsThePagesOwnDocumentRequest)
{
    constexpr uint64_t now = 10'000'000;
    const std::string long_url = "sol://a.sol/" + std::string(300, 'p');
    // An entry has two times: startedAt, when the request began, and at, which is later.
    auto entry = [](std::string path, std::string type, uint64_t started, uint64_t at) {
        return core::Json{{"at", at}, {"startedAt", started}, {"path", path}, {"type", type}};
    };
    struct Case {
        const char* name;
        std::string url;
        std::vector<core::Json> log; // oldest first
        uint64_t start;
        std::vector<uint64_t> kept; // startedAt, newest first
    };
    // The newest page's document can be logged before its load start is handled. An entry counts
    // as that document when its type is "mainFrame", its path is the one request_log_path gives
    // for the URL and its "at" is less than a minute old: 59,999 ms passes and 60,000 does not,
    // though both requests began 60,100 ms ago. The log's start then moves back to the document's
    // startedAt, and entries begun before it go.
    const Case cases[] = {
        {"document logged before the load start", "sol://a.sol/b",
            {entry("/a", "mainFrame", now - 5000, now - 4900), entry("/a.css", "stylesheet", now - 4800, now - 4700),
                entry("/b", "mainFrame", now - 300, now - 100)},
            now - 300, {now - 300}},
        {"no document entry", "sol://a.sol/b", {entry("/a", "mainFrame", now - 5000, now - 4900)}, now, {}},
        {"document of a minute ago is another load", "sol://a.sol/b",
            {entry("/b", "mainFrame", now - 60'100, now - 60'000)}, now, {}},
        {"document just within the minute", "sol://a.sol/b", {entry("/b", "mainFrame", now - 60'100, now - 59'999)},
            now - 60'100, {now - 60'100}},
        {"a script with the document's path", "sol://a.sol/b", {entry("/b", "script", now - 300, now - 100)}, now, {}},
        {"slash-less URL", "sol://a.sol", {entry("/", "mainFrame", now - 300, now - 100)}, now - 300, {now - 300}},
        {"long URL", long_url, {entry(request_log_path(long_url), "mainFrame", now - 300, now - 100)}, now - 300,
            {now - 300}},
        {"query kept, fragment not", "sol://a.sol/b?x=1#top", {entry("/b?x=1", "mainFrame", now - 300, now - 100)},
            now - 300, {now - 300}},
        {"an entry of the new page that started later stays", "sol://a.sol/b",
            {entry("/b", "mainFrame", now - 300, now - 100), entry("/late.js", "script", now - 50, now - 20)},
            now - 300, {now - 50, now - 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        app.wall_clock_ms = [] { return now; };
        Tab& tab = test.add_tab("sol://a.sol/a");
        // Each push puts its entry in front, so a list given oldest first ends up newest first,
        // the order in which kept is written.
        for (const core::Json& e : c.log)
            push_request_log(tab, e);
        send(app, UserEvent(PageLoad{tab.id, LoadStage::Started, c.url}));
        const Tab& after = app.tabs[0];
        EXPECT_EQ(after.log_start, c.start);
        std::vector<uint64_t> kept;
        for (const core::Json& e : after.request_log)
            kept.push_back(e["startedAt"].get<uint64_t>());
        EXPECT_EQ(kept, c.kept);
        // The totals are those of the entries that stayed; what the previous page's requests had
        // added is gone from them.
        EXPECT_EQ(after.log_totals.requests, c.kept.size());
    }
}

// The new page's log starts when the navigation began: its own requests
// stay, however late the App hears of them, and the previous page's go.
TEST(RequestLog, TheLogStartsWhenTheNavigationBegan)
{
    constexpr uint64_t navigation = 10'000'000;
    // The App handles the load's start half a second after the navigation.
    constexpr uint64_t handled = navigation + 500;
    struct Request {
        int64_t started; // relative to the navigation
        bool after_start; // reported after the load's start was handled
    };
    struct Case {
        const char* name;
        bool navigate; // through navigate_tab, at the navigation's time
        int64_t load_at; // the web view's start time of the load, 0 for none
        std::vector<Request> requests;
        int64_t start; // the log's start, relative to the navigation
        std::vector<int64_t> kept; // newest first
    };
    // A log starts at the navigation when the browser sent the tab, at the web view's start time
    // for a link, and at the earlier when both are known: 0 and 3 give 0. A request begun exactly
    // then stays and one begun a millisecond before goes, whether it was reported before the
    // load's start was handled or after.
    const Case cases[] = {
        {"started before the navigation", true, 0, {{-1, false}, {-1, true}}, 0, {}},
        {"started at the navigation", true, 0, {{0, false}, {0, true}}, 0, {0, 0}},
        {"started after, reported before the load's start", true, 0, {{1, false}}, 0, {1}},
        {"a document held back until after the load's start", true, 0, {{1, true}, {600, true}}, 0, {600, 1}},
        {"a link's load starts when the web view began it", false, 3, {{2, true}, {3, true}, {4, true}}, 3, {4, 3}},
        {"the earlier of the two", true, 3, {{1, true}}, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        App& app = test.app;
        // The clock and the old page's log begin a second before the navigation. A request begun
        // at -1 therefore falls within the old log and has to leave with it.
        uint64_t now = navigation - 1000;
        app.wall_clock_ms = [&now] { return now; };
        Tab& tab = test.add_tab("sol://a.sol/a");
        tab.log_start = now;
        const uint32_t id = tab.id;
        auto report = [&](const Request& r) {
            // The offset is signed and the navigation's time is not; adding -1 wraps round to one
            // less, which is the time meant.
            const uint64_t started = navigation + r.started;
            send(app, UserEvent(RequestLog{std::make_unique<RequestLogRecord>(RequestLogRecord{
                          "tab-1", {{"startedAt", started}, {"at", started + 50}}, started})}));
        };
        now = navigation;
        if (c.navigate)
            navigate_tab(app, id, "sol://a.sol/b");
        for (const Request& r : c.requests)
            if (!r.after_start)
                report(r);
        now = handled;
        // A 0 must stay 0, the mark for no start time, and not turn into the navigation's own
        // time.
        const uint64_t load_at = c.load_at ? navigation + c.load_at : 0;
        send(app, UserEvent(PageLoad{id, LoadStage::Started, "sol://a.sol/b", load_at}));
        for (const Request& r : c.requests)
            if (r.after_start)
                report(r);
        const Tab& after = *app.find_tab(id);
        EXPECT_EQ(after.log_start, navigation + c.start);
        std::vector<int64_t> kept;
        // Both times become signed before the subtraction, so a request begun before the
        // navigation would show as a small negative number and not as a huge one.
        for (const core::Json& e : after.request_log)
            kept.push_back(int64_t(e["startedAt"].get<uint64_t>()) - int64_t(navigation));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(after.log_totals.requests, c.kept.size());
        // The start uses the navigation's time up, so a link followed later does not begin its log
        // at an old navigation.
        EXPECT_FALSE(after.navigation_ms);
    }
}

} // namespace
} // namespace vorlen::browser
