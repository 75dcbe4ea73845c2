// The approval dialog in the browser's own window: queued as the wallet
// flows queue it, drawn over a dimmed page, answered with real keys.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/commands/commands.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/shell/natives.h"
#include "core/src/wallet/secret.h"
#include "core/src/wallet/wallet.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/approval_fixtures.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

struct DialogWindow {
    testing::GuiWindow w;
    // What reached the answer slot: (id, approved).
    std::vector<std::pair<uint64_t, bool>> answers;

    DialogWindow()
    {
        App& app = w.app();
        testing::fill_interface_slots(app);
        app.slots.answer_approval = [this](App&, uint64_t id, bool approved, std::optional<DialogReplyFields>) {
            answers.emplace_back(id, approved);
        };
        open_tab(app, "data:text/html,<body style=\"background:rgb(200,200,200)\">", true);
    }

    App& app() { return w.app(); }

    core::Json eval(const std::string& expression) { return testing::eval_ui(w, UiWebviewId::Chrome, expression); }
    bool chrome_true(const std::string& expression) { return testing::ui_holds(w, UiWebviewId::Chrome, expression); }
    void key(const std::string& name) { testing::xdotool({"key", "--window", std::to_string(w.xid()), name}, 60ms); }
    void focus_window() { testing::focus_window(w); }
    uint64_t queue(const char* fixture, bool locked, std::optional<uint32_t> tab = std::nullopt)
    {
        return queue(testing::approval_payload(fixture, locked), tab);
    }
    uint64_t queue(core::Json payload, std::optional<uint32_t> tab = std::nullopt)
    {
        Approval approval;
        approval.tab = tab;
        approval.payload = std::move(payload);
        approval.id = approval.payload["id"].get<uint64_t>();
        approval.callbacks.push_back(noop_approval_callback());
        const uint64_t id = approval.id;
        queue_approval(app(), std::move(approval));
        // Called outside the loop's handler: the loop learns of the timers
        // this set.
        w.loop().wake_now();
        return id;
    }
    bool pixel_is(int x, int y, const std::function<bool(const Rgb&)>& test)
    {
        return testing::wait_pixel(w, x, y, test, 15s);
    }
};

TEST(ApprovalWindow, DialogOverADimmedPageAnsweredWithKeys)
{
    DialogWindow window;
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, 30s)) << window.w.load_story();
    const Rgb grey{200, 200, 200};
    ASSERT_TRUE(window.pixel_is(400, 500, [&](const Rgb& p) { return p == grey; }));
    ASSERT_TRUE(window.chrome_true("document.querySelectorAll('#tabs .tab').length === 1"));
    // The toolbar as the chrome paints it, not the window showing through
    // before its first frame.
    const Rgb toolbar{247, 245, 239};
    ASSERT_TRUE(window.pixel_is(1000, 41, [&](const Rgb& p) { return p == toolbar; }));
    window.focus_window();

    const uint64_t add = window.queue("add", true);
    ASSERT_TRUE(window.chrome_true("!approval.hidden && approval.querySelector('.title')"));
    EXPECT_EQ(window.eval("approval.querySelector('.title').textContent"), "Add an account");
    EXPECT_TRUE(window.pixel_is(400, 500, [](const Rgb& p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }));
    EXPECT_EQ(window.w.pixel(1000, 41), toolbar);
    // The card's rounded corner, its entrance played out: just inside its
    // box the dimmed page shows, where the foot's light ground starts a
    // little further in.
    ASSERT_TRUE(window.chrome_true("approval.getAnimations().every((a) => a.playState === 'finished')"));
    const core::Json card = window.eval("(() => { const r = approval.getBoundingClientRect();"
                                        " return [Math.round(r.left), Math.round(r.bottom)]; })()");
    ASSERT_TRUE(card.is_array()) << card;
    const int left = card[0].get<int>();
    const int bottom = card[1].get<int>();
    EXPECT_TRUE(window.pixel_is(left + 20, bottom - 12, [](const Rgb& p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }));
    const Rgb corner = window.w.pixel(left + 2, bottom - 3);
    EXPECT_TRUE(corner[0] < 170 && corner[1] < 170 && corner[2] < 170) << corner[0] << "," << corner[1] << "," << corner[2];
    window.w.save_shot("approval-window-add");

    // A real Escape rejects; the slot records it and the approval stays
    // until the queue finishes it.
    ASSERT_TRUE(window.chrome_true("document.activeElement && document.activeElement.name === 'secret-password'"));
    window.key("Escape");
    ASSERT_TRUE(testing::run_until([&] { return !window.answers.empty(); }, 10s));
    EXPECT_EQ(window.answers, (std::vector<std::pair<uint64_t, bool>>{{add, false}}));
    finish_approval(window.app(), add, false);
    window.w.loop().wake_now();

    // Return in the new password with an empty confirmation moves on.
    const uint64_t create = window.queue("setup-create", false);
    ASSERT_TRUE(window.chrome_true("approval.querySelector('.title') && approval.querySelector('.title').textContent === 'Create a wallet'"));
    ASSERT_TRUE(window.chrome_true("document.activeElement && document.activeElement.name === 'secret-password'"));
    window.key("a");
    window.key("Return");
    EXPECT_TRUE(window.chrome_true("document.activeElement && document.activeElement.name === 'secret-confirm'"));

    // The approval gone, the scrim goes with it.
    finish_approval(window.app(), create, false);
    window.w.loop().wake_now();
    EXPECT_TRUE(window.chrome_true("approval.hidden && scrim.hidden"));
    EXPECT_TRUE(window.pixel_is(400, 500, [&](const Rgb& p) { return p == grey; }));
}

