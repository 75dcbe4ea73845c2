// The interface pages' bridge in the window's own interface web views, over
// a test page served as the chrome's: what page code can and cannot do to
// it, listeners and settlements, each page's messages as its own, the
// clipboard, forwarded keys, the tab strip's drag and margin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "browser/src/shell/injected_scripts.h"
#include "browser/src/shell/natives.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/run_program.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// The chrome's document policy, a tab strip with a tab, a button and a
// filler, and a style sheet that gives the strip a wide right padding.
constexpr std::string_view kChromePage
    = R"(<!doctype html><html><head><meta charset="utf-8">)"
      R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'self'; style-src 'self'; img-src data: https:">)"
      R"(<title>vorlen</title><link rel="stylesheet" href="chrome.css"></head><body>)"
      R"(<nav id="tabstrip"><div class="tab" id="tab">One <span id="inner">tab</span></div>)"
      R"(<button id="new-tab">+</button><div id="filler"></div></nav><input id="address"></body></html>)";
// The widths place the click targets of the drag test: the tab spans x 0 to 200, the button 200 to
// 240, and the filler takes what remains before the padding. The 140px of padding is what the
// bridge narrows on Linux and leaves alone on macOS.
constexpr std::string_view kChromeSheet
    = "html,body{margin:0;height:100%}#tabstrip{display:flex;height:38px;padding-right:140px;background:#ccc}"
      ".tab{width:200px}#new-tab{width:40px}#filler{flex:1}";
// The sidebar and handle tests only send messages, so their pages need no content of their own.
constexpr std::string_view kPlainPage = "<!doctype html><title>plain</title><p>plain</p>";
const UiFile kPages[] = {
    {"chrome/index.html", kChromePage},
    {"chrome/chrome.css", kChromeSheet},
    {"sidebar/index.html", kPlainPage},
    {"handle/index.html", kPlainPage},
};

// A script run in the page as the body of an async function; its value is
// what the script's JSON.stringify made of it.
core::Json page_json(WebKitWebView* view, std::string_view body)
{
    // The value is JSON twice over. A body that returns JSON.stringify({a: 1}) arrives as a quoted
    // JSON string; the first parse gives the text {"a":1} and the second the object. A failure at
    // any step comes back as a descriptive JSON string, so the caller's comparison fails and
    // prints the reason.
    auto text = testing::call_js(view, body);
    if (!text)
        return core::Json("script failed: " + text.error());
    auto outer = core::parse_json(*text);
    if (!outer || !outer->is_string())
        return core::Json("not a JSON text: " + *text);
    return core::parse_json(outer->get<std::string>()).value_or(core::Json("unparsable"));
}

std::string display() { return std::getenv("DISPLAY"); }

// Sends input through the X server, so the page receives it as the user's and not as events made
// by script. The program gets DISPLAY as its environment, and callers that depend on the input
// check the returned status.
testing::ProgramRun xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    return testing::run_command(arguments, {"DISPLAY=" + display()});
}

// A window whose three interface views show the test pages, ready for scripts once constructed.
// Each test builds its own, so recorded messages, listeners and request numbers start afresh.
struct BridgeWindow {
    BridgeWindow()
        : window(nullptr, kPages)
    {
        // An EXPECT because fatal assertions cannot be used in a constructor; a failed load is
        // reported and the test goes on.
        EXPECT_TRUE(testing::run_until([&] { return window.ui_loaded() == 3; }, testing::kWindowWait))
            << window.load_story();
    }
    WebKitWebView* chrome() { return window.shell().ui_webview(UiWebviewId::Chrome).web_view(); }
    // The bodies every interface web view has posted so far.
    std::vector<std::string> posted(UiWebviewId from = UiWebviewId::Chrome) const
    {
        // Filters by the view the App was told the message came from, and keeps the order of
        // arrival.
        std::vector<std::string> bodies;
        for (const AppEvent& event : window.events)
            if (const auto* user = std::get_if<UserEvent>(&event))
                if (const auto* ipc = std::get_if<UiIpc>(user); ipc && ipc->webview == from)
                    bodies.push_back(ipc->body);
        return bodies;
    }
    // Waits until `count` bodies have come from the chrome.
    std::vector<std::string> await_posted(size_t count)
    {
        // The result of the wait is ignored on purpose: after a timeout the caller gets whatever
        // has come, and its comparison shows what is missing. More than `count` bodies may be
        // returned as well.
        testing::run_until([&] { return posted().size() >= count; }, testing::kWindowWait);
        return posted();
    }
    // Keys reach the page only if the X window has the focus and the chrome view has it within the
    // window. The short wait lets the page take notice before keys are sent.
    void focus_chrome()
    {
        xdotool({"windowfocus", "--sync", std::to_string(window.xid())});
        window.shell().focus_ui_webview(UiWebviewId::Chrome);
        testing::run_until([] { return false; }, 200ms);
    }
    testing::GuiWindow window;
};

