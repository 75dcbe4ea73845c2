/*
 * Posts JSON messages to handle_page_message as a tab's page would and checks what the App does
 * with them. A message needs its tab's current token, then a method that fits both the channel it
 * came through and the address the page committed at; what passes reaches an App slot or changes
 * the tab, and some refused calls are answered with an error script in the tab's web view. Gate
 * replaces the slots with recorders, so most tests compare one list of effects, where an empty
 * list means the message was dropped without an answer. Tests about a changed token, address or
 * page make that change after building the Gate and before posting.
 */
#include "browser/src/app/page_messages.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

// Two tabs with web views: a web page and the new-tab page. Every slot the
// gate may reach records its call.
struct Gate {
    Gate()
        : test(dir.path())
    {
        App& app = test.app;
        // Runs before the recorders are set below, so a recorder stands even where this call fills
        // the same slot.
        fill_page_message_slots(app);
        // The order fixes the tab ids the tests rely on: the web page becomes tab 1 and the
        // new-tab page tab 2.
        for (const char* url : {"https://a.example/page", "vorlen://newtab/"}) {
            Tab& tab = test.add_tab(url);
            tab.token->value = draw_page_token();
            // A page is judged by the address committed here, not by the tab's url, so both tabs
            // need this step before any message can count as coming from a site or an internal
            // page.
            tab.token->committed(url);
            tab.webview = app.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
        }
        // Holds a pointer to this Gate, and each slot below keeps a copy of it, so a Gate must not
        // be copied or moved once it is built.
        auto note = [this](std::string line) { calls.push_back(std::move(line)); };
        app.slots.run_command = [note](App&, std::string id) { note("command " + id); };
        app.slots.navigate_tab = [note](App&, uint32_t tab, std::string text) {
            note(fmt::format("navigate {} {}", tab, text));
        };
        app.slots.fetch_favicon_job = [note](App&, uint32_t tab, std::string page, std::string icon) {
            note(fmt::format("favicon job {} {} {}", tab, page, icon));
        };
        app.slots.request_connect = [note](App& a, uint32_t tab, bool silent, PageReply reply) {
            // A reply without a call id is written as 0. The origin is read from the tab's info at
            // the time of the call and shows as null when that has none.
            note(fmt::format("connect {} {} {} origin {}", tab, silent, reply.call_id.value_or(0),
                core::dump_json(core::json_member(a.find_tab(tab)->info, "origin"))));
        };
        app.slots.request_sign_in = [note](App&, uint32_t tab, core::Json input, PageReply) {
            note(fmt::format("sign in {} {}", tab, core::dump_json(input)));
        };
        app.slots.queue_sign_request = [note](App&, uint32_t tab, core::Bytes bytes, std::string chain, bool send,
                                           PageReply) {
            // Bytes are written as decimal numbers inside the recorded line, so an empty list
            // shows as two spaces in a row, as in "sign 1  [] false".
            note(fmt::format("sign {} {} [{}] {}", tab, fmt::join(bytes, ","), chain, send));
        };
        app.slots.queue_sign_batch = [note](App&, uint32_t tab, std::vector<core::Bytes> list, std::string chain,
                                         PageReply) {
            std::string lists;
            for (const auto& bytes : list)
                lists += fmt::format("[{}]", fmt::join(bytes, ","));
            note(fmt::format("batch {} {} [{}]", tab, lists, chain));
        };
        app.slots.request_sign_message = [note](App&, uint32_t tab, core::Bytes bytes, PageReply) {
            note(fmt::format("sign message {} {}", tab, fmt::join(bytes, ",")));
        };
        // What the shell logged while the tabs were set up is dropped, so a test sees only the
        // effects of its own messages.
        test.shell->log()->clear();
    }

    // The token the tab holds at this moment; a test that needs the one from before a change must
    // take it before the change. The tab has to exist.
    std::string token(uint32_t tab) { return test.app.find_tab(tab)->token->get(); }

