// The approval dialog in the browser's own window: queued as the wallet
// flows queue it, drawn over a dimmed page, answered with real keys.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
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
    uint64_t queue(const char* fixture, bool locked)
    {
        Approval approval;
        approval.payload = testing::approval_payload(fixture, locked);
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
    ASSERT_TRUE(testing::run_until([&] { return window.w.ui_loaded() >= 3; }, 30s));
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

} // namespace
} // namespace vorlen::browser
