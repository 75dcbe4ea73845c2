// The page script in the real window, against pages of a loopback HTTP
// server: the wallet a dApp sees, what page code can and cannot reach, the
// message gate, find in page and reading styles.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <utility>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/page_messages.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/view_controls.h"
#include "browser/src/commands/commands.h"
#include "browser/src/nav/address.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/run_program.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Posts a message through window.ipc with the page's own token, which page
// code can find among the window's property names.
constexpr std::string_view forge = R"(
window.forge = (message) => {
  const name = Object.getOwnPropertyNames(window).find((n) => n.startsWith('__vorlenSettle_'));
  message.token = name.slice('__vorlenSettle_'.length);
  window.ipc.postMessage(JSON.stringify(message));
};
window.wallet = () => {
  let wallet = null;
  window.dispatchEvent(new CustomEvent('wallet-standard:app-ready', { detail: { register: (w) => { wallet = w; } } }));
  return wallet;
};
window.connect = () => window.wallet().features['standard:connect'].connect();)";

// Pages by path; "->" makes a 302 to the rest, with PORT filled in.
std::map<std::string, std::pair<std::string, std::string>> pages()
{
    const std::string script = "<script>" + std::string(forge) + "</script>";
    return {
        {"/wallet", {"text/html", "<!doctype html><title>wallet</title><script src=/app.js></script>" + script}},
        {"/app.js", {"text/javascript", testing::read_file(VORLEN_BROWSER_TEST_DATA "/wallet_standard_app.js")}},
        // The page hands its own token to a frame of another origin, which
        // tries every way it has to the browser with it.
        {"/frame", {"text/html", "<!doctype html><title>frame</title>" + script + R"(<script>
window.addEventListener('message', (event) => { window.tried = event.data; });
window.handOver = () => {
  const name = Object.getOwnPropertyNames(window).find((n) => n.startsWith('__vorlenSettle_'));
  document.querySelector('iframe').contentWindow.postMessage(name.slice('__vorlenSettle_'.length), '*');
};
</script><iframe src='http://localhost:PORT/inner'></iframe>)"}},
        {"/inner", {"text/html", R"(<!doctype html><script>
window.addEventListener('message', (event) => {
  const body = JSON.stringify({ method: 'wallet:connect', id: 1, params: { silent: true, frame: 1 }, token: event.data });
  const tried = [];
  for (const [name, send] of [['handler', () => window.webkit.messageHandlers.ipc.postMessage(body)],
      ['ipc', () => window.ipc.postMessage(body)], ['parent', () => parent.ipc.postMessage(body)]]) {
    try { send(); tried.push(name + ' sent'); } catch (e) { tried.push(name + ' failed'); }
  }
  parent.postMessage(tried.join(', '), '*');
});
</script>)"}},
        {"/a", {"text/html", "<!doctype html><title>a</title>" + script}},
        {"/b", {"text/html", "<!doctype html><title>b</title>" + script}},
        // Once loaded, asks the wallet to sign in 20 times, one after the
        // other, and for a window each time it hears the refusal; then names
        // itself after the asks.
        {"/asker", {"text/html", "<!doctype html><title>asker</title>" + script + R"(<script>
addEventListener('load', () => {
  let asks = 0;
  const ask = () => window.wallet().features['solana:signIn'].signIn().catch(() => {
    asks += 1;
    window.open('http://127.0.0.1:9/' + asks);
    if (asks < 20) ask();
    else document.title = 'asked ' + asks;
  });
  ask();
});
</script>)"}},
        {"/held", {"text/html", "<!doctype html><title>held</title>" + script}},
        {"/redirect", {"", "->http://localhost:PORT/b"}},
        {"/icon", {"text/html", "<!doctype html><title>icon</title><link rel='Shortcut ICON' href='img/i.png'>"}},
        {"/many", {"text/html", "<!doctype html><title>many</title><p>" + repeat("needle ", 5000) + "</p>"}},
        {"/few", {"text/html", "<!doctype html><title>few</title><style>/* needle */</style><p>Needle, needle</p>"
                               "<script>var s = 'needle needle';</script><noscript>needle</noscript><p>NEEDLE</p>"}},
        {"/styled", {"text/html", "<!doctype html><title>styled</title><style>html{background:rgb(1,2,3)}</style>"
                                  "<link rel=stylesheet href=/sheet.css><p id=p>text</p>"}},
        {"/styled2", {"text/html", "<!doctype html><title>styled2</title><style>html{background:rgb(1,2,3)}</style>"}},
        {"/sheet.css", {"text/css", "p{color:rgb(4,5,6)}"}},
        {"/text", {"text/plain", "a plain text page"}},
        {"/moved", {"text/html", "<!doctype html><title>moved</title>"}},
        {"/attach", {"text/html", "<!doctype html><title>attach</title><a id=a href=/file>file</a>" + script}},
        {"/attach-other",
            {"text/html",
                "<!doctype html><title>attach</title><a id=a href=http://localhost:PORT/file>file</a>" + script}},
    };
}

class PageScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_window = new testing::GuiWindow;
        App& app = s_window->app();
        fill_tab_slots(app);
        fill_navigation_slots(app);
        fill_command_slots(app);
        fill_page_message_slots(app);
        fill_reading_style_slots(app);
        fill_view_control_slots(app);
        app.slots.request_connect = [](App& a, uint32_t tab, bool silent, PageReply reply) {
            s_connects.push_back(fmt::format("{} {} {}", tab, silent,
                core::dump_json(core::json_member(a.find_tab(tab)->info, "origin"))));
            reply_to_page(a, reply, core::Json(nullptr));
        };
        app.slots.request_sign_in = [](App& a, uint32_t, core::Json, PageReply reply) {
            reply_to_page(a, reply, std::unexpected(std::string("rejected")));
        };
        app.slots.request_sign_message = [](App& a, uint32_t, core::Bytes bytes, PageReply reply) {
            s_signed.push_back(fmt::format("message {}", fmt::join(bytes, ",")));
            reply_to_page(a, reply, core::Json::parse("[9, 9]"));
        };
        app.slots.queue_sign_batch = [](App& a, uint32_t, std::vector<core::Bytes> list, std::string chain,
                                         PageReply reply) {
            s_signed.push_back(fmt::format("batch {} {}", list.size(), chain));
            reply_to_page(a, reply, core::Json::parse("[[7], [8]]"));
        };
        s_pages = new auto(pages());
        s_server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(s_server, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
                ++s_requests[path];
                if (std::string_view(path) == "/file") {
                    // A response the browser refuses as a download.
                    soup_message_headers_append(soup_server_message_get_response_headers(message),
                        "Content-Disposition", "attachment; filename=\"a.txt\"");
                    soup_server_message_set_status(message, 200, nullptr);
                    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, "saved", 5);
                    return;
                }
                auto page = s_pages->find(path);
                if (page == s_pages->end()) {
                    soup_server_message_set_status(message, 404, nullptr);
                    return;
                }
                std::string body = page->second.second;
                for (size_t at = body.find("PORT"); at != std::string::npos; at = body.find("PORT"))
                    body.replace(at, 4, std::to_string(s_port));
                if (body.starts_with("->")) {
                    soup_server_message_set_redirect(message, 302, body.substr(2).c_str());
                    return;
                }
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(
                    message, page->second.first.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
                // Held back until the test lets it go, so the page before it
                // stays shown for as long as the test needs.
                if (std::string_view(path) == "/held") {
                    soup_server_message_pause(message);
                    s_held = message;
                }
            },
            nullptr, nullptr);
        s_port = testing::listen_on_loopback(s_server);
        ASSERT_NE(s_port, 0u);
    }
    static void TearDownTestSuite()
    {
        g_object_unref(s_server);
        delete s_window;
        delete s_pages;
    }

    static App& app() { return s_window->app(); }
    static std::string url(const std::string& path, const char* host = "127.0.0.1")
    {
        return fmt::format("http://{}:{}{}", host, s_port, path);
    }

    // Tests share the window: each starts with no connection and no style.
    void SetUp() override
    {
        s_connects.clear();
        s_signed.clear();
        app().prefs.document["style"] = core::Json::object();
    }

    // Opens a tab on the page, activated, once it has finished loading (on
    // `landing` when it redirects).
    static uint32_t open(const std::string& page, std::string landing = "")
    {
        open_tab(app(), page, true);
        const uint32_t id = app().tabs.back().id;
        const std::string last = landing.empty() ? page : landing;
        EXPECT_TRUE(testing::run_until([&] { return finished(id, last, 0); }, testing::kWindowWait)) << last;
        return id;
    }
    // Loads another page in the tab and waits for it.
    static void load(uint32_t id, const std::string& page)
    {
        const size_t from = s_window->events.size();
        app().find_tab(id)->webview->load_url(page);
        EXPECT_TRUE(testing::run_until([&] { return finished(id, page, from); }, testing::kWindowWait)) << page;
    }
    static bool finished(uint32_t id, const std::string& page, size_t from)
    {
        for (size_t i = from; i < s_window->events.size(); ++i)
            if (const auto* user = std::get_if<UserEvent>(&s_window->events[i]))
                if (const auto* l = std::get_if<PageLoad>(user);
                    l && l->tab_id == id && l->stage == LoadStage::Finished && l->url == page)
                    return true;
        return false;
    }
    // The page's own world evaluates the script; its result as JSON.
    static std::string eval(uint32_t id, const std::string& script)
    {
        std::optional<std::string> result;
        app().find_tab(id)->webview->eval_script_with_result(script, [&](std::string text) { result = text; });
        EXPECT_TRUE(testing::run_until([&] { return result.has_value(); }, testing::kWindowWait)) << script;
        return result.value_or("(no answer)");
    }
    // Waits until the page's script gives `expected`.
    static bool shows(uint32_t id, const std::string& script, const std::string& expected)
    {
        std::string last;
        const bool met = testing::run_until(
            [&] {
                last = eval(id, script);
                return last == expected;
            },
            testing::kWindowWait);
        EXPECT_EQ(last, expected) << script;
        return met;
    }
    // The bodies of the page messages that reached the App from `from` on.
    static std::vector<std::string> page_messages(size_t from = 0)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < s_window->events.size(); ++i)
            if (const auto* user = std::get_if<UserEvent>(&s_window->events[i]))
                if (const auto* m = std::get_if<PageIpc>(user))
                    out.push_back(m->body);
        return out;
    }
    // Connects through the page's wallet, and waits for the answer: every
    // message posted before it has been through the gate by then.
    static void connect_and_wait(uint32_t id)
    {
        const size_t before = s_connects.size();
        eval(id, "window.connect(), 1");
        ASSERT_TRUE(testing::run_until([&] { return s_connects.size() > before; }, testing::kWindowWait));
    }

    static inline testing::GuiWindow* s_window = nullptr;
    static inline std::map<std::string, std::pair<std::string, std::string>>* s_pages = nullptr;
    static inline SoupServer* s_server = nullptr;
    static inline unsigned s_port = 0;
    static inline std::vector<std::string> s_connects;
    static inline std::map<std::string, int> s_requests;
    static inline std::vector<std::string> s_signed;
    static inline SoupServerMessage* s_held = nullptr;
};