TEST(UiBridge, PageCodeCannotReplaceTheBridge)
{
    BridgeWindow w;
    // The script keeps the original objects first, then compares identities after each attempt, so
    // a replacement is noticed even where the assignment raised no exception.
    const core::Json seen = page_json(w.chrome(), R"(
        const api = window.vorlen, emit = window.__vorlenEmit, settle = window.__vorlenSettle;
        const attempts = [
          () => { window.vorlen = {}; },
          () => Object.defineProperty(window, 'vorlen', { value: {} }),
          () => delete window.vorlen,
          () => { window.vorlen.send = () => {}; },
          () => { window.__vorlenEmit = () => {}; },
          () => Object.defineProperty(window, '__vorlenEmit', { get: () => 1 }),
          () => { window.__vorlenSettle = () => {}; },
          () => delete window.__vorlenSettle,
        ];
        // Each attempt fails, silently or with an exception.
        const kept = attempts.map((attempt) => {
          try { attempt(); } catch (e) { /* refused */ }
          return window.vorlen === api && window.__vorlenEmit === emit && window.__vorlenSettle === settle
            && api.send !== undefined;
        });
        return JSON.stringify({
          kept,
          frozen: Object.isFrozen(api),
          platform: api.platform,
          keys: Object.keys(api).sort(),
          hidden: Object.keys(window).filter((k) => k.startsWith('__vorlen')),
        });
    )");
    // One true for each of the eight attempts. The empty "hidden" list means the two internal
    // functions do not show up when a page lists the window's keys.
    EXPECT_EQ(seen, core::parse_json(R"({"kept":[true,true,true,true,true,true,true,true],"frozen":true,)"
                                     R"("platform":"linux","keys":["invoke","on","platform","send"],"hidden":[]})")
                        .value());
}

TEST(UiBridge, ListenersRequestsAndSettlements)
{
    BridgeWindow w;
    Shell& shell = w.window.shell();
    // The second listener throws after noting its event, to show that the third is still called.
    // Listeners and answers are kept on the window because later scripts in the same page read
    // them.
    page_json(w.chrome(), R"(
        window.seen = [];
        vorlen.on('chrome:snapshot', (d) => seen.push('first ' + JSON.stringify(d)));
        vorlen.on('chrome:snapshot', (d) => { seen.push('second ' + JSON.stringify(d)); throw new Error('x'); });
        vorlen.on('chrome:snapshot', (d) => seen.push('third'));
        window.answers = [];
        vorlen.invoke('test:held', { a: 1 }).then((v) => answers.push(v), (e) => answers.push('error ' + e.message));
        vorlen.invoke('test:held').then((v) => answers.push(v), (e) => answers.push('error ' + e.message));
        vorlen.send('sidebar:refresh');
        return JSON.stringify(1);
    )");
    // Posted as written, requests numbered from 1.
    EXPECT_EQ(w.await_posted(3), (std::vector<std::string>{R"({"channel":"test:held","data":{"a":1},"id":1})",
                                     R"({"channel":"test:held","data":null,"id":2})",
                                     R"({"channel":"sidebar:refresh","data":null})"}));

    // Listeners run in order, each time; a big integer comes as its digits.
    shell.emit_to_ui(UiWebviewId::Chrome, "chrome:snapshot", core::Json{{"n", 1}});
    // This is 2^53 + 1, which a JavaScript number cannot hold: it would round to 9007199254740992.
    // Small values such as the 1 above stay numbers.
    shell.emit_to_ui(UiWebviewId::Chrome, "chrome:snapshot", core::Json{{"n", 9007199254740993u}});
    shell.emit_to_ui(UiWebviewId::Chrome, "nobody:listens", 1);
    // A second settlement of one id is ignored; an unknown id too.
    shell.settle_ui_request(UiWebviewId::Chrome, 2, std::unexpected(std::string("no \"test\"\nat all \u00e9")));
    // Had this taken effect, the answers would hold "again" besides the error.
    shell.settle_ui_request(UiWebviewId::Chrome, 2, core::Json("again"));
    // Request 1 is settled after request 2, so the error comes first in the answers, in the order
    // of settlement and not of asking. The value is the largest unsigned 64-bit integer and again
    // arrives as digits.
    shell.settle_ui_request(UiWebviewId::Chrome, 1, core::Json{{"ok", 18446744073709551615u}});
    shell.settle_ui_request(UiWebviewId::Chrome, 7, core::Json("nobody"));
    // The pause gives the emitted events and the promise callbacks time to run before the page's
    // state is read.
    const core::Json state = page_json(w.chrome(), R"(
        await new Promise((resolve) => setTimeout(resolve, 50));
        return JSON.stringify({ seen, answers });)");
    EXPECT_EQ(state, core::parse_json(R"({"seen":["first {\"n\":1}","second {\"n\":1}","third",)"
                                      R"("first {\"n\":\"9007199254740993\"}","second {\"n\":\"9007199254740993\"}","third"],)"
                                      R"("answers":["error no \"test\"\nat all \u00e9",{"ok":"18446744073709551615"}]})")
                         .value());
}

