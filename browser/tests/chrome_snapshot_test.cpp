/*
 * Checks the state handed to the browser's chrome page by comparing what build_chrome_snapshot
 * returns with JSON written out in tables. A table case gets its own temporary directory and
 * TestApp, arranges tabs, preferences, wallet or approvals on it, and then builds once. Two more
 * tests look at timing: one builds while another thread holds the wallet's guard, the other moves
 * a fake clock, calls handle_app_wake and counts the snapshots in the shell's log.
 */
#include "browser/src/ipc/chrome_snapshot.h"

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/view_controls.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"
#include "support/test_wallet.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Unwraps the parse at once, so it is meant for literals in this file that are valid JSON.
core::Json json(std::string_view text) { return core::parse_json(text).value(); }

// The snapshot as text, with the two members every snapshot repeats (the
// style catalogue and the user sheet's path) checked and then shortened.
std::string snapshot_text(testing::TestApp& test)
{
    core::Json snapshot = build_chrome_snapshot(test.app);
    // A reference into the snapshot, so the two assignments below change the text that is
    // returned.
    core::Json& style = snapshot["style"];
    EXPECT_EQ(style["styles"], reading_style_catalogue());
    // The profile lies in a temporary directory that differs from run to run, so the path is
    // checked here, where the App is at hand, and cannot be part of a golden text.
    EXPECT_EQ(style["userPath"], (test.app.launch.profile / "user.css").string());
    style["styles"] = "catalogue";
    style["userPath"] = "user.css";
    return core::dump_json(snapshot);
}

// One state of the App and the snapshot it must give. The arrange step runs on a fresh TestApp
// before the build; expected is parsed and dumped again, so its line breaks and spacing do not
// count.
struct Golden {
    const char* name;
    std::function<void(testing::TestApp&)> arrange;
    const char* expected;
};