TEST_F(PageScriptTest, ADappSeesTheWalletAndNoHiddenHalf)
{
    const uint32_t tab = open(url("/wallet"));
    const auto wallets = core::Json::parse(eval(tab, "window.walletStandardWallets()"));
    ASSERT_EQ(wallets.size(), 1u) << wallets;
    EXPECT_EQ(wallets[0]["name"], "vorlen");
    EXPECT_EQ(wallets[0]["version"], "1.0.0");
    EXPECT_EQ(wallets[0]["chains"], core::Json::parse(R"(["solana:mainnet","solana:devnet","solana:localnet"])"));
    EXPECT_EQ(wallets[0]["features"].size(), 7u) << wallets[0]["features"];
    EXPECT_EQ(wallets[0]["accounts"], 0);
    // Page code finds the page world's hooks, never the browser's.
    EXPECT_EQ(eval(tab,
                  "Object.getOwnPropertyNames(window).filter((n) => n.startsWith('__vorlen'))"
                  ".map((n) => n.split('_')[2]).sort()"),
        R"(["vorlenAccount","vorlenSettle"])");
    // Nor any message handler: the page's window.ipc is its only way out.
    EXPECT_EQ(eval(tab, "[typeof window.webkit?.messageHandlers?.vorlen, typeof window.webkit?.messageHandlers?.ipc]"),
        R"(["undefined","undefined"])");
    EXPECT_EQ(eval(tab, "typeof window.vorlenInternal"), R"("undefined")");
}