// A page that counts every press and click that reaches it.
constexpr const char* kCountingPage
    = "data:text/html,<body style=\"background:rgb(200,200,200)\"><script>window.hits = 0;"
      " for (const type of ['mousedown', 'mouseup', 'click']) addEventListener(type, () => { hits += 1; }, true);"
      "</script>";

// The value of a script in a tab's page, as JSON (null when no answer comes).
core::Json tab_value(App& app, uint32_t tab_id, const std::string& expression)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab || !tab->webview)
        return core::Json();
    // Shared with the callback, which a page that answers late still calls.
    auto text = std::make_shared<std::optional<std::string>>();
    tab->webview->eval_script_with_result(expression, [text](std::string t) { *text = std::move(t); });
    testing::run_until([&] { return text->has_value(); }, 5s);
    return *text ? core::parse_json(**text).value_or(core::Json()) : core::Json();
}

// However the tab under the dialog came to be shown, real clicks on the
// dialog's buttons reach the dialog, and none reaches the page drawn under it.
TEST(ApprovalWindow, ClicksOnTheDialogNeverReachThePageUnderIt)
{
    struct Case {
        const char* name;
        // Shows the counting page under a "message" dialog: the page's tab
        // and the approval.
        std::function<std::pair<uint32_t, uint64_t>(DialogWindow&)> show;
    };
    const auto open_counting = [](DialogWindow& window) -> uint32_t {
        open_tab(window.app(), kCountingPage, true);
        return window.app().active_tab.value_or(0);
    };
    const Case cases[] = {
        {"a switch to the tab and back",
            [&](DialogWindow& window) {
                const uint32_t first = window.app().active_tab.value_or(0);
                const uint32_t tab = open_counting(window);
                const uint64_t id = window.queue("message", false);
                activate_tab(window.app(), first);
                activate_tab(window.app(), tab);
                return std::pair{tab, id};
            }},
        {"the browser bringing the asking tab forward",
            [&](DialogWindow& window) {
                const uint32_t first = window.app().active_tab.value_or(0);
                const uint32_t tab = open_counting(window);
                activate_tab(window.app(), first);
                return std::pair{tab, window.queue("message", false, tab)};
            }},
        {"a new tab opened under the dialog",
            [&](DialogWindow& window) {
                const uint64_t id = window.queue("message", false);
                return std::pair{open_counting(window), id};
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogWindow window;
        ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, testing::kWindowWait))
            << window.w.load_story();
        const auto [tab, id] = c.show(window);
        window.w.loop().wake_now();
        ASSERT_TRUE(testing::run_until([&] { return tab_value(window.app(), tab, "hits") == 0; }, testing::kWindowWait));
        ASSERT_EQ(window.app().active_tab, tab);
        // The dialog in place and armed, as a person waits to see it.
        ASSERT_TRUE(window.chrome_true("!approval.hidden && approval.querySelector('[data-role=approve]')"
                                       " && !approval.querySelector('[data-role=approve]').disabled"
                                       " && approval.getAnimations().every((a) => a.playState === 'finished')"));
        window.focus_window();
        for (const bool approve : {true, false}) {
            const size_t before = window.answers.size();
            testing::click_in_view(window.w, UiWebviewId::Chrome,
                std::string("approval.querySelector('[data-role=") + (approve ? "approve" : "reject") + "]')");
            ASSERT_TRUE(testing::run_until([&] { return window.answers.size() > before; }, 15s))
                << (approve ? "approve" : "reject") << " was not answered; the page counted "
                << tab_value(window.app(), tab, "hits");
            EXPECT_EQ(window.answers.back(), (std::pair{id, approve}));
        }
        EXPECT_EQ(tab_value(window.app(), tab, "hits"), 0);
    }
}

