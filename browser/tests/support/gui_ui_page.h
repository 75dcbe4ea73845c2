#pragma once

// The interface page harness: one interface page shown as the browser shows
// it, for the tests of the chrome, the approval dialog, the sidebar, the
// handle and the kit.
//
// The page is served by the real `vorlen-ui` responder from the embedded
// files (plus any fixture files the test adds), gets the real interface
// bridge script (`window.vorlen`, `__vorlenEmit`, `__vorlenSettle`) and runs
// in a web view made by the shell's own `create_native_webview` on a web
// context of the test's own, locale en-US. The view fills a window of the
// size the test asks for at the screen's top-left corner, so view and screen
// coordinates are the same. Window tests run under their own X server
// (browser/tests/gui/run-with-display, 1600 by 1000).
//
//     UiPage page({.page = "handle/index.html", .width = 8, .height = 600});
//     ASSERT_EQ(page.error(), "");
//     page.move(2, 300);                         // real input (xdotool)
//     page.press();
//     auto start = page.wait_for("sidebar:resize-start");
//     page.emit("chrome:snapshot", snapshot);    // as the native side pushes it
//     auto title = page.eval("return document.title");
//     EXPECT_EQ(page.violations(), core::Json::array());
//     page.set_theme("dark");                    // live, no reload
//     page.shot("handle-dark");                  // PNG into $VORLEN_TEST_SHOTS
//
// Everything runs on the test's thread: each call that waits runs the GLib
// main loop meanwhile, so the page's messages arrive and it paints.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/src/app/shell.h"
#include "core/src/json.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorlen::testing {

struct UiPageOptions {
    // The page, as its path under vorlen-ui://app/ ("sidebar/index.html", or
    // a fixture file of `files`).
    std::string page;
    // The view's size, which is also the window's.
    int width = 1000;
    int height = 700;
    // "light" or "dark" from the start.
    std::string theme = "light";
    // Which interface web view the page plays. The chrome and the handle get
    // a transparent view over the window's own background, the sidebar its
    // opaque background, as in the browser.
    browser::UiWebviewId role = browser::UiWebviewId::Chrome;
    // Fixture files served beside the embedded ones, as (name, bytes): a test
    // page that loads the kit as ../ui/kit.js, say. An embedded name cannot
    // be replaced.
    std::vector<std::pair<std::string, std::string>> files;
    // Pages are told the system asks for reduced motion (GTK's animations
    // are off). WebKit reads it as a page starts, so it is set here.
    bool reduced_motion = false;
};

// The sidebar page as the browser shows it beside a tab, `width` by
// `height`.
inline UiPageOptions sidebar_page_options(std::string theme, int width, int height, bool reduced_motion = false)
{
    return UiPageOptions{.page = "sidebar/index.html",
        .width = width,
        .height = height,
        .theme = std::move(theme),
        .role = browser::UiWebviewId::Sidebar,
        .files = {},
        .reduced_motion = reduced_motion};
}

class UiPage {
public:
    // Builds the window and loads the page; error() says when it failed.
    // `probes` run in the page's world as each document starts, after the
    // bridge and before the page's own scripts: a benchmark's timing hooks.
    explicit UiPage(UiPageOptions options, std::vector<std::string> probes = {});
    ~UiPage();
    UiPage(const UiPage&) = delete;
    UiPage& operator=(const UiPage&) = delete;

    // Empty once the page has loaded; otherwise why it did not.
    const std::string& error() const;

    // -- From the page: what it posted through window.ipc, oldest first,
    // each parsed (a body that is not JSON is kept as a JSON string).
    const std::vector<core::Json>& messages() const;
    // Their "channel" members, in order ("" where there is none).
    std::vector<std::string> channels() const;
    void clear_messages();
    // Waits for the first message of `channel` not yet returned by an
    // earlier wait_for and returns it; none after the timeout.
    std::optional<core::Json> wait_for(
        std::string_view channel, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Runs the loop for `span` and returns how many messages arrived in it:
    // for checking that something is NOT sent.
    size_t quiet_for(std::chrono::milliseconds span);

    // -- To the page, as the native side does it.
    // Calls the page's listeners of `channel` with `data` (emit_to_ui).
    void emit(std::string_view channel, const core::Json& data);
    // Settles the page's request `id` with a value or an error text
    // (settle_ui_request).
    void settle(uint64_t id, const std::expected<core::Json, std::string>& outcome);

    // Runs `body` as the body of an async function in the page and returns
    // its awaited result as JSON (objects keep their members' order;
    // undefined gives null), or the error text.
    std::expected<core::Json, std::string> eval(std::string_view body);
    // Runs the loop until `expression` (JavaScript) is true in the page.
    bool wait_true(std::string_view expression, std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Every content-security-policy violation the page's documents reported
    // since their load began: [{directive, blocked, sample, source, line}].
    core::Json violations();

    // -- The system's colour scheme, live: "dark" or "light", through the
    // toolkit as the browser's set_theme does. True once the page sees it
    // and the window shows it.
    bool set_theme(std::string_view appearance);

    // -- Real input through the X server, in view coordinates.
    void move(int x, int y);
    // Presses or releases a button (1 the primary) where the pointer is.
    void press(int button = 1);
    void release(int button = 1);
    // Moves, then presses and releases `count` times.
    void click(int x, int y, int count = 1);
    // Moves from (x0, y) to (x1, y) in `steps` steps, letting the page see
    // each one.
    void drag_steps(int x0, int x1, int y, int steps);
    // xdotool key names, such as "ctrl+t".
    void key(std::string_view keys);
    // Gives the keyboard focus to this window, or to another one.
    void focus();
    void focus_elsewhere();

    // -- The view.
    // Resizes the view and the window (as the native layout does).
    void resize(int width, int height);
    // The pixel at (x, y) as the X server shows it: red, green, blue.
    std::array<int, 3> pixel(int x, int y) const;
    // Runs the loop until the pixel at (x, y) satisfies `test`.
    bool wait_pixel(int x, int y, const std::function<bool(const std::array<int, 3>&)>& test,
        std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Saves a picture of the window as `name`.png in the folder that
    // VORLEN_TEST_SHOTS names (nothing without it); the file, or empty.
    std::filesystem::path shot(std::string_view name);
    // Runs the loop for `span`.
    void pump(std::chrono::milliseconds span);
    // Returns once what the page has drawn so far is on the screen.
    void settle();

    unsigned long xid() const;
    WebKitWebView* web_view() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

} // namespace vorlen::testing