TEST_F(PageScriptTest, TheWalletsCallsReachTheirFlows)
{
    const uint32_t tab = open(url("/a"));
    eval(tab, "window.wallet().features['solana:signMessage'].signMessage({ message: new Uint8Array([1, 2, 300]) })"
              ".then((r) => { window.signed = [Array.from(r[0].signature), Array.from(r[0].signedMessage)]; }), 1");
    EXPECT_TRUE(shows(tab, "window.signed ?? null", "[[9,9],[1,2,44]]"));
    eval(tab, "window.wallet().features['solana:signTransaction'].signTransaction("
              "{ transaction: new Uint8Array([1]), chain: 'solana:devnet' }, { transaction: new Uint8Array([2]) })"
              ".then((r) => { window.batch = r.map((o) => Array.from(o.signedTransaction)); }), 1");
    EXPECT_TRUE(shows(tab, "window.batch ?? null", "[[7],[8]]"));
    EXPECT_EQ(s_signed, (std::vector<std::string>{"message 1,2,44", "batch 2 solana:devnet"}));
}

TEST_F(PageScriptTest, InternalPagesGetTheirApiAndNoWallet)
{
    const uint32_t tab = open(std::string(kNewTabUrl));
    eval(tab, "window.vorlenInternal.snapshot().catch((e) => { window.refused = e.message; }), 1");
    EXPECT_TRUE(shows(tab, "window.refused ?? null", core::json_quote("not available yet")));
    EXPECT_EQ(eval(tab, "Object.isFrozen(window.vorlenInternal)"), "true");
    EXPECT_EQ(eval(tab, "(() => { let w = null; window.dispatchEvent(new CustomEvent('wallet-standard:app-ready',"
                        " { detail: { register: (x) => { w = x; } } })); return w; })()"),
        "null");
}