// What the native side hands a page arrives as the data it is: a member
// named "__proto__" (a key a site may put in what it sends) is a member of
// its object, not the object's prototype, and lines break inside texts.
TEST(UiBridge, EmittedDataArrivesAsData)
{
    BridgeWindow w;
    // The listener notes the same object in four ways: its own keys, whether its prototype is
    // still the ordinary one, whether "polluted" can be reached by inheritance, and its text.
    page_json(w.chrome(), R"(
        window.got = [];
        vorlen.on('test:data', (d) => got.push({
          own: Object.keys(d), proto: Object.getPrototypeOf(d) === Object.prototype, inherited: d.polluted ?? null,
          text: JSON.stringify(d) }));
        return JSON.stringify(1);
    )");
    core::Json sent = core::Json::object();
    // Written into a script as an object literal, this key would set the prototype and vanish from
    // the object's own keys.
    sent["__proto__"] = core::Json{{"polluted", true}};
    // U+2028 is a line separator, which older JavaScript did not accept unescaped in a string
    // literal, though JSON allows it.
    sent["lines"] = "a\u2028b\nc";
    // The same key one level down, inside an array, shows that nested objects are kept as data
    // too.
    sent["list"] = core::Json::array({core::Json{{"__proto__", core::Json::array()}}});
    w.window.shell().emit_to_ui(UiWebviewId::Chrome, "test:data", sent);
    const core::Json got = page_json(w.chrome(), R"(
        await new Promise((resolve) => setTimeout(resolve, 50));
        return JSON.stringify(got);)");
    ASSERT_EQ(got.size(), 1u) << got;
    EXPECT_EQ(got[0]["own"], core::parse_json(R"(["__proto__","lines","list"])").value());
    EXPECT_EQ(got[0]["proto"], true);
    EXPECT_EQ(got[0]["inherited"], nullptr);
    // JSON.stringify writes own members only, so a "__proto__" turned into a prototype at either
    // level would be missing here.
    EXPECT_EQ(core::parse_json(got[0]["text"].get<std::string>()).value(), sent);
}

TEST(UiBridge, NativeAnswersAndReloads)
{
    BridgeWindow w;
    App& app = w.window.app();
    // Of the slots, the test fills only these: nav:suggest is answered from the history below,
    // while the other two channels come back as errors that name them.
    fill_ui_dispatch_slots(app);
    app.history.document = core::Json::array({{{"url", "https://more.example/"}, {"title", "More"}, {"visits", 1}}});
    // The requests are awaited one at a time and rejections are caught into the same list, so the
    // results stand in the order of the channels.
    const core::Json answers = page_json(w.chrome(), R"(
        const results = [];
        for (const [channel, data] of [['nav:go', 'x'], ['nav:suggest', 'more'], ['wallet:send', {}]]) {
          try { results.push(await vorlen.invoke(channel, data)); } catch (e) { results.push('error ' + e.message); }
        }
        return JSON.stringify(results);)");
    // "more" opens nothing, and history has it: no refusal is shown.
    EXPECT_EQ(answers, core::parse_json(R"(["error no nav:go",{"top":null,)"
                                        R"("matches":[{"url":"https://more.example/","display":"https://more.example/","title":"More",)"
                                        R"("favicon":null,"verified":false,"frozen":false}]},"error no wallet:send"])")
                           .value());

    // Each load that commits is a new document to answer.
    const uint64_t before = app.shell->ui_load_number(UiWebviewId::Chrome);
    w.window.shell().ui_webview(UiWebviewId::Chrome).reload_page();
    // The constructor waited for three loads, one per interface view, so the reload is the fourth.
    EXPECT_TRUE(testing::run_until([&] { return w.window.ui_loaded() == 4; }, testing::kWindowWait))
        << w.window.load_story();
    EXPECT_EQ(app.shell->ui_load_number(UiWebviewId::Chrome), before + 1);
}