// A review that asks for the password opens at its top: its red warning
// is in view, and the password field that takes the keys stands whole
// above the foot, for one transaction as for a long batch, whose later
// rows come in after the first frame. In either appearance.
TEST(ApprovalWindow, ALockedReviewShowsItsWarningAndItsWholePasswordField)
{
    DialogWindow window;
    App& app = window.app();
    // An encrypted wallet, locked: each review asks for its password.
    {
        auto wallet = app.wallet->lock();
        wallet->set_kdf_settings({14, 8, 1});
        ASSERT_TRUE(core::restore_from_phrase(*wallet, testing::kAbandon, testing::kPassword, testing::kPassword));
        core::lock_wallet(*wallet);
    }
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, testing::kWindowWait))
        << window.w.load_story();
    ASSERT_TRUE(window.pixel_is(400, 500, [](const Rgb& p) { return p == Rgb{200, 200, 200}; }));
    window.focus_window();

    core::Json batch = testing::approval_payload("batch", true);
    batch["analysis"]["warnings"] = {"Calls Dra1n\u20261111, which dravik.sol has not declared"};
    batch["analysis"]["undeclared"] = 1;
    struct Case {
        const char* name;
        core::Json payload;
        size_t blocks;
        size_t rows;
    };
    const std::vector<Case> cases = {
        {"single", testing::approval_payload("transaction-danger", true), 0, 1},
        // Two blocks of the eight open, four instructions each.
        {"batch", batch, 8, 8},
    };
    // Where the warning and the field stand against what the dialog shows:
    // the card above its foot, and the body's box for what scrolls in it.
    const std::string seen = R"JS((() => {
        const body = approval.querySelector('.body');
        const foot = approval.querySelector('.foot').getBoundingClientRect();
        const card = approval.getBoundingClientRect();
        const shown = (node) => {
          if (!node) return 'missing';
          const r = node.getBoundingClientRect();
          let top = card.top;
          let bottom = foot.top;
          if (body.contains(node)) {
            const b = body.getBoundingClientRect();
            top = Math.max(top, b.top);
            bottom = Math.min(bottom, b.bottom);
          }
          return r.height > 0 && r.top >= top - 0.5 && r.bottom <= bottom + 0.5
            ? 'whole' : `${Math.round(r.top)}..${Math.round(r.bottom)} in ${Math.round(top)}..${Math.round(bottom)}`;
        };
        const field = approval.querySelector('[name="secret-password"]');
        return { top: body.scrollTop, warning: shown(approval.querySelector('.banner.bad')), field: shown(field),
          focused: document.activeElement === field };
      })())JS";
    for (const char* theme : {"light", "dark"}) {
        if (std::string(theme) == "dark")
            run_command(app, "appearance:dark");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + theme);
            const uint64_t id = window.queue(c.payload);
            ASSERT_TRUE(window.chrome_true("!approval.hidden && document.activeElement"
                                           " && document.activeElement.name === 'secret-password'"));
            ASSERT_TRUE(window.chrome_true("approval.getAnimations().every((a) => a.playState === 'finished')"));
            // Every block of the batch and every row shown open are in, made
            // a slice a frame after the first; then a little more time for
            // anything that would still move the body.
            ASSERT_TRUE(window.chrome_true(fmt::format("approval.querySelectorAll('details.tx').length === {}"
                                                       " && approval.querySelectorAll('li.instruction').length === {}",
                c.blocks, c.rows)));
            testing::run_until([] { return false; }, 1s);
            // As it opened, and once a key is typed into the field.
            for (const char* moment : {"opened", "typed"}) {
                SCOPED_TRACE(moment);
                if (std::string(moment) == "typed") {
                    window.key("a");
                    ASSERT_TRUE(window.chrome_true("approval.querySelector('[name=\"secret-password\"]').value === 'a'"));
                }
                const core::Json where = window.eval(seen);
                EXPECT_EQ(where["top"], 0) << where;
                EXPECT_EQ(where["warning"], "whole") << where;
                EXPECT_EQ(where["field"], "whole") << where;
                EXPECT_EQ(where["focused"], true) << where;
            }
            window.w.save_shot(std::string("approval-window-locked-") + c.name + "-" + theme);
            finish_approval(app, id, false);
            window.w.loop().wake_now();
            ASSERT_TRUE(window.chrome_true("approval.hidden"));
        }
    }
}