TEST_F(PageScriptTest, OnlyARealKeyOpensATab)
{
    const uint32_t tab = open(url("/a"));
    const size_t tabs = app().tabs.size();
    const size_t from = s_window->events.size();
    eval(tab, R"(window.forge({ method: 'key', params: { key: 't', code: 'KeyT', ctrl: true, shift: false, alt: false } }), 1)");
    connect_and_wait(tab);
    EXPECT_EQ(app().tabs.size(), tabs);
    const auto messages = page_messages(from);
    EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& m) { return m.find("KeyT") != m.npos; }));

    // The keyboard reaches the page, whose browser half forwards the key.
    const std::string display = std::getenv("DISPLAY");
    testing::run_command({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(s_window->xid())}, {"DISPLAY=" + display});
    app().find_tab(tab)->webview->focus_webview();
    testing::run_until([] { return false; }, 200ms);
    const auto pressed = testing::run_command({"/usr/bin/xdotool", "key", "ctrl+t"}, {"DISPLAY=" + display});
    ASSERT_EQ(pressed.status, 0) << pressed.err;
    EXPECT_TRUE(testing::run_until([&] { return app().tabs.size() == tabs + 1; }, testing::kWindowWait));
    EXPECT_EQ(app().tabs.back().url, kNewTabUrl);
}