// The interface pages share one web process; each page's messages still
// reach the App as that page's and no other's.
TEST(UiBridge, EachPagesMessagesAreItsOwn)
{
    BridgeWindow w;
    const UiWebviewId pages[] = {UiWebviewId::Sidebar, UiWebviewId::Handle, UiWebviewId::Chrome};
    for (UiWebviewId id : pages)
        page_json(w.window.shell().ui_webview(id).web_view(),
            "vorlen.send('test:from', " + std::to_string(int(id)) + "); return JSON.stringify(1);");
    // Waits for a first message from each page before anything is compared, as the three may
    // arrive in any order.
    testing::run_until([&] {
        return std::ranges::all_of(pages, [&](UiWebviewId id) { return !w.posted(id).empty(); });
    }, testing::kWindowWait);
    for (UiWebviewId id : pages) {
        // Each page sends the number of its own id, so a message filed under another page would
        // show the wrong number or an extra entry.
        const std::string body = R"({"channel":"test:from","data":)" + std::to_string(int(id)) + "}";
        EXPECT_EQ(w.posted(id), std::vector<std::string>{body}) << int(id);
    }
}

TEST(UiBridge, ClipboardIsWrittenInThePage)
{
    BridgeWindow w;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // A known text to start from, so that a clipboard left untouched cannot pass for success.
    gtk_clipboard_set_text(clipboard, "before", -1);
    // The second message is a marker. Had the clipboard message been posted to the App, it would
    // stand before it in the list.
    page_json(w.chrome(), "vorlen.send('clipboard', 5); vorlen.send('sidebar:refresh'); return JSON.stringify(1);");
    EXPECT_EQ(w.await_posted(1), std::vector<std::string>{R"({"channel":"sidebar:refresh","data":null})"});
    std::string text;
    testing::run_until([&] {
        // Returns a newly allocated text, or null when the clipboard has none, hence the check and
        // the g_free. The page writes at a time of its own, so the clipboard is read repeatedly.
        gchar* now = gtk_clipboard_wait_for_text(clipboard);
        text = now ? now : "";
        g_free(now);
        return text == "5";
    }, testing::kWindowWait);
    EXPECT_EQ(text, "5");
}

TEST(UiBridge, ForwardsTheBrowsersShortcuts)
{
    BridgeWindow w;
    w.focus_chrome();
    // With the focus in a text field, ctrl+a is an editing key. It is pressed below but has no
    // line in the expected list, so the page keeps it.
    page_json(w.chrome(), "document.getElementById('address').focus(); return JSON.stringify(1);");
    for (const char* keys : {"ctrl+t", "ctrl+a", "ctrl+shift+t", "F5", "alt+Home"})
        ASSERT_EQ(xdotool({"key", keys}).status, 0) << keys;
    // A key that page code dispatches is not the user's.
    page_json(w.chrome(), R"(
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 't', code: 'KeyT', ctrlKey: true, bubbles: true }));
        return JSON.stringify(1);)");
    // Pressed last as a marker: a forwarded copy of the scripted ctrl+t would appear before it.
    ASSERT_EQ(xdotool({"key", "F12"}).status, 0);
    const std::string key = R"({"channel":"key","data":{"key":"%s","code":"%s","ctrl":%s,"shift":%s,"alt":%s}})";
    // Fills the five places from left to right, each replacement taking the first "%s" still left.
    // With "t", "KeyT", "true", "false", "false" it gives key t, code KeyT, ctrl true, shift and
    // alt false.
    auto line = [&](const char* name, const char* code, const char* ctrl, const char* shift, const char* alt) {
        std::string out = key;
        for (const char* part : {name, code, ctrl, shift, alt})
            out.replace(out.find("%s"), 2, part);
        return out;
    };
    EXPECT_EQ(w.await_posted(5), (std::vector<std::string>{line("t", "KeyT", "true", "false", "false"),
                                     line("T", "KeyT", "true", "true", "false"), line("F5", "F5", "false", "false", "false"),
                                     line("Home", "Home", "false", "false", "true"),
                                     line("F12", "F12", "false", "false", "false")}));
}