// A dialog that comes while the chrome is still painted on the CPU (in the
// first half-second after start-up) brings its compositing at once: no
// frame shows the page under the dialog black while the window waits for
// the chrome's first composited frame.
TEST(ApprovalWindow, AnEarlyDialogNeverShowsThePageBlack)
{
    DialogWindow window;
    window.w.shell().late_compositing().set_after_load(std::chrono::hours(1));
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, testing::kWindowWait))
        << window.w.load_story();
    ASSERT_TRUE(window.pixel_is(400, 500, [](const Rgb& p) { return p == Rgb{200, 200, 200}; }));
    ASSERT_FALSE(window.w.shell().late_compositing().composited());

    // The window paints frame after frame until 60 have been seen.
    testing::FrameWatch watch(
        window.w.shell().window(), 400, 500, [](const Rgb& p) { return p[0] < 30 && p[1] < 30 && p[2] < 30; }, 60);
    window.queue("add", true);
    EXPECT_TRUE(testing::run_until([&] { return watch.frames() >= 60; }, testing::kWindowWait));
    EXPECT_TRUE(window.w.shell().late_compositing().composited());
    EXPECT_EQ(watch.counted(), 0) << "of " << watch.frames() << " frames";
    EXPECT_TRUE(window.pixel_is(400, 500, [](const Rgb& p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }));
}

// Stretched over the window for a dialog, the chrome has nothing new to
// show until it is sent the dialog: the window paints no frame between the
// queueing and that snapshot, then paints the dialog over the dimmed page.
// When no snapshot comes, the window paints again by itself.
TEST(ApprovalWindow, TheWindowPaintsOnceTheChromeIsSentItsDialog)
{
    struct Case {
        const char* name;
        bool sent;
    };
    for (const Case c : {Case{"the dialog sent", true}, Case{"no snapshot sent", false}}) {
        SCOPED_TRACE(c.name);
        int paints = 0;
        std::optional<int> paints_before;
        DialogWindow window;
        App& app = window.app();
        ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, testing::kWindowWait))
            << window.w.load_story();
        ASSERT_TRUE(window.pixel_is(400, 500, [](const Rgb& p) { return p == Rgb{200, 200, 200}; }));
        // Held as long as the snapshot may take on a loaded machine: what
        // ends the hold here is the snapshot, or its bound when none comes.
        if (c.sent)
            window.w.shell().frame_hold().set_longest(testing::kWindowWait);
        g_signal_connect(window.w.shell().window(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return FALSE;
        }),
            &paints);
        auto build = std::move(app.slots.build_chrome_snapshot);
        app.slots.build_chrome_snapshot = [&, build = std::move(build)](App& a) -> std::optional<core::Json> {
            if (a.approvals.empty())
                return build(a);
            if (!paints_before)
                paints_before = paints;
            return c.sent ? build(a) : std::nullopt;
        };
        // Whatever was still to paint before the queueing is painted.
        testing::run_until([] { return false; }, 300ms);
        paints = 0;
        window.queue("add", true);
        ASSERT_TRUE(testing::run_until([&] { return paints_before.has_value(); }, testing::kWindowWait));
        if (c.sent) {
            EXPECT_EQ(*paints_before, 0);
            EXPECT_TRUE(window.pixel_is(400, 500, [](const Rgb& p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }));
        } else {
            EXPECT_TRUE(testing::run_until([&] { return paints > 0; }, testing::kWindowWait));
        }
    }
}