// The browser's answers to a page's own requests are no gesture of the
// user's: a page that asks for a window at each refusal, with no press in
// it, opens none.
TEST_F(PageScriptTest, AnswersToThePageOpenNoWindows)
{
    const size_t tabs = app().tabs.size();
    const uint32_t tab = open(url("/asker"));
    // Each ask heard is an event the App has handled by the time it has the
    // page's new name, which WebKit hands over after them.
    ASSERT_TRUE(testing::run_until(
        [&] { return app().find_tab(tab) && app().find_tab(tab)->title == "asked 20"; }, testing::kWindowWait));
    EXPECT_EQ(app().tabs.size(), tabs + 1);
}

// A frame of another origin gets nowhere, even with the page's own token;
// the page itself, sending the very same message, does.
TEST_F(PageScriptTest, AnotherOriginsFrameIsNotThePage)
{
    const uint32_t tab = open(url("/frame"));
    const size_t from = s_window->events.size();
    eval(tab, "window.handOver(), 1");
    EXPECT_TRUE(shows(tab, "window.tried ?? null", core::json_quote("handler failed, ipc failed, parent failed")));
    connect_and_wait(tab);
    EXPECT_EQ(s_connects, (std::vector<std::string>{fmt::format("{} false \"http://127.0.0.1:{}\"", tab, s_port)}));
    EXPECT_EQ(std::ranges::count_if(page_messages(from), [](const std::string& m) { return m.find("\"frame\"") != m.npos; }), 0);

    eval(tab, "window.forge({ method: 'wallet:connect', id: 1, params: { silent: true, frame: 1 } }), 1");
    connect_and_wait(tab);
    EXPECT_EQ(s_connects.size(), 3u);
    EXPECT_EQ(s_connects[1], fmt::format("{} true \"http://127.0.0.1:{}\"", tab, s_port));
}

// A page shown under no origin of its own, which only the browser itself
// loads (a page's own move there is refused), is given no wallet, and even
// a well-formed message with its valid token reaches nothing.
TEST_F(PageScriptTest, OnlyPagesWithAnOriginTalk)
{
    const uint32_t page = open(url("/a"));
    const std::string token = app().find_tab(page)->token->get();
    for (const char* move : {"location.href = 'data:text/html,<title>moved</title>'",
             "const a = document.createElement('a'); a.href = 'data:text/html,<title>moved</title>';"
             " document.body.append(a); a.click()"}) {
        SCOPED_TRACE(move);
        const size_t from = s_window->events.size();
        eval(page, std::string(move) + "; 1");
        EXPECT_TRUE(testing::run_until([&] { return finished(page, url("/a"), from); }, testing::kWindowWait));
        EXPECT_EQ(eval(page, "location.href"), core::json_quote(url("/a")));
        // The refused load gave the page its token back.
        EXPECT_TRUE(testing::run_until([&] { return app().find_tab(page)->token->get() == token; }, testing::kWindowWait));
    }

    const std::string connect = "window.forge({ method: 'wallet:connect', id: 1, params: { silent: true, opaque: 1 } }), 1";
    for (const char* address : {"data:text/html,<title>opaque</title>", "about:blank"}) {
        SCOPED_TRACE(address);
        s_connects.clear();
        const uint32_t tab = open(address);
        eval(tab, std::string(forge) + "; 1");
        EXPECT_EQ(eval(tab, "window.wallet()"), "null");
        const size_t from = s_window->events.size();
        eval(tab, connect);
        ASSERT_TRUE(testing::run_until(
            [&] { return std::ranges::any_of(page_messages(from), [](const std::string& m) { return m.find("opaque") != m.npos; }); },
            testing::kWindowWait));
        connect_and_wait(page);
        EXPECT_EQ(s_connects, (std::vector<std::string>{fmt::format("{} false \"http://127.0.0.1:{}\"", page, s_port)}));
    }
    s_connects.clear();
    eval(page, connect);
    connect_and_wait(page);
    EXPECT_EQ(s_connects.size(), 2u);
    EXPECT_EQ(s_connects[0], fmt::format("{} true \"http://127.0.0.1:{}\"", page, s_port));
}

