#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/automation/automation_context.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::testing {

// Runs each posted closure at once on the test's App, as the main thread
// would between its events, then lets the test move the browser on (a load
// finishing). A closed invoker drops closures unrun, as an ended event loop
// does.
class SyncInvoker final : public browser::AppInvoker {
public:
    explicit SyncInvoker(browser::App& app)
        : m_app(app)
    {
    }
    void post_to_app(std::move_only_function<void(browser::App&)> closure) override;

    bool closed = false;
    size_t posts = 0;
    std::function<void(browser::App&)> after_each;

private:
    browser::App& m_app;
};

// A tab's web view that answers evaluations from a table of scripts; a
// script it has no answer for is never answered (a page that hangs).
class ScriptedWebview final : public browser::WebviewHandle {
public:
    std::map<std::string, std::string> answers;
    std::vector<std::string> evaluated;

    void load_url(std::string_view) override { }
    void reload_page() override { }
    void stop_loading() override { }
    void show_stopped_page(std::string_view) override { }
    void go_back_forward(bool) override { }
    void history_go(int32_t) override { }
    std::pair<bool, bool> can_go_back_forward() override { return {false, false}; }
    void eval_script(std::string_view script, browser::ScriptFor) override { evaluated.emplace_back(script); }
    void eval_isolated_script(std::string_view script, browser::ScriptFor) override { evaluated.emplace_back(script); }
    void eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done) override;
    void set_zoom(double) override { }
    void focus_webview() override { }
    void open_inspector() override { }
    void set_background(browser::PackedRgb) override { }
    void set_bounds(bool, const browser::Rect&) override { }

private:
    // Held, never called: the page does not answer.
    std::vector<std::move_only_function<void(std::string)>> m_pending;
};

// An App on a fake clock driven through the automation runner: every line
// it prints is kept, and loads finish as soon as they start unless the test
// says otherwise.
struct AutomationFixture {
    AutomationFixture();

    // Writes the script text to a file and runs it.
    std::optional<int> run(std::string_view script);
    // Runs one step.
    browser::StepOutcome step(std::string_view step_json);
    // Runs one step that must succeed, with only its own lines kept; the
    // milliseconds it waited.
    int64_t step_ok(std::string_view step_json);
    // The printed lines as compact JSON.
    std::vector<std::string> printed() const;
    // Milliseconds the clock moved since the fixture was made.
    int64_t elapsed_ms() const;
    // Opens a tab and lets its load finish.
    void open_loaded_tab(std::string url);
    // A loaded tab with a scripted web view, activated.
    ScriptedWebview& open_scripted_tab(std::string url);

    TempDir dir;
    TestApp test;
    SyncInvoker invoker;
    std::vector<core::Json> lines;
    browser::AutomationContext context;
    // Loads finish, and sol:// sites resolve, after each posted closure.
    bool loads_finish = true;
    bool trust_resolves = true;
    std::chrono::steady_clock::time_point start;
};

} // namespace vorlen::testing
