#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browser/src/app/page_token.h"
#include "browser/src/app/task.h"
#include "core/src/bytes.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The interface web views.
enum class UiWebviewId : uint8_t { Chrome = 0, Sidebar = 1, Handle = 2 };

// Shared between a tab and its web view's navigation rule.
struct NavigationGuard {
    std::mutex mutex;
    // The URL whose load started last in the tab.
    std::string url;
    // The browser itself has just asked for a vorlen:// address here.
    bool internal_requested = false;
    // How many loads the browser has sent the tab on (navigations and
    // reloads); the web view's reports carry the count they were made at.
    uint64_t sent = 0;
};

// Where a page message comes from: the page's own script world (window.ipc),
// or the browser's isolated world, which page code cannot reach.
enum class PageChannel : uint8_t { Page, Browser };

// The window layout, in logical pixels.
struct Layout {
    std::optional<uint32_t> active_tab;
    double width = 0;
    double height = 0;
    // Where tab pages begin: the chrome's height.
    double page_top = 0;
    // The sidebar's visible width (animated) and its full width.
    double sidebar_width = 0;
    double sidebar_full_width = 0;
    double find_progress = 0;
    // The chrome covers the whole window.
    bool overlay = false;
    // A drag of the sidebar's edge is in progress.
    bool resizing = false;
    bool handle_shown = false;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A colour packed as red in the low byte, then green, then blue.
using PackedRgb = uint32_t;

// Whom a script the browser evaluates in a page is run for. WebKit runs every
// such script as a gesture of the user's, so the page may ask for a window
// while it runs: a script run at the user's or the automation's word allows
// that, the browser's own answers and notices to the page never do, or a
// page would get a window for each request it makes.
enum class ScriptFor : uint8_t { User, Page };

// One web view, driven by the App on the main thread.
class WebviewHandle {
public:
    virtual ~WebviewHandle() = default;

    virtual void load_url(std::string_view url) = 0;
    virtual void reload_page() = 0;
    virtual void stop_loading() = 0;
    // Shows the browser's own page saying that the page at `url` stopped,
    // with `url` as the view's address: a reload loads it again. Its load is
    // not reported, and it runs no page script.
    virtual void show_stopped_page(std::string_view url) = 0;
    virtual void go_back_forward(bool forward) = 0;
    virtual void history_go(int32_t steps) = 0;
    // (can go back, can go forward)
    virtual std::pair<bool, bool> can_go_back_forward() = 0;
    virtual void eval_script(std::string_view script, ScriptFor purpose) = 0;
    // The callback runs once with the result as JSON text; for the user.
    virtual void eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done) = 0;
    // Evaluates in the browser's own script world of the page, which page
    // code cannot see or reach; queued like `eval_script`.
    virtual void eval_isolated_script(std::string_view script, ScriptFor purpose) = 0;
    virtual void set_zoom(double level) = 0;
    virtual void focus_webview() = 0;
    virtual void open_inspector() = 0;
    virtual void set_background(PackedRgb colour) = 0;
    // Hidden web views keep their place.
    virtual void set_bounds(bool visible, const Rect& bounds) = 0;
};

// Reaches the App from any thread: the closure runs later on the main
// thread, or never when the event loop has ended.
class AppInvoker {
public:
    virtual ~AppInvoker() = default;
    virtual void post_to_app(std::move_only_function<void(App&)> closure) = 0;
};

// The App's handle on the desktop: the window, its web views, the event
// loop's wake-up and worker threads. Called on the main thread only.
class Shell {
public:
    virtual ~Shell() = default;

    // The web view draws the tab's next page token into `token` as each of
    // its loads starts.
    virtual std::unique_ptr<WebviewHandle> create_tab_webview(uint32_t tab_id, std::shared_ptr<PageToken> token,
        std::shared_ptr<NavigationGuard> guard, PackedRgb background)
        = 0;
    virtual void raise_ui_webviews() = 0;
    virtual void emit_to_ui(UiWebviewId id, std::string_view channel, const core::Json& data) = 0;
    // Runs a script the caller built in the interface web view: for a
    // message that carries a secret, whose script lives in a zeroing buffer.
    virtual void eval_ui_script(UiWebviewId id, std::string_view script) = 0;
    // A value settles the request, a text rejects it.
    virtual void settle_ui_request(UiWebviewId id, uint64_t request_id, std::expected<core::Json, std::string> outcome)
        = 0;
    virtual void focus_ui_webview(UiWebviewId id) = 0;
    // Counts the documents an interface web view has shown: raised as each
    // load commits, so an answer meant for one page is never taken by the
    // next, which numbers its requests from 1 again.
    virtual uint64_t ui_load_number(UiWebviewId id) = 0;
    virtual void eval_ui_with_result(
        UiWebviewId id, std::string_view script, std::move_only_function<void(std::string)> done)
        = 0;
    virtual void layout_ui_webviews(const Layout& layout) = 0;
    // Logical pixels.
    virtual std::pair<double, double> window_size() = 0;
    virtual Rect sidebar_bounds() = 0;
    virtual void set_window_title(std::string_view title) = 0;
    virtual bool is_fullscreen() = 0;
    virtual bool system_is_dark() = 0;
    virtual void set_theme(std::string_view appearance) = 0;
    virtual void set_ui_background(bool dark) = 0;
    virtual void start_window_drag() = 0;
    // Maximises a resizable window, or restores a maximised one.
    virtual void toggle_maximized() = 0;
    // Runs the job on a task thread; its result, or the error that kept it
    // from running, comes back as `TaskDone` for the continuation stored
    // under the id. The desktop shell hands it to a `TaskRunner` over the
    // event loop's poster; it never blocks and never aborts.
    virtual void spawn_task(TaskId id, TaskClass task_class, Job job) = 0;
    virtual void wake_at(std::chrono::steady_clock::time_point deadline) = 0;
    virtual bool prefers_reduced_motion() = 0;
    virtual void set_menu_checked(std::string_view appearance) = 0;
    virtual void popup_context_menu(std::string_view appearance) = 0;
    virtual std::optional<core::Bytes> capture_window_png() = 0;
    // A new invoker over the event loop (`make_app_invoker`).
    virtual std::shared_ptr<AppInvoker> app_invoker() = 0;
};

} // namespace vorlen::browser