TEST_F(PageScriptTest, WhatTheLeavingPagePostsIsDropped)
{
    const uint32_t tab = open(url("/a"));
    eval(tab, "window.held = () => window.forge({ method: 'wallet:connect', id: 1, params: { silent: true, held: 1 } }), 1");
    const size_t from = s_window->events.size();
    s_held = nullptr;
    app().find_tab(tab)->webview->load_url(url("/held"));
    // The next load has started and its document is held back: page A
    // still shows, and posts.
    ASSERT_TRUE(testing::run_until(
        [&] {
            for (size_t i = from; i < s_window->events.size(); ++i)
                if (const auto* user = std::get_if<UserEvent>(&s_window->events[i]))
                    if (const auto* l = std::get_if<PageLoad>(user); l && l->tab_id == tab && l->started())
                        return s_held != nullptr;
            return false;
        },
        testing::kWindowWait));
    app().find_tab(tab)->webview->eval_script("window.held()", ScriptFor::User);
    const auto posted = [&] {
        return std::ranges::any_of(page_messages(from), [](const std::string& m) { return m.find("\"held\"") != m.npos; });
    };
    ASSERT_TRUE(testing::run_until(posted, testing::kWindowWait));
    soup_server_message_unpause(std::exchange(s_held, nullptr));
    ASSERT_TRUE(testing::run_until([&] { return finished(tab, url("/held"), from); }, testing::kWindowWait));
    connect_and_wait(tab);
    EXPECT_EQ(s_connects, (std::vector<std::string>{fmt::format("{} false \"http://127.0.0.1:{}\"", tab, s_port)}));
}

// A load that never brings its document (here a refused download) leaves
// the page in place, and the page keeps talking to the browser.
TEST_F(PageScriptTest, APageStaysHeardAfterALoadThatNeverCame)
{
    const uint32_t tab = open(url("/attach"));
    const std::string before = app().find_tab(tab)->token->get();
    const size_t from = s_window->events.size();
    app().find_tab(tab)->webview->eval_script("document.getElementById('a').click()", ScriptFor::User);
    ASSERT_TRUE(testing::run_until([&] { return finished(tab, url("/attach"), from); }, testing::kWindowWait));
    EXPECT_EQ(eval(tab, "location.href"), core::json_quote(url("/attach")));
    EXPECT_TRUE(testing::run_until([&] { return app().find_tab(tab)->token->get() == before; }, testing::kWindowWait));
    connect_and_wait(tab);
    EXPECT_EQ(s_connects.size(), 1u);
}

// A download refused from another origin: the tab goes back to naming and
// trusting the page it still shows, so that page's calls are its own.
TEST_F(PageScriptTest, ARefusedDownloadLeavesTheTabOnThePageShown)
{
    const uint32_t tab = open(url("/attach-other"));
    const size_t from = s_window->events.size();
    app().find_tab(tab)->webview->eval_script("document.getElementById('a').click()", ScriptFor::User);
    // The page is given its token back once the download's load ended.
    auto kept = [&] {
        for (size_t i = from; i < s_window->events.size(); ++i)
            if (const auto* user = std::get_if<UserEvent>(&s_window->events[i]))
                if (const auto* l = std::get_if<PageLoad>(user); l && l->tab_id == tab && l->stage == LoadStage::Kept)
                    return true;
        return false;
    };
    ASSERT_TRUE(testing::run_until(kept, 30s));
    EXPECT_EQ(app().find_tab(tab)->url, url("/attach-other"));
    EXPECT_EQ(core::json_member(app().find_tab(tab)->info, "origin"), fmt::format("http://127.0.0.1:{}", s_port));
    connect_and_wait(tab);
    EXPECT_EQ(s_connects.back(), fmt::format("{} false \"http://127.0.0.1:{}\"", tab, s_port));
}

TEST_F(PageScriptTest, ARedirectedPageIsTrustedAsWhereItLanded)
{
    const uint32_t tab = open(url("/redirect"), url("/b", "localhost"));
    EXPECT_EQ(app().find_tab(tab)->url, url("/b", "localhost"));
    connect_and_wait(tab);
    EXPECT_EQ(s_connects.back(), fmt::format("{} false \"http://localhost:{}\"", tab, s_port));
}