TEST(ChromeSnapshot, Goldens)
{
    const Golden cases[] = {
        {"no tabs at all", [](testing::TestApp&) {}, R"({
    "appearance": {"source": "system", "dark": false},
    "tabs": [],
    "activeId": null,
    "nav": null,
    "trust": {"kind": "loading"},
    "cluster": "devnet",
    "wallet": null,
    "sidebar": {"open": true, "section": "site", "width": 410.0},
    "style": {"available": false, "id": "site", "own": false, "defaultId": "site", "styles": "catalogue", "userPath": "user.css"},
    "find": null,
    "approval": null,
    "still": false,
    "queued": 0
})"},
        {"an internal page, dark, the find bar open before any search",
            [](testing::TestApp& test) {
                test.shell->dark = true;
                test.app.appearance = "dark";
                // The pair is what the tab can do in its history, back and then forward: {true,
                // false} comes out as canGoBack true and canGoForward false.
                Tab& tab = test.add_shown_tab("vorlen://newtab/", {true, false});
                tab.title = "New tab";
                // A tab from add_shown_tab counts as loading until told otherwise, as the two tabs
                // of the next case show.
                tab.loading = false;
                tab.info = {{"kind", "internal"}};
                test.app.active_tab = tab.id;
                // No search has run, so the tab has no find_result; an open bar then gives zero
                // matches and not null.
                test.app.find_open = true;
            },
            R"({
    "appearance": {"source": "dark", "dark": true},
    "tabs": [{"id": 1, "title": "New tab", "favicon": null, "loading": false, "kind": "internal", "frozen": false, "pinned": false, "version": null, "url": "vorlen://newtab/", "display": ""}],
    "activeId": 1,
    "nav": {"url": "vorlen://newtab/", "display": "", "loading": false, "canGoBack": true, "canGoForward": false, "zoom": 1.0, "internal": true},
    "trust": {"kind": "internal"},
    "cluster": "devnet",
    "wallet": null,
    "sidebar": {"open": true, "section": "site", "width": 410.0},
    "style": {"available": false, "id": "site", "own": false, "defaultId": "site", "styles": "catalogue", "userPath": "user.css"},
    "find": {"matches": 0, "active": 0},
    "approval": null,
    "still": false,
    "queued": 0
})"},
        {"a site with a choice of its own, zoomed, with a wallet overview",
            [](testing::TestApp& test) {
                // Left without a title or info on purpose: the tab then shows its URL as the title
                // and "loading" as its kind.
                test.add_shown_tab("https://a.example/");
                Tab& tab = test.add_shown_tab("sol://v3.shop.sol.devnet/page", {true, false});
                tab.title = "Shop";
                tab.zoom = 1.25;
                // The cluster named here wins over the one in the address: the snapshot says
                // "localnet" although the URL ends in .devnet. The tab's version and pinned state
                // are read from "served".
                tab.info = json(R"({"kind":"sol","info":{"cluster":"localnet","served":{"version":3,"pinned":true},"site":{"frozen":false}}})");
                // The find bar is closed in this case, so the snapshot's find member stays null
                // although the tab still holds a result.
                tab.find_result = FindResult{4, 2};
                test.app.active_tab = tab.id;
                // The site is keyed without its version label: the tab at v3.shop.sol.devnet finds
                // the entry for shop.sol.devnet. Its choice "newsprint" becomes the id with own
                // true, while defaultId stays "paper".
                test.app.prefs.document["style"] = json(R"({"default":"paper","sites":{"shop.sol.devnet":"newsprint"}})");
                // The signatures do not reach the chrome; the wallet member carries just address,
                // balance and cluster.
                test.app.wallet_overview = json(R"({"address":"9xQe","balance":1500000000,"signatures":[],"cluster":"devnet"})");
                test.app.sidebar_open = false;
                test.app.sidebar_section = "wallet";
            },
            R"({
    "appearance": {"source": "system", "dark": false},
    "tabs": [{"id": 1, "title": "https://a.example/", "favicon": null, "loading": true, "kind": "loading", "frozen": false, "pinned": false, "version": null, "url": "https://a.example/", "display": "https://a.example/"}, {"id": 2, "title": "Shop", "favicon": null, "loading": true, "kind": "sol", "frozen": false, "pinned": true, "version": 3, "url": "sol://v3.shop.sol.devnet/page", "display": "sol://v3.shop.sol.devnet/page"}],
    "activeId": 2,
    "nav": {"url": "sol://v3.shop.sol.devnet/page", "display": "sol://v3.shop.sol.devnet/page", "loading": true, "canGoBack": true, "canGoForward": false, "zoom": 1.25, "internal": false},
    "trust": {"kind": "sol", "info": {"cluster": "localnet", "served": {"version": 3, "pinned": true}, "site": {"frozen": false}}},
    "cluster": "localnet",
    "wallet": {"address": "9xQe", "balance": 1500000000, "cluster": "devnet"},
    "sidebar": {"open": false, "section": "wallet", "width": 410.0},
    "style": {"available": true, "id": "newsprint", "own": true, "defaultId": "paper", "styles": "catalogue", "userPath": "user.css"},
    "find": null,
    "approval": null,
    "still": false,
    "queued": 0
})"},
        {"a site whose own choice was cleared, sizes that are not numbers, reduced motion",
            [](testing::TestApp& test) {
                Tab& tab = test.add_shown_tab("https://shop.example/a");
                // JSON has no form for infinity, so the zoom must come out as null. The sidebar's
                // width below is the same case with NaN.
                tab.zoom = std::numeric_limits<double>::infinity();
                tab.loading = true;
                test.app.active_tab = tab.id;
                // A null entry means the site has no choice of its own, so the id falls back to
                // the default "grotesk" and own is false.
                test.app.prefs.document["style"] = json(R"({"default":"grotesk","sites":{"shop.example":null}})");
                // An overview that failed has neither address nor balance: both become null, the
                // cluster stays, and the error text is left out.
                test.app.wallet_overview = json(R"({"cluster":"devnet","error":"no route"})");
                test.app.sidebar_width = std::nan("");
                test.shell->reduced_motion = true;
            },
            R"({
    "appearance": {"source": "system", "dark": false},
    "tabs": [{"id": 1, "title": "https://shop.example/a", "favicon": null, "loading": true, "kind": "loading", "frozen": false, "pinned": false, "version": null, "url": "https://shop.example/a", "display": "https://shop.example/a"}],
    "activeId": 1,
    "nav": {"url": "https://shop.example/a", "display": "https://shop.example/a", "loading": true, "canGoBack": false, "canGoForward": false, "zoom": null, "internal": false},
    "trust": {"kind": "loading"},
    "cluster": "devnet",
    "wallet": {"address": null, "balance": null, "cluster": "devnet"},
    "sidebar": {"open": true, "section": "site", "width": null},
    "style": {"available": true, "id": "grotesk", "own": false, "defaultId": "grotesk", "styles": "catalogue", "userPath": "user.css"},
    "find": null,
    "approval": null,
    "still": true,
    "queued": 0
})"},
    };
    // A new App for each case keeps state from leaking between them and lets the tab ids start at
    // 1 again, which the expected texts rely on.
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        c.arrange(test);
        // Both sides pass through dump_json, so a zoom or width that is not finite can be matched
        // by the null in the golden text.
        EXPECT_EQ(snapshot_text(test), core::dump_json(json(c.expected)));
    }
}

// A queue of approval payloads, oldest first, and what the snapshot must show of it. Queued counts
// those waiting behind the head: three payloads give 2, one gives 0, and an empty queue also gives
// 0.
struct ApprovalCase {
    const char* name;
    testing::WalletState wallet;
    bool record_matches;
    std::vector<const char*> queue;
    const char* approval;
    uint64_t queued;
};

