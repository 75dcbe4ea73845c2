// The dialog's answer on its way from the chrome's message to the answer
// slot, through the event queue and the dispatcher, in a program whose free
// and operator delete look at every block given back: no freed block may
// hold the password the user typed. (WebKit's own copies, in the web
// process and in the message it hands over, are out of this program's
// reach.)
#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/approval.h"
#include "browser/src/app/event_loop.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "core/tests/memory/freed_memory.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

// Forty characters, a zero and a right-to-left override among them; the
// watch looks for its plain first part, which every copy would hold.
constexpr std::string_view kPassword("Tr0ub4dor&3-horse-staple\0battery\u202Eok9zq#!", 42);
constexpr std::string_view kWatched = "Tr0ub4dor&3-horse-staple";
constexpr std::string_view kEscaped = "Tr0ub4dor&3-horse-staple\\u0000battery\\u202Eok9zq#!";

TEST(AnswerMemory, NoFreedBlockHoldsThePassword)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    fill_ui_dispatch_slots(test.app);
    bool exact = false;
    bool answered = false;
    // The dialog of request 12 has been on screen for its arming time, so
    // its approval is taken.
    Approval& head = test.app.approvals.emplace_back();
    head.id = 12;
    head.shown = test.clock.now();
    test.clock.advance(kApprovalArming);
    test.app.slots.answer_approval = [&](App&, uint64_t id, bool approved, std::optional<DialogReplyFields> fields) {
        answered = true;
        exact = id == 12 && approved && fields && core::secret_text(fields->password) == kPassword
            && core::secret_text(fields->confirm) == kPassword && fields->text.size() == 0;
    };

    GMainContext* context = g_main_context_new();
    {
        EventLoop loop([&](std::optional<AppEvent> event) -> WakeUp {
            if (event)
                return handle_app_event(test.app, std::move(*event));
            return WaitForEvent{};
        }, test.clock, context);
        // The body is built in place, as the shell receives it, so no
        // temporary of the test's own holds the password.
        std::string body;
        body.reserve(256);
        body += R"({"channel":"approval:answer","data":{"id":12,"approved":true,"password":")";
        body += kEscaped;
        body += R"(","confirm":")";
        body += kEscaped;
        body += R"(","text":7}})";
        testing::FreedMemoryWatch watch({reinterpret_cast<const uint8_t*>(kWatched.data()), kWatched.size()});
        ASSERT_TRUE(loop.poster().post(UserEvent(UiIpc{UiWebviewId::Chrome, std::move(body), 1})));
        for (int i = 0; i < 1000 && !answered; ++i)
            g_main_context_iteration(context, FALSE);
        EXPECT_TRUE(answered);
        EXPECT_TRUE(exact);
        EXPECT_EQ(watch.hits(), 0u);
    }
    g_main_context_unref(context);
}

} // namespace
} // namespace vorlen::browser
