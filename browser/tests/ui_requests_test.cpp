// Interface requests: routing, the answers that come at once, the ones the
// wallet and endpoint flows give later, and the one-shot reply behind them.
#include "browser/src/ipc/ui_requests.h"

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/ipc/nav_suggest.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "browser/src/ipc/ui_reply.h"
#include "browser/src/nav/address.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

// The numeric values of these appear in the expected answers, 0 for Chrome, 1 for Sidebar and 2
// for Handle, and they also index ui_loads.
constexpr auto kChrome = UiWebviewId::Chrome;
constexpr auto kSidebar = UiWebviewId::Sidebar;
constexpr auto kHandle = UiWebviewId::Handle;

// What a page was answered: ok or not, then the value or the message.
std::vector<std::string> answers(const testing::FakeShell& shell)
{
    // An answer reads as webview, request id, then the outcome: "1 4 error: cancelled" is the
    // sidebar's request 4 failing. Values are compared as dumped text, so the order of JSON keys
    // counts.
    std::vector<std::string> out;
    for (const auto& settled : shell.settled)
        out.push_back(fmt::format("{} {} {}", int(settled.webview), settled.request_id,
            settled.outcome ? core::dump_json(*settled.outcome) : "error: " + settled.outcome.error()));
    return out;
}

// One app with a fake shell that records what pages are told. Tests send messages with invoke and
// read the results with answered, which returns everything settled since the shell's list was last
// cleared.
struct RequestFixture {
    RequestFixture()
        : test(dir.path())
    {
    }
    void invoke(UiWebviewId from, std::string_view channel, core::Json data = nullptr, uint64_t id = 1)
    {
        const core::Json message{{"channel", channel}, {"data", std::move(data)}, {"id", id}};
        // The current load count goes along with the message and ties the reply to the page loaded
        // now. Raising ui_loads afterwards makes that reply stale.
        dispatch_ui_send(test.app, from, core::dump_json(message), test.shell->ui_loads[size_t(from)]);
    }
    // A plaintext wallet with one account.
    void add_wallet()
    {
        core::Wallet wallet = testing::profile_wallet(dir, boot);
        // The fixed seed lets AirdropChecks derive the same key again and compare addresses.
        auto key = core::Keypair::from_seed(core::Bytes(32, 9));
        ASSERT_TRUE(key && core::wallet_from_keypair(wallet, key->to_bytes().span()));
        test.app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
    }
    std::vector<std::string> answered() const { return answers(*test.shell); }

    // Members are built in this order and destroyed in reverse: test needs the path of dir in its
    // constructor, and the directory has to outlive the app.
    testing::TempDir dir;
    testing::TestApp test;
    testing::FakeBootClock boot;
};

