// Web views made through the shell, painted while their web process starts:
// WebKit's own drawing waits until the process has said something, and a
// view kept out of the window stays out until brought in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "browser/src/shell/early_paint.h"
#include "browser/src/shell/natives.h"
#include "core/src/json.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// How long a page may take to load on a machine busy with several times its
// cores' work.
constexpr auto kLoadLimit = 60s;

struct Watch {
    // Draws that reached WebKit's own drawing, before and after the view's
    // first load event.
    int draws_before = 0;
    int draws_after = 0;
    bool spoke = false;
    bool finished = false;
};

class EarlyPaintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_window = new testing::GuiWindow; }
    static void TearDownTestSuite() { delete s_window; }
    static inline testing::GuiWindow* s_window = nullptr;

    // A shown view of the tab context under the chrome's strip, loading
    // `url`, that tells `watch` of its load events.
    static WebviewAttributes watched_view(
        const char* name, std::string url, std::chrono::milliseconds limit, Watch& watch)
    {
        WebviewAttributes a;
        a.name = name;
        a.context = s_window->shell().tab_context();
        a.bounds = {0, 84, 600, 400};
        a.visible = true;
        a.url = std::move(url);
        a.first_paint_limit = limit;
        a.on_load = [&watch](LoadStage stage, std::string) {
            watch.spoke = true;
            watch.finished = watch.finished || stage == LoadStage::Finished;
        };
        return a;
    }
};

// Asks for a frame of the view every few milliseconds, as a window being
// resized or animated does, and counts the draws that get through to
// WebKit: a draw handler connected after the view's own ones runs only for
// those.
TEST_F(EarlyPaintTest, WebKitDrawsOnlyOnceTheViewsProcessHasSpoken)
{
    struct Case {
        const char* name;
        const char* url;
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        // However long its process takes to start.
        {"a view loading a page", "data:text/html,<title>early</title><p>early", kLoadLimit},
        // Its process never tells of a load: it paints once its limit has
        // passed.
        {"a view loading nothing", "", 200ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watch watch;
        auto view = create_native_webview(watched_view("early", c.url, c.limit, watch));
        g_signal_connect(view->widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            ++(w->spoke ? w->draws_after : w->draws_before);
            return FALSE;
        }),
            &watch);
        const guint frames = g_timeout_add(3, +[](gpointer widget) -> gboolean {
            gtk_widget_queue_draw(GTK_WIDGET(widget));
            return G_SOURCE_CONTINUE;
        },
            view->widget());
        if (*c.url)
            EXPECT_TRUE(testing::run_until([&] { return watch.finished && watch.draws_after > 0; }, kLoadLimit));
        else
            EXPECT_TRUE(testing::run_until([&] { return watch.draws_after + watch.draws_before > 0; }, kLoadLimit));
        g_source_remove(frames);
        if (*c.url)
            EXPECT_EQ(watch.draws_before, 0);
        else
            EXPECT_FALSE(watch.spoke);
    }
}

// What a page says of itself: whether it is hidden, and its width.
std::string page_state(NativeWebview& view)
{
    std::optional<std::string> state;
    view.eval_script_with_result("document.visibilityState + ' ' + innerWidth", [&](std::string s) { state = std::move(s); });
    EXPECT_TRUE(testing::run_until([&] { return state.has_value(); }, kLoadLimit));
    const auto value = core::parse_json(state.value_or(""));
    return value && value->is_string() ? value->get<std::string>() : "";
}

// A view kept out of the window loads its page hidden at the view's own
// size, and is neither mapped nor drawn until it comes in: when brought in,
// when its web process ends, or once its limit has passed. Raising it over
// the other views leaves it out.
TEST_F(EarlyPaintTest, AViewKeptOutOfTheWindowLoadsHiddenAtItsSize)
{
    enum class Comes { Brought, ProcessEnds, AfterLimit };
    struct Case {
        const char* name;
        Comes comes;
    };
    const Case cases[] = {
        {"brought in", Comes::Brought},
        {"its process ends", Comes::ProcessEnds},
        {"left out past its limit", Comes::AfterLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watch watch;
        const std::chrono::milliseconds limit = c.comes == Comes::AfterLimit ? 3s : kLoadLimit;
        WebviewAttributes a = watched_view("kept-out", "data:text/html,<title>out</title><p>out", limit, watch);
        a.accelerated = false;
        a.kept_out_of_window = true;
        const auto made = std::chrono::steady_clock::now();
        auto view = create_native_webview(std::move(a));
        int draws = 0;
        g_signal_connect(view->widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return FALSE;
        }),
            &draws);
        ASSERT_TRUE(testing::run_until([&] { return watch.finished; }, kLoadLimit));
        view->raise_to_top();
        // The limit's timer runs on this thread's loop and never early: before
        // the limit, the view is still out. On a machine so busy that the
        // short limit passed while the page loaded, the cases with the long
        // one show it.
        if (std::chrono::steady_clock::now() - made < limit) {
            EXPECT_FALSE(gtk_widget_get_mapped(view->widget()));
            EXPECT_EQ(draws, 0);
        }
        if (c.comes != Comes::AfterLimit) {
            EXPECT_EQ(page_state(*view), "hidden 600");
        }

        switch (c.comes) {
        case Comes::Brought:
            bring_into_window(view->web_view());
            break;
        case Comes::ProcessEnds:
            webkit_web_view_terminate_web_process(view->web_view());
            break;
        case Comes::AfterLimit:
            break;
        }
        EXPECT_TRUE(testing::run_until([&] { return gtk_widget_get_mapped(view->widget()) && draws > 0; }, kLoadLimit));
        if (c.comes == Comes::Brought) {
            EXPECT_TRUE(testing::run_until([&] { return page_state(*view) == "visible 600"; }, kLoadLimit));
        }
    }
}

} // namespace
} // namespace vorlen::browser