TEST_F(PageScriptTest, FindCountsStepsAndWraps)
{
    const uint32_t many = open(url("/many"));
    const auto result = [&](uint32_t id) {
        const auto& r = app().find_tab(id)->find_result;
        return r ? fmt::format("{}/{}", r->active, r->matches) : std::string("none");
    };
    find_in_page(app(), "needle", true, false);
    EXPECT_TRUE(testing::run_until([&] { return result(many) == "1/2000"; }, testing::kWindowWait)) << result(many);

    // Script, style and noscript text is not searched.
    const uint32_t few = open(url("/few"));
    std::vector<std::string> seen;
    const auto step = [&](bool forward, bool next) {
        app().find_tab(few)->find_result.reset();
        find_in_page(app(), "needle", forward, next);
        EXPECT_TRUE(testing::run_until([&] { return result(few) != "none"; }, testing::kWindowWait));
        seen.push_back(result(few));
    };
    step(true, false);
    step(true, true);
    step(true, true);
    step(true, true);
    step(false, true);
    step(true, false);
    EXPECT_EQ(seen, (std::vector<std::string>{"1/3", "2/3", "3/3", "1/3", "3/3", "1/3"}));
    set_find_open(app(), false);
}

TEST_F(PageScriptTest, AReadingStyleReplacesThePagesSheets)
{
    const uint32_t tab = open(url("/styled"));
    const std::string background = "getComputedStyle(document.documentElement).backgroundColor";
    ASSERT_TRUE(shows(tab, background, core::json_quote("rgb(1, 2, 3)")));
    eval(tab, "window.marker = 7");
    choose_reading_style(app(), "paper", "site");
    EXPECT_TRUE(shows(tab, background, core::json_quote("rgb(251, 250, 246)")));
    EXPECT_EQ(eval(tab, "getComputedStyle(document.getElementById('p')).color"), core::json_quote("rgb(28, 27, 25)"));
    // A sheet the page adds later is switched off as well.
    eval(tab, "const s = document.createElement('style'); s.id = 'late';"
              "s.textContent = 'html{background:rgb(9,9,9) !important}'; document.head.append(s); 1");
    EXPECT_TRUE(shows(tab, "document.getElementById('late').sheet.disabled", "true"));
    EXPECT_EQ(eval(tab, background), core::json_quote("rgb(251, 250, 246)"));
    // The site keeps its style on its next page.
    load(tab, url("/styled2"));
    EXPECT_TRUE(shows(tab, background, core::json_quote("rgb(251, 250, 246)")));
    // Its own look comes back without a reload.
    eval(tab, "window.marker = 8");
    choose_reading_style(app(), "site", "site");
    EXPECT_TRUE(shows(tab, background, core::json_quote("rgb(1, 2, 3)")));
    EXPECT_EQ(eval(tab, "window.marker"), "8");
}

TEST_F(PageScriptTest, EverySheetColoursThePage)
{
    const uint32_t tab = open(url("/styled"));
    const std::pair<const char*, const char*> cases[] = {
        {"paper", "rgb(251, 250, 246) rgb(28, 27, 25)"},
        {"ostrand", "rgb(255, 255, 248) rgb(17, 17, 17)"},
        {"newsprint", "rgb(241, 237, 226) rgb(26, 26, 26)"},
        {"solarized", "rgb(253, 246, 227) rgb(88, 110, 117)"},
        {"grotesk", "rgb(255, 255, 255) rgb(17, 17, 17)"},
        {"lowpower", "rgb(0, 0, 0) rgb(255, 255, 255)"},
        {"phosphor", "rgb(7, 10, 7) rgb(125, 255, 140)"},
        {"unstyled", "rgb(255, 255, 255) rgb(0, 0, 0)"},
    };
    for (const auto& [id, colours] : cases) {
        SCOPED_TRACE(id);
        choose_reading_style(app(), id, "site");
        EXPECT_TRUE(shows(tab,
            "((s) => s.backgroundColor + ' ' + s.color)(getComputedStyle(document.documentElement))",
            core::json_quote(colours)));
    }
}

