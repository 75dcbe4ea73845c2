/*
 * Drives the window with xdotool and reads its interface pages by evaluating script in them.
 * Waiting is done by running the loop through `run_until`, so the window keeps handling events and
 * painting between checks. `click_in_view` combines both halves: it asks the page where an element
 * is, then sends real pointer input there.
 */
#include "support/gui_window_input.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <utility>

#include "browser/src/app/tabs.h"
#include "browser/src/app/view_controls.h"
#include "browser/src/commands/commands.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "support/gui_harness.h"
#include "support/run_program.h"

namespace vorlen::testing {

using namespace std::chrono_literals;

void fill_interface_slots(browser::App& app)
{
    browser::fill_tab_slots(app);
    browser::fill_navigation_slots(app);
    browser::fill_command_slots(app);
    browser::fill_view_control_slots(app);
    browser::fill_chrome_snapshot_slots(app);
    browser::fill_ui_dispatch_slots(app);
}

// A missing answer fails the test but still returns null, as does text that is not JSON, so
// callers must cope with null.
core::Json eval_ui(GuiWindow& w, browser::UiWebviewId view, const std::string& expression)
{
    std::optional<std::string> text;
    w.app().shell->eval_ui_with_result(view, expression, [&](std::string t) { text = std::move(t); });
    EXPECT_TRUE(run_until([&] { return text.has_value(); }, 15s)) << expression;
    return text ? core::parse_json(*text).value_or(core::Json()) : core::Json();
}

bool ui_holds(GuiWindow& w, browser::UiWebviewId view, const std::string& expression, std::chrono::milliseconds limit)
{
    // The double negation turns any truthy value into a real `true`, which the comparison needs;
    // null counts as not yet true.
    return run_until([&] { return eval_ui(w, view, "!!(" + expression + ")") == true; }, limit);
}

bool wait_pixel(GuiWindow& w, int x, int y, const std::function<bool(const std::array<int, 3>&)>& test,
    std::chrono::milliseconds limit)
{
    return run_until([&] { return test(w.pixel(x, y)); }, limit);
}

void xdotool(std::vector<std::string> arguments, std::chrono::milliseconds pause)
{
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    const auto run = run_command(arguments, display_environment());
    EXPECT_EQ(run.status, 0) << run.err;
    // A condition that is never met makes this a plain pause during which the loop runs.
    run_until([] { return false; }, pause);
}

void focus_window(GuiWindow& w)
{
    const std::string window = std::to_string(w.xid());
    ASSERT_TRUE(run_until(
        [&] {
            return run_command({"/usr/bin/xdotool", "windowfocus", window}, display_environment()).status == 0
                && gtk_window_is_active(GTK_WINDOW(w.shell().window()));
        },
        10s));
}

void click_in_view(GuiWindow& w, browser::UiWebviewId view, const std::string& element, int left, int top)
{
    // An element 25 wide at 10 has its middle at 22.5, rounded to 23; with the view at 200 the
    // pointer goes to 223.
    const core::Json box = eval_ui(w, view,
        "(() => { const r = (" + element
            + ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(box.is_array()) << element;
    xdotool({"mousemove", "--window", std::to_string(w.xid()), std::to_string(box[0].get<int>() + left),
        std::to_string(box[1].get<int>() + top)});
    xdotool({"click", "1"});
}

} // namespace vorlen::testing