TEST(ChromeSnapshot, TheHeadApprovalWithTheWalletsState)
{
    using testing::WalletState;
    // The first payload is shown with locked, touchId and armed added. A matching record alone
    // does not turn touchId on: the locked wallet's sign-in gets true, but the setup does not, and
    // neither does the unlocked wallet.
    const ApprovalCase cases[] = {
        {"an empty queue", WalletState::Locked, true, {}, "null", 0},
        {"two queued, the wallet unlocked", WalletState::Unlocked, true,
            {R"({"id":7,"kind":"transaction","analysis":{"risks":[]}})", R"({"id":8,"kind":"message"})"},
            R"({"id":7,"kind":"transaction","analysis":{"risks":[]},"locked":false,"touchId":false,"armed":false})", 1},
        {"locked, the record matches, a setup", WalletState::Locked, true, {R"({"id":3,"kind":"setup","mode":"create"})"},
            R"({"id":3,"kind":"setup","mode":"create","locked":true,"touchId":false,"armed":false})", 0},
        // Members the payload holds already keep their place.
        {"locked, the record matches, a sign-in", WalletState::Locked, true,
            {R"({"id":9,"touchId":"old","kind":"signin","locked":false,"domain":"a.example"})", "{}", "{}"},
            R"({"id":9,"touchId":true,"kind":"signin","locked":true,"domain":"a.example","armed":false})", 2},
        {"locked, no matching record, a message", WalletState::Locked, false, {R"({"id":4,"kind":"message"})"},
            R"({"id":4,"kind":"message","locked":true,"touchId":false,"armed":false})", 0},
        {"no wallet, a transaction", WalletState::None, true, {R"({"id":5,"kind":"transaction"})"},
            R"({"id":5,"kind":"transaction","locked":false,"touchId":false,"armed":false})", 0},
        {"unencrypted, a transaction", WalletState::Unencrypted, true, {R"({"id":6,"kind":"transaction"})"},
            R"({"id":6,"kind":"transaction","locked":false,"touchId":false,"armed":false})", 0},
    };
    for (const ApprovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path());
        testing::FakeBootClock boot;
        testing::install_wallet(test, dir, boot, c.wallet);
        for (const char* payload : c.queue)
            test.app.approvals.emplace_back().payload = json(payload);
        // The slot answers with the case's flag, so no Touch ID record has to exist on the machine
        // that runs the test.
        test.app.slots.touch_id_matches_wallet = [&](App&) { return c.record_matches; };
        const core::Json snapshot = build_chrome_snapshot(test.app);
        EXPECT_EQ(core::dump_json(snapshot["approval"]), core::dump_json(json(c.approval)));
        EXPECT_EQ(snapshot["queued"], c.queued);
    }
}

// A job may hold the wallet through scrypt and network calls; the snapshot
// is built at once from the state the wallet last published.
TEST(ChromeSnapshot, IsBuiltWhileAJobHoldsTheWallet)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::FakeBootClock boot;
    auto wallet = testing::install_wallet(test, dir, boot, testing::WalletState::Locked);
    test.app.approvals.emplace_back().payload = json(R"({"id":1,"kind":"signin"})");

    // Two signals fix the order of the threads: held says the job has the guard, release lets it
    // give the guard back.
    std::promise<void> held;
    std::promise<void> release;
    std::thread job([&] {
        auto guard = wallet->lock();
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the build could finish before the job has taken the guard, and the test
    // would pass without showing anything.
    held.get_future().wait();
    // Built on a thread of its own: if the build did block on the guard, a direct call here would
    // hang before release could be signalled.
    auto built = std::async(std::launch::async, [&] { return build_chrome_snapshot(test.app); });
    // Far beyond any busy machine's scheduling delay: a build that waits for
    // the guard waits until the job ends.
    const bool in_time = built.wait_for(60s) == std::future_status::ready;
    // The job is let go and joined before the assertion. A failed ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the whole program.
    release.set_value();
    job.join();
    ASSERT_TRUE(in_time);
    EXPECT_EQ(built.get()["approval"]["locked"], true);
}

// Changes ask for the chrome timer; the snapshot is built when it fires,
// once for a burst, and carries the last state.
TEST(ChromeSnapshot, IsSentOncePerTimerFiring)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    fill_chrome_snapshot_slots(test.app);
    Tab& tab = test.add_shown_tab("https://a.example/");
    test.app.active_tab = tab.id;
    // Two steps bring the zoom from 1.0 to 1.25, so the value found in the sent text tells whether
    // the snapshot was built after the last change.
    for (int step : {1, 1})
        zoom_step(test.app, step);
    // What was logged up to here is dropped, so the count below covers just what the timer's
    // firing sends.
    test.shell->log()->clear();
    // The clock moves only when told to, and the due timer is run by handle_app_wake, not by the
    // passing of real time.
    test.clock.advance(16ms);
    handle_app_wake(test.app);
    std::vector<std::string> sent;
    for (const std::string& line : *test.shell->log())
        if (line.starts_with("emit_to_ui(chrome, chrome:snapshot, "))
            sent.push_back(line);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("zoom":1.25)"), std::string::npos) << sent[0];
    test.shell->log()->clear();
    // A further second with no change must leave the log empty altogether: the timer does not arm
    // itself again after firing.
    test.clock.advance(1s);
    handle_app_wake(test.app);
    EXPECT_TRUE(test.shell->log()->empty());
}

} // namespace
} // namespace vorlen::browser