TEST_F(PageScriptTest, ThePageReportsItselfAndPlainTextGetsItsSheet)
{
    const size_t from = s_window->events.size();
    const uint32_t icon = open(url("/icon"));
    const std::string info = fmt::format(
        R"({{"method":"page:info","params":{{"favicon":"{}","contentType":"text/html"}},"token":"{}"}})",
        url("/img/i.png"), app().find_tab(icon)->token->get());
    EXPECT_TRUE(testing::run_until(
        [&] { return std::ranges::count(page_messages(from), info) == 1; }, testing::kWindowWait));

    const uint32_t text = open(url("/text"));
    EXPECT_TRUE(shows(text, "((s) => s.backgroundColor + ' ' + s.color)(getComputedStyle(document.documentElement))",
        core::json_quote("rgb(251, 250, 246) rgb(28, 27, 25)")));
    EXPECT_EQ(eval(text, "getComputedStyle(document.querySelector('pre')).whiteSpace"), core::json_quote("pre-wrap"));
}

// While the user sends the tab elsewhere, the page being left keeps
// posting with its own token, as fast as it can: nothing it asks is judged
// by the address the tab is going to.
TEST_F(PageScriptTest, ThePageBeingLeftGainsNothingFromTheNextAddress)
{
    // Every millisecond, ten calls of what only the other kind of page may
    // ask, with the page's own token.
    const auto flood = [](const std::string& method, const std::string& params) {
        return fmt::format(R"(let id = 0;
const settle = Object.getOwnPropertyNames(window).find((n) => n.startsWith('__vorlenSettle_'));
const token = settle.slice('__vorlenSettle_'.length);
setInterval(() => {{
  for (let i = 0; i < 10; ++i)
    window.ipc.postMessage(JSON.stringify({{ method: '{}', params: {}, id: ++id, token }}));
}}, 1);
1)",
            method, params);
    };
    struct Case {
        const char* name;
        std::string from;
        std::string method;
        std::string params;
        std::string to;
    };
    const Case cases[] = {
        {"a site page asks to go elsewhere as the new-tab page", url("/a"), "internal:go",
            core::json_quote(url("/moved")), std::string(kNewTabUrl)},
        {"the new-tab page asks for the wallet as a site", std::string(kNewTabUrl), "wallet:connect",
            R"({ silent: false })", url("/b")},
    };
    int moves = 0;
    app().slots.navigate_tab = [&moves](App& a, uint32_t tab, std::string text) {
        ++moves;
        navigate_tab(a, tab, text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moves = 0;
        s_requests.clear();
        const uint32_t tab = open(c.from);
        eval(tab, flood(c.method, c.params));
        // The flood is under way before the user moves.
        const size_t before = s_window->events.size();
        ASSERT_TRUE(testing::run_until([&] { return page_messages(before).size() > 200; }, testing::kWindowWait));
        const size_t from = s_window->events.size();
        navigate_tab(app(), tab, c.to);
        EXPECT_TRUE(testing::run_until([&] { return finished(tab, c.to, from); }, testing::kWindowWait));
        // Messages posted up to the new page's commit are all in.
        connect_and_wait(open(url("/a")));
        const size_t flooded = std::ranges::count_if(
            page_messages(from), [&](const std::string& m) { return m.find(c.method) != m.npos; });
        EXPECT_GT(flooded, 0u);
        EXPECT_EQ(moves, 0);
        EXPECT_EQ(s_requests["/moved"], 0);
        EXPECT_EQ(app().find_tab(tab)->url, c.to);
        // Only the check connection above reached the wallet.
        EXPECT_EQ(s_connects.size(), 1u) << fmt::format("{}", fmt::join(s_connects, "\n"));
        s_connects.clear();
    }
    fill_navigation_slots(app());
}

} // namespace
} // namespace vorlen::browser