TEST(UiRequests, RefusedAndNotYetBuilt)
{
    struct Case {
        UiWebviewId from;
        const char* channel;
        std::string answer;
    };
    // Two different refusals. A page that may not use a channel this way gets "no" and the channel
    // name, while a permitted page whose flow has no handler in the app's slots is told it is not
    // available yet. So wallet:send fails differently from Chrome and from the sidebar.
    const Case cases[] = {
        {kChrome, "wallet:send", "0 1 error: no wallet:send"},
        {kHandle, "wallet:send-check", "2 1 error: no wallet:send-check"},
        {kChrome, "wallet:upkeep", "0 1 error: no wallet:upkeep"},
        {kSidebar, "wallet:lock", "1 1 error: no wallet:lock"},
        {kHandle, "sidebar:reset-width", "2 1 error: no sidebar:reset-width"},
        {kSidebar, "wallet:send", "1 1 error: wallet:send: not available in this build yet"},
        {kSidebar, "wallet:send-check", "1 1 error: wallet:send-check: not available in this build yet"},
        {kSidebar, "wallet:upkeep", "1 1 error: wallet:upkeep: not available in this build yet"},
        {kChrome, "rpc:update", "0 1 error: rpc:update: not available in this build yet"},
        {kHandle, "rpc:update", "2 1 error: rpc:update: not available in this build yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // A fresh fixture for each row, because settled answers pile up in the shell.
        RequestFixture f;
        f.invoke(c.from, c.channel, {{"to", "x"}});
        EXPECT_EQ(f.answered(), std::vector<std::string>{c.answer});
    }
}

TEST(UiRequests, AFlowOwnsItsReplyAndAnswersOnce)
{
    RequestFixture f;
    std::vector<std::pair<core::Json, UiReply>> kept;
    // Moving the reply out of the handler keeps it pending after dispatch returns. The list is
    // declared after the fixture, so leftover replies are destroyed while the app still exists.
    const auto keep = [&](App&, core::Json data, UiReply reply) { kept.emplace_back(std::move(data), std::move(reply)); };
    f.test.app.slots.send_funds = keep;
    f.test.app.slots.update_endpoints = keep;
    f.invoke(kSidebar, "wallet:send", {{"to", "x"}, {"amount", "1"}}, 4);
    f.invoke(kChrome, "rpc:update", {{"cluster", "devnet"}}, 9);
    // Stops the test here if a handler was not called, since the lines below index both entries.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].first, (core::Json{{"to", "x"}, {"amount", "1"}}));
    EXPECT_TRUE(f.answered().empty());

    // Answers come in any order, each once.
    kept[1].second(f.test.app, core::Json{{"message", "saved"}});
    // Failing uses up the reply just as a value does, so the signature sent next is ignored and
    // request 4 has a single answer.
    kept[0].second.fail(f.test.app, "cancelled");
    kept[0].second(f.test.app, core::Json{{"signature", "late"}});
    EXPECT_FALSE(kept[0].second.pending());
    // Answers are listed in the order they were given, not asked: request 9 comes before request
    // 4.
    EXPECT_EQ(f.answered(), (std::vector<std::string>{R"(0 9 {"message":"saved"})", "1 4 error: cancelled"}));
}

TEST(UiRequests, AnAnswerForAReplacedPageIsDropped)
{
    RequestFixture f;
    std::vector<UiReply> kept;
    f.test.app.slots.check_send = [&](App&, core::Json, UiReply reply) { kept.push_back(std::move(reply)); };
    f.invoke(kSidebar, "wallet:send-check", nullptr, 1);
    f.invoke(kSidebar, "wallet:send-check", nullptr, 2);
    // The sidebar reloads: its new page numbers its requests from 1 again.
    f.test.shell->ui_loads[size_t(kSidebar)] += 1;
    f.invoke(kSidebar, "wallet:send-check", nullptr, 1);
    // The first and third replies both belong to sidebar request 1, and only the load count tells
    // them apart. Without that check the new page would take {"old":true} as the answer to its own
    // request.
    kept[0](f.test.app, core::Json{{"old", true}});
    kept[2](f.test.app, core::Json{{"new", true}});
    // A failure for the old page is dropped in the same way as a value.
    kept[1].fail(f.test.app, "old");
    EXPECT_EQ(f.answered(), std::vector<std::string>{R"(1 1 {"new":true})"});
}

TEST(UiRequests, AReplyDroppedUnansweredSaysSo)
{
    RequestFixture f;
    // The handler takes the reply by value and lets it go out of scope unanswered; its destruction
    // is what queues the "no answer" error.
    f.test.app.slots.token_upkeep = [](App&, core::Json, UiReply) {};
    f.test.app.slots.check_send = [](App&, core::Json, UiReply) {};
    f.invoke(kSidebar, "wallet:upkeep", nullptr, 3);
    f.invoke(kSidebar, "wallet:send-check", nullptr, 4);
    // The notice travels through the App's queue, as from another thread.
    EXPECT_TRUE(f.answered().empty());
    // Runs what was posted to the app, which is when the two errors reach the page.
    f.test.shell->invoker->run_posted(f.test.app);
    EXPECT_EQ(f.answered(), (std::vector<std::string>{"1 3 error: wallet:upkeep: no answer",
                                "1 4 error: wallet:send-check: no answer"}));
    f.test.shell->settled.clear();

    // A page loaded since then is not told.
    f.invoke(kSidebar, "wallet:upkeep", nullptr, 5);
    // The page changes after the notice was queued but before it is delivered, so the load count
    // has to be compared at delivery.
    f.test.shell->ui_loads[size_t(kSidebar)] += 1;
    f.test.shell->invoker->run_posted(f.test.app);
    EXPECT_TRUE(f.answered().empty());
}

TEST(UiRequests, AirdropChecks)
{
    struct Case {
        const char* name;
        // The active tab's URL; none for no tab.
        std::optional<std::string> tab;
        // These three flags say which preconditions the row meets: an account in a wallet,
        // endpoints for devnet, and a handler that starts the airdrop.
        bool wallet;
        bool endpoints;
        bool job;
        std::string answer;
    };
    // Each refused row breaks one condition and meets the rest, so its message can only come from
    // that check. A .sol address without a cluster suffix means mainnet, and one ending in
    // .localnet picks localnet. Without a .sol tab the browser's own cluster, devnet, applies.
    // "(pending)" marks the row where the job starts and nothing is answered yet.
    const std::vector<Case> cases{
        {"a mainnet site, whatever the browser's cluster", "sol://alice.sol/", true, true, true,
            "error: no airdrops on mainnet"},
        {"no wallet", "https://a.example/", false, true, true, "error: this browser has no wallet yet"},
        {"no endpoints", std::nullopt, true, false, true, "error: no RPC endpoints configured for cluster devnet"},
        {"no airdrop job yet", std::nullopt, true, true, false,
            "error: wallet:airdrop: not available in this build yet"},
        {"started", "sol://alice.sol.localnet/", true, true, true, "(pending)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFixture f;
        App& app = f.test.app;
        if (c.tab) {
            app.active_tab = f.test.add_tab(*c.tab).id;
        }
        if (c.wallet)
            f.add_wallet();
        // An empty list takes away the endpoints the fixture would otherwise have for devnet.
        if (!c.endpoints)
            app.resolver->set_cluster_endpoints("devnet", {});
        std::vector<std::string> jobs;
        // Keeps the reply alive past the handler; letting it drop would count as giving up on the
        // request and queue an error.
        std::vector<UiReply> replies;
        if (c.job)
            app.slots.request_airdrop_job = [&](App&, std::string cluster, std::shared_ptr<core::RpcClient> client,
                                               core::Address key, UiReply reply) {
                // Records what the job was given, as in "localnet true" followed by the address,
                // where true means a client was passed.
                jobs.push_back(fmt::format("{} {} {}", cluster, client != nullptr, key.to_base58()));
                replies.push_back(std::move(reply));
            };
        f.invoke(kChrome, "wallet:airdrop", nullptr, 6);
        if (c.answer == "(pending)") {
            EXPECT_TRUE(f.answered().empty());
            // The same seed as in add_wallet, so the job must have received the address of that
            // wallet's account.
            const auto key = core::Keypair::from_seed(core::Bytes(32, 9));
            EXPECT_EQ(jobs, std::vector<std::string>{"localnet true " + key->public_key().to_base58()});
        } else {
            EXPECT_EQ(f.answered(), std::vector<std::string>{"0 6 " + c.answer});
            EXPECT_TRUE(jobs.empty());
        }
    }
}

// History entries: url, title, name, visits, at.
core::Json entry(std::string url, core::Json title, uint64_t visits, uint64_t at, core::Json name = nullptr)
{
    core::Json e{{"url", std::move(url)}, {"title", std::move(title)}};
    // A null name leaves the key out altogether, while a null title is stored as null. The two
    // give the matcher different shapes to cope with.
    if (!name.is_null())
        e["name"] = std::move(name);
    e["visits"] = visits;
    e["at"] = at;
    return e;
}

std::vector<std::string> match_urls(const core::Json& reply)
{
    std::vector<std::string> urls;
    // Stored urls need not be strings, so such a match is listed as the text "null" rather than
    // making the conversion throw.
    for (const core::Json& match : reply["matches"])
        urls.push_back(match["url"].is_string() ? match["url"].get<std::string>() : "null");
    return urls;
}

TEST(UiRequests, SuggestTopChoice)
{
    // The typed value is JSON because a page can send something other than text; the row with 42
    // covers that.
    struct Case {
        core::Json typed;
        std::string top;
    };
    const Case cases[] = {
        {"   ", "null"},
        {42, "null"},
        {"https://example.com/a", R"({"url":"https://example.com/a","display":"https://example.com/a","label":"Open web page","kind":"web"})"},
        {"http://example.com/a", R"({"url":"http://example.com/a","display":"http://example.com/a","label":"Open","kind":"web"})"},
        {"  example.com  ", R"({"url":"https://example.com","display":"https://example.com","label":"Open web page","kind":"web"})"},
        {"alice.sol", R"({"url":"sol://alice.sol.devnet/","display":"sol://alice.sol.devnet/","label":"Open .sol name alice.sol on devnet","kind":"sol"})"},
        {"sol://v3.alice.sol/a?b", R"({"url":"sol://v3.alice.sol.devnet/a?b","display":"sol://v3.alice.sol.devnet/a?b","label":"Open .sol name alice.sol on devnet, pinned to v3","kind":"sol"})"},
        {"sol://alice.sol.mainnet/", R"({"url":"sol://alice.sol/","display":"sol://alice.sol/","label":"Open .sol name alice.sol on mainnet","kind":"sol"})"},
        {"VorLenSites11111111111111111111111111111111",
            R"({"url":"sol://a5qtzi6ssyibjgi5gig54mvdydlstq5r5fi3dg45y3rjqaaaaaaa.devnet/","display":"sol://VorLenSites11111111111111111111111111111111.devnet/","label":"Open site VorL…1111 on devnet","kind":"sol"})"},
        {"about:blank", R"({"url":"about:blank","display":"about:blank","label":"Open","kind":"web"})"},
        {"not an address", R"({"url":null,"label":REFUSAL,"kind":"invalid"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::dump_json(c.typed));
        RequestFixture f;
        const core::Json reply = suggest_reply(f.test.app, c.typed);
        std::string expected = c.top;
        // The placeholder is swapped for the message the classifier itself gives, so a change of
        // wording does not break the row. The seven characters stand without quotes because
        // json_quote adds them.
        if (const size_t at = expected.find("REFUSAL"); at != std::string::npos) {
            auto refusal = std::get<NavInvalid>(classify_input("not an address", "devnet")).message;
            expected.replace(at, 7, core::json_quote(refusal));
        }
        EXPECT_EQ(core::dump_json(reply["top"]), expected);
        // The fixture's history is empty here, so matches has to be an empty array, not null or
        // absent.
        EXPECT_EQ(reply["matches"], core::Json::array());
        EXPECT_EQ(reply.size(), 2u);
    }
}

TEST(UiRequests, SuggestMatchesHistory)
{
    RequestFixture f;
    core::Json& history = f.test.app.history.document;
    // Visits rank before time: f.example and a.example both have 7, so 200 goes ahead of 100, and
    // d.example with one visit at 900 falls outside the six. The last two rows are malformed on
    // purpose: a bare string, which must be passed over, and an object whose url is a number,
    // which can still match by its title.
    history = core::Json::array({
        entry("https://a.example/", "Seven", 7, 100),
        entry("https://b.example/", "Nine early", 9, 100),
        entry("https://c.example/", "Eight", 8, 500),
        entry("https://d.example/", "One", 1, 900),
        entry("https://e.example/", "Nine late", 9, 300),
        entry("https://f.example/", "Seven late", 7, 200),
        entry("https://g.example/", "Three", 3, 900),
        entry("https://other.test/", "Shop", 2, 10),
        entry("https://named.test/", "Named", 2, 10, "Shop"),
        entry("https://lower.test/", "Nothing", 1, 10, "gadgets.sol"),
        entry("https://\u00fcber.test/", "\u00dcNICODE Stra\u00dfe", 2, 10),
        entry("https://h.example/", nullptr, 0, 0),
        "not an entry",
        core::Json{{"url", 12}, {"title", "example twelve"}, {"verified", "yes"}, {"frozen", true}},
    });
    struct Case {
        const char* typed;
        std::vector<std::string> urls;
    };
    // The typed text is lowered before comparing, but a stored name is not. So the name "Shop" of
    // named.test is not found even by "Shop", while "gadgets.sol" is found by "GADGETS". Lowering
    // covers letters beyond ASCII too.
    const Case cases[] = {
        // Seven hits: the six with most visits, the latest first among equals.
        {"example", {"https://e.example/", "https://b.example/", "https://c.example/", "https://f.example/",
                        "https://a.example/", "https://g.example/"}},
        {"EXAMPLE", {"https://e.example/", "https://b.example/", "https://c.example/", "https://f.example/",
                        "https://a.example/", "https://g.example/"}},
        // The title matches either way; a name only as stored.
        {"shop", {"https://other.test/"}},
        {"SHOP", {"https://other.test/"}},
        {"Shop", {"https://other.test/"}},
        {"GADGETS", {"https://lower.test/"}},
        {"\u00fcnicode", {"https://\u00fcber.test/"}},
        {"\u00dcBER", {"https://\u00fcber.test/"}},
        {"twelve", {"null"}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(match_urls(suggest_reply(f.test.app, c.typed)), c.urls);
    }
    // What a match carries, in order.
    EXPECT_EQ(core::dump_json(suggest_reply(f.test.app, "twelve")["matches"]),
        R"([{"url":12,"display":"","title":"example twelve","favicon":null,"verified":false,"frozen":true}])");
    // Fields the entry lacks come out as null or false. In the check above, the text "yes" for
    // verified also became false and the boolean for frozen was kept, while the numeric url passed
    // through with an empty display.
    EXPECT_EQ(core::dump_json(suggest_reply(f.test.app, "other")["matches"]),
        R"([{"url":"https://other.test/","display":"https://other.test/","title":"Shop","favicon":null,"verified":false,"frozen":false}])");
}

TEST(UiRequests, SuggestCombinesTopAndMatches)
{
    RequestFixture f;
    // The first entry equals the address that "example.com" turns into, the second only contains
    // it, and the third can be found only by its title.
    f.test.app.history.document = core::Json::array({
        entry("https://example.com", "Example", 3, 1),
        entry("https://example.com/more", "More", 2, 1),
        entry("https://x.test/", "not an address here", 1, 1),
    });
    // The typed address is not offered twice.
    const core::Json typed = suggest_reply(f.test.app, "example.com");
    EXPECT_EQ(typed["top"]["url"], "https://example.com");
    // The entry with the most visits is missing because it is already the top choice.
    EXPECT_EQ(match_urls(typed), std::vector<std::string>{"https://example.com/more"});
    // A refusal gives way to what history offers.
    const core::Json refused = suggest_reply(f.test.app, "not an address");
    // With an empty history the same text gives a top choice of kind "invalid", as
    // SuggestTopChoice expects. Here one match is enough to make it null.
    EXPECT_TRUE(refused["top"].is_null());
    EXPECT_EQ(match_urls(refused), std::vector<std::string>{"https://x.test/"});

    // Through the request channel, from any page, answered at once.
    f.invoke(kHandle, "nav:suggest", "More", 8);
    EXPECT_EQ(f.answered().size(), 1u);
    // The first four characters are the webview and request id, 2 for Handle and 8; what follows
    // is the reply's JSON.
    EXPECT_EQ(f.answered()[0].substr(0, 4), "2 8 ");
    EXPECT_EQ(core::parse_json(f.answered()[0].substr(4))->at("matches").size(), 1u);
}

TEST(UiRequests, LowerCase)
{
    EXPECT_EQ(lower_text("MiXeD 123"), "mixed 123");
    EXPECT_EQ(lower_text("\u00c9COLE \u0130"), "\u00e9cole i\u0307");
    // Bytes that are not UTF-8 pass as they are (text from pages has them
    // replaced by U+FFFD already).
    EXPECT_EQ(lower_text("A\xff"), "a\xff");
}

// "wallet:lock" from the sidebar: a free wallet is locked at once; a busy
// one is tried again after a pause that waits off the main thread.
TEST(UiRequests, WalletLockNeverWaitsForTheWallet)
{
    RequestFixture f;
    App& app = f.test.app;
    core::Wallet wallet = testing::profile_wallet(f.dir, f.boot);
    // Restoring from the phrase leaves the wallet unlocked, the state the lock message has to
    // change.
    ASSERT_TRUE(core::restore_from_phrase(wallet, testing::kAbandon, testing::kPassword, testing::kPassword));
    app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
    // Reads a snapshot instead of taking the wallet's lock. It is called below while another
    // thread holds that lock, so a reader that needed it would hang the test.
    const auto unlocked = [&] { return app.wallet->snapshot()->status->at("state") == "unlocked"; };
    // The message carries no id, so no answer is expected. Sent with an id, the same channel is
    // refused even from the sidebar, as RefusedAndNotYetBuilt shows.
    const std::string lock = R"({"channel":"wallet:lock","data":null})";

    // Chrome may not lock the wallet, so nothing changes.
    dispatch_ui_send(app, kChrome, lock, 1);
    EXPECT_TRUE(unlocked());

    // Two signals between the threads: held tells the test that the job has the wallet's lock, and
    // release lets the job finish.
    std::promise<void> held;
    std::promise<void> release;
    std::thread job([&] {
        auto guard = app.wallet->lock();
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the dispatch could run before the job has the lock, find the wallet free
    // and lock it at once.
    held.get_future().wait();
    // This has to return while the job still holds the lock. A dispatch that blocked would never
    // reach the release further down.
    dispatch_ui_send(app, kSidebar, lock, 1);
    EXPECT_TRUE(unlocked());
    ASSERT_EQ(f.test.shell->spawned.size(), 1u);
    // Still busy at the first retry: another pause.
    auto [first, pause] = std::move(f.test.shell->spawned[0]);
    // Emptied before the event is handled, so the next size check counts only a newly spawned
    // task.
    f.test.shell->spawned.clear();
    // Plays the part of the event loop: runs the pause on this thread, then hands its result to
    // the app under the task's id, which triggers the retry.
    handle_app_event(app, UserEvent(TaskDone{first, pause()}));
    EXPECT_TRUE(unlocked());
    ASSERT_EQ(f.test.shell->spawned.size(), 1u);

    release.set_value();
    // The signal only lets the job go on; its guard is released as the thread's function ends.
    // Joining makes sure the lock is free before the second retry.
    job.join();
    auto [second, again] = std::move(f.test.shell->spawned[0]);
    f.test.shell->spawned.clear();
    handle_app_event(app, UserEvent(TaskDone{second, again()}));
    EXPECT_FALSE(unlocked());
    // Once the lock has succeeded no further retry may be scheduled.
    EXPECT_TRUE(f.test.shell->spawned.empty());
}

} // namespace
} // namespace vorlen::browser
