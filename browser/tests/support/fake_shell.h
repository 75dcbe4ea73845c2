#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/src/app/shell.h"
#include "core/src/json.h"
#include <nlohmann/json.hpp>

namespace vorlen::testing {

// Shared by a fake and its test: every call as a line of text, in order.
using CallLog = std::shared_ptr<std::vector<std::string>>;

// A web view that records what the App asks of it.
class FakeWebview final : public browser::WebviewHandle {
public:
    FakeWebview(std::string name, CallLog log)
        : m_name(std::move(name))
        , m_log(std::move(log))
    {
    }

    void load_url(std::string_view url) override;
    void reload_page() override;
    void stop_loading() override;
    void show_stopped_page(std::string_view url) override;
    void go_back_forward(bool forward) override;
    void history_go(int32_t steps) override;
    std::pair<bool, bool> can_go_back_forward() override;
    void eval_script(std::string_view script, browser::ScriptFor purpose) override;
    void eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done) override;
    void eval_isolated_script(std::string_view script, browser::ScriptFor purpose) override;
    void set_zoom(double level) override;
    void focus_webview() override;
    void open_inspector() override;
    void set_background(browser::PackedRgb colour) override;
    void set_bounds(bool visible, const browser::Rect& bounds) override;

    // What `can_go_back_forward` answers.
    std::pair<bool, bool> history{false, false};

private:
    void record(const std::string& call);

    std::string m_name;
    CallLog m_log;
};

// Keeps the closures posted to the App; a test runs them by hand.
class FakeInvoker final : public browser::AppInvoker {
public:
    void post_to_app(std::move_only_function<void(browser::App&)> closure) override;
    // Runs and forgets what was posted so far, oldest first.
    void run_posted(browser::App& app);

    std::vector<std::move_only_function<void(browser::App&)>> posted;
};

// A shell without a window: records every call, hands out fake web views
// that write to the same log, and keeps spawned jobs for the test to run.
class FakeShell final : public browser::Shell {
public:
    FakeShell();

    const CallLog& log() const { return m_log; }
    std::vector<std::chrono::steady_clock::time_point> wake_ups;
    std::vector<std::pair<browser::TaskId, browser::Job>> spawned;
    bool dark = false;
    bool reduced_motion = false;
    std::pair<double, double> size{1360, 880};
    // The document number of each interface web view.
    std::array<uint64_t, 3> ui_loads{1, 1, 1};
    // Every invoker the shell hands out is this one.
    std::shared_ptr<FakeInvoker> invoker = std::make_shared<FakeInvoker>();
    // Every settlement of an interface request, in order.
    struct Settled {
        browser::UiWebviewId webview;
        uint64_t request_id;
        std::expected<core::Json, std::string> outcome;
    };
    std::vector<Settled> settled;
    // When set, spawned jobs go here instead of to `spawned` (a real task
    // runner, for tests on a running loop).
    std::function<void(browser::TaskId, browser::TaskClass, browser::Job)> run_task;

    std::unique_ptr<browser::WebviewHandle> create_tab_webview(uint32_t tab_id,
        std::shared_ptr<browser::PageToken> token, std::shared_ptr<browser::NavigationGuard> guard,
        browser::PackedRgb background) override;
    void raise_ui_webviews() override;
    void emit_to_ui(browser::UiWebviewId id, std::string_view channel, const core::Json& data) override;
    void eval_ui_script(browser::UiWebviewId id, std::string_view script) override;
    void settle_ui_request(
        browser::UiWebviewId id, uint64_t request_id, std::expected<core::Json, std::string> outcome) override;
    void focus_ui_webview(browser::UiWebviewId id) override;
    uint64_t ui_load_number(browser::UiWebviewId id) override;
    void eval_ui_with_result(
        browser::UiWebviewId id, std::string_view script, std::move_only_function<void(std::string)> done) override;
    void layout_ui_webviews(const browser::Layout& layout) override;
    std::pair<double, double> window_size() override;
    browser::Rect sidebar_bounds() override;
    void set_window_title(std::string_view title) override;
    bool is_fullscreen() override;
    bool system_is_dark() override;
    void set_theme(std::string_view appearance) override;
    void set_ui_background(bool is_dark) override;
    void start_window_drag() override;
    void toggle_maximized() override;
    void spawn_task(browser::TaskId id, browser::TaskClass task_class, browser::Job job) override;
    void wake_at(std::chrono::steady_clock::time_point deadline) override;
    bool prefers_reduced_motion() override;
    void set_menu_checked(std::string_view appearance) override;
    void popup_context_menu(std::string_view appearance) override;
    std::optional<core::Bytes> capture_window_png() override;
    std::shared_ptr<browser::AppInvoker> app_invoker() override;

private:
    void record(const std::string& call);

    CallLog m_log;
};

} // namespace vorlen::testing