// A test-only look into the dialog's closed shadow roots: each root the
// chrome attaches is kept in `testShadow.roots`, and every time words or a
// key are put into one, `testShadow.unstyled` counts those not yet styled
// by the root's own sheet (a styled word or key has a solid border) at that
// moment, before any paint.
constexpr const char* kShadowWatch = R"(
(() => {
  const attach = Element.prototype.attachShadow;
  const watch = { roots: [], unstyled: 0 };
  Object.defineProperty(window, 'testShadow', { value: watch });
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    watch.roots.push(root);
    new MutationObserver(() => {
      for (const item of root.querySelectorAll('li, .key'))
        if (getComputedStyle(item).borderTopStyle !== 'solid') watch.unstyled += 1;
    }).observe(root, { childList: true, subtree: true });
    return root;
  };
})();
)";

// A revealed phrase is drawn in the dialog by the native side's
// "chrome:secret". A chrome that reloads while it shows is sent the words
// again and draws the same grid, styled from its first frame; neither the
// snapshot nor the chrome's document holds a word.
TEST(ApprovalWindow, AReloadedChromeShowsThePhraseAgain)
{
    DialogWindow window;
    App& app = window.app();
    app.slots.approval_secret = approval_secret;
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, testing::kWindowWait))
        << window.w.load_story();
    NativeWebview& chrome = window.w.shell().ui_webview(UiWebviewId::Chrome);
    WebKitUserScript* watch = webkit_user_script_new(kShadowWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(chrome.web_view()), watch);
    webkit_user_script_unref(watch);
    size_t loads = window.w.ui_loaded();
    const auto reload = [&] {
        chrome.reload_page();
        ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() > loads; }, testing::kWindowWait))
            << window.w.load_story();
        loads = window.w.ui_loaded();
        ASSERT_TRUE(window.chrome_true("typeof testShadow === 'object'")) << "the watch was not in the reloaded chrome";
    };
    reload();

    const std::vector<std::string> words = testing::fixture_phrase_words();
    std::string phrase;
    for (const std::string& word : words)
        phrase += (phrase.empty() ? "" : " ") + word;
    Approval approval;
    approval.payload = testing::approval_payload("secret-phrase");
    approval.id = approval.payload["id"].get<uint64_t>();
    approval.secret = ApprovalSecret{"phrase", core::secret_from_text(phrase)};
    approval.callbacks.push_back(noop_approval_callback());
    queue_approval(app, std::move(approval));
    window.w.loop().wake_now();

    const std::string grid = "(() => { const root = testShadow.roots.find((r) => r.host.isConnected);"
                             " return root ? [...root.querySelectorAll('ol.words > li')].map((li) => li.textContent) : null; })()";
    const std::string leak = "[document.documentElement.outerHTML, document.body.textContent].some((t) => "
        + core::dump_json(core::Json(words)) + ".some((w) => t.includes(w)))";
    const auto look = [&](const std::string& shot) {
        SCOPED_TRACE(shot);
        EXPECT_TRUE(window.chrome_true(grid + " && " + grid + ".length === 12")) << window.eval(grid);
        EXPECT_EQ(window.eval(grid), core::Json(words));
        EXPECT_EQ(window.eval("testShadow.unstyled"), 0);
        EXPECT_EQ(window.eval(leak), false);
        const auto snapshot = app.slots.build_chrome_snapshot(app);
        ASSERT_TRUE(snapshot);
        const std::string dumped = core::dump_json(*snapshot);
        for (const std::string& word : words)
            EXPECT_EQ(dumped.find(word), std::string::npos) << word;
        // The window shows the dialog over the dimmed page a little after
        // the chrome has drawn it.
        EXPECT_TRUE(window.pixel_is(200, 700, [](const Rgb& p) { return p[0] < 150 && p[1] < 150 && p[2] < 150; }));
        testing::run_until([] { return false; }, 1500ms);
        window.w.save_shot(shot);
    };
    look("approval-window-phrase-light");
    reload();
    look("approval-window-phrase-reloaded-light");
    run_command(app, "appearance:dark");
    reload();
    look("approval-window-phrase-reloaded-dark");
}

} // namespace
} // namespace vorlen::browser
