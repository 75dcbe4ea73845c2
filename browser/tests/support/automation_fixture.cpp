/*
 * Runs automation scripts and single steps against an in-process App on a fake clock. The
 * constructor fills the App's tab, navigation and command slots and gives the runner a context
 * with the invoker, the clock and a sink that appends to `lines`. Closures posted through the
 * invoker run at once, and the `after_each` hook then settles loads and trust lookups before the
 * post returns.
 */
#include "support/automation_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/automation/automation.h"
#include "browser/src/automation/automation_commands.h"
#include "browser/src/commands/commands.h"
#include "browser/src/nav/address.h"
#include "support/automation_launch.h"
#include "support/files.h"

namespace vorlen::testing {

void SyncInvoker::post_to_app(std::move_only_function<void(browser::App&)> closure)
{
    // Counted before the closed check, so dropped closures show in `posts` too.
    ++posts;
    if (closed)
        return;
    closure(m_app);
    if (after_each)
        after_each(m_app);
}

void ScriptedWebview::eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done)
{
    // Recorded before the lookup, so unanswered scripts are listed too. The match is on the exact
    // text, and a known answer calls `done` before this returns.
    evaluated.emplace_back(script);
    if (const auto answer = answers.find(std::string(script)); answer != answers.end())
        done(answer->second);
    else
        m_pending.push_back(std::move(done));
}

// The lambdas capture `this`, so a fixture must stay where it was built.
AutomationFixture::AutomationFixture()
    : test(dir.path() / "profile")
    , invoker(test.app)
    , context{invoker, test.clock, [this](const core::Json& line) { lines.push_back(line); }}
    , start(test.clock.now())
{
    test.app.wall_clock_ms = [] { return uint64_t{5000}; };
    browser::fill_tab_slots(test.app);
    browser::fill_navigation_slots(test.app);
    browser::fill_command_slots(test.app);
    invoker.after_each = [this](browser::App& app) {
        for (browser::Tab& tab : app.tabs) {
            if (loads_finish && tab.loading) {
                tab.loading = false;
                tab.title = "Title of " + tab.url;
            }
            // A load finished just above counts here, so one pass can take a tab from loading to
            // resolved. `is_object` comes first because `value` throws on other JSON types.
            const bool resolving = tab.info.is_object() && tab.info.value("kind", "") == "loading";
            if (!tab.loading && resolving && trust_resolves)
                tab.info = tab.url.starts_with("vorlen://") ? core::Json{{"kind", "internal"}}
                                                            : core::Json{{"kind", "sol"}, {"info", {{"site", "x"}}}};
        }
    };
}

std::optional<int> AutomationFixture::run(std::string_view script)
{
    const auto path = dir.path() / "script.json";
    write_file(path, script);
    return browser::run_automation_script(path, context);
}

browser::StepOutcome AutomationFixture::step(std::string_view step_json)
{
    return browser::run_automation_step(context, *core::parse_json(step_json));
}

int64_t AutomationFixture::step_ok(std::string_view step_json)
{
    lines.clear();
    const int64_t before = elapsed_ms();
    const auto outcome = step(step_json);
    if (!outcome)
        ADD_FAILURE() << step_json << " failed: "
                      << (std::holds_alternative<std::string>(outcome.error()) ? std::get<std::string>(outcome.error())
                                                                              : "the browser is gone");
    return elapsed_ms() - before;
}

std::vector<std::string> AutomationFixture::printed() const
{
    return dump_lines(lines);
}

int64_t AutomationFixture::elapsed_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(test.clock.now() - start).count();
}

void AutomationFixture::open_loaded_tab(std::string url)
{
    browser::open_tab(test.app, std::move(url), true);
    // No post runs the hook here, so it is called by hand; with `loads_finish` off the tab stays
    // loading.
    invoker.after_each(test.app);
}

ScriptedWebview& AutomationFixture::open_scripted_tab(std::string url)
{
    browser::Tab& tab = test.add_tab(std::move(url));
    tab.loading = false;
    tab.info = {{"kind", "web"}};
    auto webview = std::make_unique<ScriptedWebview>();
    // Taken before the move: the view keeps its address when the pointer changes owner, and the
    // reference lasts while the tab holds it.
    ScriptedWebview& handle = *webview;
    tab.webview = std::move(webview);
    test.app.active_tab = tab.id;
    return handle;
}

} // namespace vorlen::testing