TEST(UiBridge, TheTabStripMovesTheWindow)
{
    BridgeWindow w;
    const std::string window = std::to_string(w.window.xid());
    struct Press {
        int x;
        int clicks;
    };
    // The tab, its inner text, the new-tab button, then the filler once and
    // twice.
    for (const Press& press : {Press{40, 1}, Press{90, 1}, Press{220, 1}, Press{800, 1}, Press{800, 2}}) {
        // Height 19 is the middle of the 38px strip. By the sheet's widths, 40 and 90 fall on the
        // tab, 220 on the button and 800 on the filler.
        ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(press.x), "19"}).status, 0);
        // Two clicks 80 milliseconds apart count as a double click.
        ASSERT_EQ(xdotool({"click", "--repeat", std::to_string(press.clicks), "--delay", "80", "1"}).status, 0);
        // Clicks far apart in time are never one double click.
        testing::run_until([] { return false; }, 600ms);
    }
    // Below the strip nothing moves the window.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, "800", "60"}).status, 0);
    ASSERT_EQ(xdotool({"click", "1"}).status, 0);
    testing::run_until([] { return false; }, 300ms);
    // Only the filler answers: its single click gives the first drag, and the double click gives a
    // drag at its first press and a zoom at its second. The tab, its inner text, the button and
    // the point below the strip add nothing.
    EXPECT_EQ(w.posted(), (std::vector<std::string>{R"({"channel":"window:drag"})", R"({"channel":"window:drag"})",
                              R"({"channel":"window:zoom"})"}));
}

TEST(UiBridge, TheTabStripKeepsANarrowMargin)
{
    BridgeWindow w;
    // The computed style is what applies after all style sheets, so it shows the bridge's margin
    // winning over the page's 140px.
    const core::Json padding = page_json(
        w.chrome(), "return JSON.stringify(getComputedStyle(document.getElementById('tabstrip')).paddingRight);");
    EXPECT_EQ(padding, "8px");
}

// On macOS the bridge leaves keys and the strip's margin to the system.
TEST(UiBridge, DarwinForwardsNothing)
{
    BridgeWindow w;
    std::vector<std::string> bodies;
    WebviewAttributes a;
    a.name = "chrome";
    a.context = w.window.shell().ui_context();
    a.url = "vorlen-ui://app/chrome/index.html";
    // The same bridge script made for another platform, in a view of the test's own beside the
    // window's. Its messages go to on_ipc below and not to the window's events, so posted() would
    // not show them.
    a.scripts = {interface_bridge_script("darwin")};
    a.bounds = {0, 0, 1360, 400};
    a.visible = true;
    bool loaded = false;
    a.on_ipc = [&](std::string body) { bodies.push_back(std::move(body)); };
    a.on_load = [&](LoadStage stage, std::string) { loaded = loaded || stage == LoadStage::Finished; };
    // Declared after the list and the flag that its callbacks write to, so the view is destroyed
    // before them.
    auto view = create_native_webview(std::move(a));
    ASSERT_TRUE(testing::run_until([&] { return loaded; }, testing::kWindowWait));
    view->set_bounds(true, {0, 0, 1360, 400});
    xdotool({"windowfocus", "--sync", std::to_string(w.window.xid())});
    // focus_chrome would give the focus to the window's own chrome view, so the same two steps are
    // done here for this one.
    view->focus_webview();
    testing::run_until([] { return false; }, 200ms);
    // Modifiers are left out because ctrl+t sends a keydown for Control before the one for t.
    page_json(view->web_view(), R"(
        window.keys = [];
        window.addEventListener('keydown', (e) => { if (!['Control', 'Alt', 'Shift'].includes(e.key)) keys.push(e.key); });
        return JSON.stringify(1);)");
    for (const char* keys : {"ctrl+t", "F5", "alt+Home"})
        ASSERT_EQ(xdotool({"key", keys}).status, 0) << keys;
    // Key presses arrive through the X server while the script is already running, so it looks for
    // them up to 100 times, 50 milliseconds apart, about five seconds in all.
    const core::Json seen = page_json(view->web_view(), R"(
        for (let i = 0; i < 100 && keys.length < 3; i++) await new Promise((resolve) => setTimeout(resolve, 50));
        return JSON.stringify({ keys, platform: vorlen.platform,
          padding: getComputedStyle(document.getElementById('tabstrip')).paddingRight });)");
    EXPECT_EQ(seen, core::parse_json(R"({"keys":["t","F5","Home"],"platform":"darwin","padding":"140px"})").value());
    // The three keys did reach the page, as its own listener shows, so the empty list means the
    // bridge let them pass without forwarding them.
    EXPECT_EQ(bodies, std::vector<std::string>{});
}

} // namespace
} // namespace vorlen::browser