    // What the App did: the slots' calls, then the tab web views' calls.
    std::vector<std::string> effects()
    {
        // Order is kept within the slot calls and within the web view log, but not between the
        // two, as all slot calls come first.
        std::vector<std::string> out = calls;
        for (const std::string& line : *test.shell->log())
            out.push_back(line);
        return out;
    }

    // Must stay ahead of test, whose constructor takes its path; members are built in this order
    // and destroyed in reverse.
    testing::TempDir dir;
    testing::TestApp test;
    std::vector<std::string> calls;
};

// Ids of the two tabs in the order Gate adds them. They also appear in the log lines, as in
// "tab-1.eval_script".
constexpr uint32_t web = 1;
constexpr uint32_t internal = 2;

// The lines with "TOKEN" standing for `token`.
std::vector<std::string> with_token(std::vector<std::string> lines, const std::string& token)
{
    // Replaces only the first TOKEN of each line.
    for (std::string& line : lines)
        if (auto at = line.find("TOKEN"); at != std::string::npos)
            line.replace(at, 5, token);
    return lines;
}

TEST(PageMessages, TheGateDropsRefusesAndDispatches)
{
    using Channel = PageChannel;
    struct Case {
        const char* name;
        uint32_t tab;
        Channel channel;
        // "TOKEN" stands for the tab's own token, "OTHER" for the other
        // tab's.
        std::string body;
        // Empty when the message must be dropped without an answer, even where it carries an id.
        std::vector<std::string> effects;
    };
    // The settle hook carries the tab's token in its name, and the "?." makes the call do nothing
    // in a document that has no such hook. A case adds the id, the success flag and the value.
    const std::string settle_web = "tab-1.eval_script(window.__vorlenSettle_TOKEN?.(";
    // The rows follow the checks. A bad token or the wrong channel is dropped silently, even with
    // an id. The Page channel carries wallet and internal calls, the Browser channel keys, page
    // facts and find results. A known call from the wrong kind of page is answered "not allowed",
    // but only if it has an id that is not negative. Badly typed members turn into empty text, an
    // empty list or false. In bytes, 258 becomes 2 (258 - 256), while "x", -1 and 2.5 are skipped,
    // so [1,-1,2.5,3] gives [1,3].
    const Case cases[] = {
        {"not JSON", web, Channel::Page, "{", {}},
        {"no token", web, Channel::Page, R"({"method":"wallet:connect","id":1})", {}},
        {"a wrong token", web, Channel::Page, R"({"method":"wallet:connect","id":1,"token":"00"})", {}},
        {"a token that is not a string", web, Channel::Page, R"({"method":"wallet:connect","id":1,"token":1})", {}},
        {"another tab's token", web, Channel::Page, R"({"method":"wallet:connect","id":1,"token":"OTHER"})", {}},
        {"a key from the page's world", web, Channel::Page,
            R"({"method":"key","params":{"key":"t","code":"KeyT","ctrl":true},"token":"TOKEN"})", {}},
        {"page facts from the page's world", web, Channel::Page,
            R"({"method":"page:info","params":{"favicon":"https://a.example/i.png"},"token":"TOKEN"})", {}},
        {"a wallet call from the browser's world", web, Channel::Browser,
            R"({"method":"wallet:connect","id":1,"token":"TOKEN"})", {}},
        {"an internal call from the browser's world", internal, Channel::Browser,
            R"({"method":"internal:go","params":"x","token":"TOKEN"})", {}},
        {"an unknown method", web, Channel::Page, R"({"method":"page:other","id":4,"token":"TOKEN"})", {}},
        {"an unknown internal call stays pending", internal, Channel::Page,
            R"({"method":"internal:other","id":4,"token":"TOKEN"})", {}},
        {"no method", web, Channel::Browser, R"({"id":4,"token":"TOKEN"})", {}},
        {"a forwarded key", web, Channel::Browser,
            R"({"method":"key","params":{"key":"t","code":"KeyT","ctrl":true,"shift":false,"alt":false},"token":"TOKEN"})",
            {"command new-tab"}},
        {"a key that maps to nothing", web, Channel::Browser,
            R"({"method":"key","params":{"key":"W","code":"KeyW","ctrl":true,"shift":true},"token":"TOKEN"})", {}},
        {"a sol:// icon goes to the site loader", web, Channel::Browser,
            R"({"method":"page:info","params":{"favicon":"sol://a.sol/i.png"},"token":"TOKEN"})",
            {"favicon job 1 https://a.example/page sol://a.sol/i.png"}},
        {"an http icon is ignored", web, Channel::Browser,
            R"({"method":"page:info","params":{"favicon":"http://a.example/i.png"},"token":"TOKEN"})", {}},
        {"a find result from an internal page", internal, Channel::Browser,
            R"({"method":"find:result","params":{"matches":3,"active":2},"token":"TOKEN"})", {}},
        {"internal:go", internal, Channel::Page, R"({"method":"internal:go","params":"alice.sol","token":"TOKEN"})",
            {"navigate 2 alice.sol"}},
        {"internal:go without text", internal, Channel::Page, R"({"method":"internal:go","params":5,"token":"TOKEN"})",
            {"navigate 2 "}},
        {"internal:snapshot before the new-tab snapshot exists", internal, Channel::Page,
            R"({"method":"internal:snapshot","id":2,"token":"TOKEN"})",
            {"tab-2.eval_script(window.__vorlenSettle_TOKEN?.(2, false, \"not available yet\"))"}},
        {"internal:snapshot from a web page", web, Channel::Page,
            R"({"method":"internal:snapshot","id":9,"token":"TOKEN"})",
            {settle_web + "9, false, \"not allowed\"))"}},
        {"internal:go from a web page, no id", web, Channel::Page,
            R"({"method":"internal:go","params":"x","token":"TOKEN"})", {}},
        {"wallet:connect from the new-tab page", internal, Channel::Page,
            R"({"method":"wallet:connect","params":{"silent":false},"id":3,"token":"TOKEN"})",
            {"tab-2.eval_script(window.__vorlenSettle_TOKEN?.(3, false, \"not allowed\"))"}},
        {"a refused call with a negative id", internal, Channel::Page,
            R"({"method":"wallet:connect","id":-3,"token":"TOKEN"})", {}},
        {"wallet:connect", web, Channel::Page,
            R"({"method":"wallet:connect","params":{"silent":true},"id":5,"token":"TOKEN"})",
            {"connect 1 true 5 origin null"}},
        {"silent only when it is true", web, Channel::Page,
            R"({"method":"wallet:connect","params":{"silent":"yes"},"id":5,"token":"TOKEN"})",
            {"connect 1 false 5 origin null"}},
        {"wallet:signIn", web, Channel::Page,
            R"({"method":"wallet:signIn","params":{"input":{"domain":"a"}},"id":6,"token":"TOKEN"})",
            {R"(sign in 1 {"domain":"a"})"}},
        {"wallet:signIn without input", web, Channel::Page, R"({"method":"wallet:signIn","id":6,"token":"TOKEN"})",
            {"sign in 1 null"}},
        {"wallet:sign reads bytes by their low 8 bits", web, Channel::Page,
            R"({"method":"wallet:sign","params":{"bytes":[1,2,258,"x"],"chain":"solana:devnet","send":true},"id":7,"token":"TOKEN"})",
            {"sign 1 1,2,2 [solana:devnet] true"}},
        {"wallet:sign with wrong members", web, Channel::Page,
            R"({"method":"wallet:sign","params":{"bytes":"AQI=","chain":5,"send":1},"id":7,"token":"TOKEN"})",
            {"sign 1  [] false"}},
        {"wallet:signBatch", web, Channel::Page,
            R"({"method":"wallet:signBatch","params":{"list":[[1,-1,2.5,3],"x"],"chain":"c"},"id":8,"token":"TOKEN"})",
            {"batch 1 [1,3][] [c]"}},
        {"wallet:signBatch without a list", web, Channel::Page,
            R"({"method":"wallet:signBatch","params":{"list":{}},"id":8,"token":"TOKEN"})", {"batch 1  []"}},
        {"wallet:signMessage", web, Channel::Page,
            R"({"method":"wallet:signMessage","params":{"bytes":[104,105]},"id":9,"token":"TOKEN"})",
            {"sign message 1 104,105"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since recorded calls and changes to the tabs would otherwise
        // run over into the next one.
        Gate gate;
        // Tokens are drawn when the Gate is built, so the table can only hold placeholders, which
        // are filled in here and in the expected lines.
        const std::string token = gate.token(c.tab);
        std::string body = c.body;
        if (auto at = body.find("TOKEN"); at != std::string::npos)
            body.replace(at, 5, token);
        // A token that is valid, but for the other tab: the gate must compare with the sending
        // tab's own token, not with all tokens in use.
        if (auto at = body.find("OTHER"); at != std::string::npos)
            body.replace(at, 5, gate.token(c.tab == web ? internal : web));
        handle_page_message(gate.test.app, c.tab, c.channel, body);
        EXPECT_EQ(gate.effects(), with_token(c.effects, token));
    }
}

TEST(PageMessages, AFindResultIsKeptAndShown)
{
    Gate gate;
    App& app = gate.test.app;
    // The braces are doubled because the text is a format string; only the last pair takes the
    // token.
    handle_page_message(app, internal, PageChannel::Browser,
        fmt::format(R"({{"method":"find:result","params":{{"matches":2000,"active":"x"}},"token":"{}"}})",
            gate.token(internal)));
    // Stops here when no result was stored, as the next lines dereference it.
    ASSERT_TRUE(app.find_tab(internal)->find_result);
    EXPECT_EQ(app.find_tab(internal)->find_result->matches, 2000u);
    // The "x" sent as active is not a number and is stored as 0, while the valid matches beside it
    // is kept.
    EXPECT_EQ(app.find_tab(internal)->find_result->active, 0u);
    // The chrome is not redrawn within the call: a timer for its snapshot is left in the App, and
    // that is what "shown" means here.
    EXPECT_TRUE(std::ranges::any_of(app.timers, [](const AppTimer& t) { return t.kind == TimerKind::ChromeSnapshot; }));
}

// What the page being left posts once the next load has drawn a new token
// is not the new page's.
TEST(PageMessages, ThePreviousPagesTokenIsDropped)
{
    Gate gate;
    App& app = gate.test.app;
    // Kept as a copy, because the tab's token is overwritten on the next line.
    const std::string old_token = gate.token(web);
    app.find_tab(web)->token->value = draw_page_token();
    handle_page_message(app, web, PageChannel::Page,
        fmt::format(R"({{"method":"wallet:connect","id":1,"token":"{}"}})", old_token));
    EXPECT_TRUE(gate.effects().empty());
    // The same request with the new token goes through, so the first one was dropped for its token
    // and nothing else. Without params, silent counts as false.
    handle_page_message(app, web, PageChannel::Page,
        fmt::format(R"({{"method":"wallet:connect","id":1,"token":"{}"}})", gate.token(web)));
    EXPECT_EQ(gate.effects(), std::vector<std::string>{"connect 1 false 1 origin null"});
}

// What a page may ask follows the address its own document committed at,
// and the page stops talking once the browser sends its tab elsewhere,
// before the next load has even started.
TEST(PageMessages, ThePageThatSentItIsJudgedNotWhereTheTabGoes)
{
    // A case uses one of two ways to set tab and page apart. Writing tab_url changes only the
    // recorded address: the page is still the one that committed, and a call it may not make is
    // answered "not allowed". A navigate that leads to another document silences the page, so its
    // calls get no answer, whatever the target. A change of fragment only, or an address that does
    // not open, leaves the page talking.
    struct Case {
        const char* name;
        uint32_t tab;
        // The tab's address set as the tab records it, or navigate_tab's
        // text; empty for none.
        std::string tab_url;
        std::string navigate;
        std::string body;
        std::vector<std::string> effects;
    };
    const Case cases[] = {
        {"a web page in a tab that names an internal page", web, "vorlen://newtab/", "",
            R"({"method":"internal:go","params":"x","id":1,"token":"TOKEN"})",
            {"tab-1.eval_script(window.__vorlenSettle_TOKEN?.(1, false, \"not allowed\"))"}},
        {"an internal page in a tab that names a site", internal, "https://b.example/", "",
            R"({"method":"wallet:connect","id":3,"token":"TOKEN"})",
            {"tab-2.eval_script(window.__vorlenSettle_TOKEN?.(3, false, \"not allowed\"))"}},
        {"a web page whose tab is sent to the new-tab page", web, "", "vorlen://newtab/",
            R"({"method":"internal:go","params":"x","id":1,"token":"TOKEN"})", {}},
        {"and its wallet calls", web, "", "vorlen://newtab/", R"({"method":"wallet:connect","id":1,"token":"TOKEN"})",
            {}},
        {"the new-tab page whose tab is sent to a site", internal, "", "b.example",
            R"({"method":"wallet:connect","id":3,"token":"TOKEN"})", {}},
        {"a move within the page's own document", web, "", "https://a.example/page#part",
            R"({"method":"wallet:connect","id":1,"token":"TOKEN"})", {"connect 1 false 1 origin null"}},
        {"an address that cannot be opened keeps the page", web, "", "sol://not an address",
            R"({"method":"wallet:connect","id":1,"token":"TOKEN"})", {"connect 1 false 1 origin null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        App& app = gate.test.app;
        // Taken before the tab is sent elsewhere, as the page being left knows only the token it
        // was given.
        const std::string token = gate.token(c.tab);
        if (!c.tab_url.empty())
            app.find_tab(c.tab)->url = c.tab_url;
        if (!c.navigate.empty())
            navigate_tab(app, c.tab, c.navigate);
        // navigate_tab may call the web view itself; only what the message causes is compared.
        gate.test.shell->log()->clear();
        std::string body = c.body;
        // Every body in this table must contain TOKEN: without it, find returns npos and replace
        // throws.
        body.replace(body.find("TOKEN"), 5, token);
        handle_page_message(app, c.tab, PageChannel::Page, body);
        EXPECT_EQ(gate.effects(), with_token(c.effects, token));
    }
}

// Only a site or a web page asks for the wallet, and only an internal page
// for the internal calls: a page shown under no origin of its own gets no
// answer at all, though its keys still work.
TEST(PageMessages, OnlyPagesWithAnOriginTalk)
{
    // The same tab is made to show different pages, and the expected effects depend only on the
    // committed address and the channel.
    struct Case {
        const char* page;
        PageChannel channel;
        std::string body;
        std::vector<std::string> effects;
    };
    const std::string connect = R"({"method":"wallet:connect","id":1,"token":"TOKEN"})";
    const Case cases[] = {
        {"data:text/html,x", PageChannel::Page, connect, {}},
        {"data:text/html,x", PageChannel::Page, R"({"method":"internal:snapshot","id":9,"token":"TOKEN"})", {}},
        {"data:text/html,x", PageChannel::Browser,
            R"({"method":"key","params":{"key":"t","code":"KeyT","ctrl":true,"shift":false,"alt":false},"token":"TOKEN"})",
            {"command new-tab"}},
        {"blob:https://a.example/5d1c", PageChannel::Page, connect, {}},
        {"about:blank", PageChannel::Page, connect, {}},
        {"about:srcdoc", PageChannel::Page, connect, {}},
        {"file:///etc/hostname", PageChannel::Page, connect, {}},
        {"solana:x", PageChannel::Page, connect, {}},
        {"sol://a.sol/", PageChannel::Page, connect, {"connect 1 false 1 origin null"}},
        {"http://a.example/", PageChannel::Page, connect, {"connect 1 false 1 origin null"}},
        {"HTTPS://A.EXAMPLE/", PageChannel::Page, connect, {"connect 1 false 1 origin null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.body);
        Gate gate;
        App& app = gate.test.app;
        app.find_tab(web)->token->committed(c.page);
        const std::string token = gate.token(web);
        // with_token works on lists, so the single body goes in as a list of one and is taken out
        // again.
        handle_page_message(app, web, c.channel, with_token({c.body}, token)[0]);
        EXPECT_EQ(gate.effects(), with_token(c.effects, token));
    }
}

TEST(PageMessages, AnHttpsIconShowsAtOnceForTheSameHost)
{
    Gate gate;
    App& app = gate.test.app;
    // Posts the page facts through the Browser channel with the current token, as the same message
    // from the Page channel would be dropped.
    const auto info = [&](const char* icon) {
        handle_page_message(app, web, PageChannel::Browser,
            fmt::format(R"({{"method":"page:info","params":{{"favicon":"{}","contentType":"text/html"}},"token":"{}"}})",
                icon, gate.token(web)));
    };
    info("https://cdn.example/i.png");
    EXPECT_EQ(app.find_tab(web)->favicon, "https://cdn.example/i.png");
    // Reported for a page of another host than the tab shows now: stale.
    app.find_tab(web)->favicon.reset();
    // The report names b.example while the tab shows a.example. The favicon was reset just before,
    // so the one set earlier cannot hide or fake a result.
    set_tab_favicon(app, web, "https://b.example/", "https://b.example/i.png");
    EXPECT_FALSE(app.find_tab(web)->favicon);
}

TEST(PageMessages, HookCallsAndSettling)
{
    // Arguments are written as JSON and joined with a comma and a space. An empty list gives empty
    // parentheses, while a list holding nullptr passes one argument, null.
    EXPECT_EQ(page_hook_call(PageHook::Style, "ab", {true, "html{}"}), R"(window.__vorlenStyle_ab?.(true, "html{}"))");
    EXPECT_EQ(page_hook_call(PageHook::FindStop, "ab", {}), "window.__vorlenFindStop_ab?.()");
    EXPECT_EQ(page_hook_call(PageHook::Account, "ab", {nullptr}), "window.__vorlenAccount_ab?.(null)");

    Gate gate;
    App& app = gate.test.app;
    // Four calls, of which two reach the web view. The value goes into the script as plain JSON
    // with its members in the given order, b before a, and "</script>" unchanged.
    settle_page_request(app, web, 4, core::Json{{"b", "</script>"}, {"a", 1}});
    // Without a call id there is no promise to settle in the page, so nothing is evaluated.
    reply_to_page(app, PageReply{web, std::nullopt}, core::Json(1));
    // An error becomes the success flag false, with its text as a JSON string in place of the
    // value.
    reply_to_page(app, PageReply{web, 5}, std::unexpected(std::string("rejected in the vorlen browser")));
    // No tab has the id 99: the answer is dropped, as happens when a tab closes before its request
    // is answered.
    settle_page_request(app, 99, 1, core::Json(1));
    const std::string t = gate.token(web);
    EXPECT_EQ(gate.effects(),
        (std::vector<std::string>{
            fmt::format(R"(tab-1.eval_script(window.__vorlenSettle_{}?.(4, true, {{"b":"</script>","a":1}})))", t),
            fmt::format(R"(tab-1.eval_script(window.__vorlenSettle_{}?.(5, false, "rejected in the vorlen browser")))",
                t)}));
}

} // namespace
} // namespace vorlen::browser
