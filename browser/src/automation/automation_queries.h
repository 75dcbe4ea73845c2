#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Where a script is evaluated: the chrome, the sidebar or the active tab.
enum class EvalTarget : uint8_t { Chrome = 0, Sidebar = 1, ActiveTab = 3 };

// How long the waits give the browser, in whole seconds from their start.
inline constexpr std::chrono::seconds kPageLoadLimit{30};
inline constexpr std::chrono::seconds kTrustStateLimit{10};
inline constexpr std::chrono::seconds kTextLimit{45};
// For the title of a page whose load has ended.
inline constexpr std::chrono::seconds kTitleLimit{10};
// An evaluation's result; a page that never answers yields null after it.
inline constexpr std::chrono::milliseconds kEvalLimit{10000};
// Between two readiness queries.
inline constexpr std::chrono::milliseconds kPollPause{100};

// Asks `ready` until it says yes, pausing between answers. Elapsed time is
// compared in whole seconds before each query, so a wait asks at least
// once; once `limit` has passed it fails with "timed out waiting for
// <label>".
StepOutcome wait_until_ready(AutomationContext& context, std::string_view label, std::chrono::seconds limit,
    const std::function<Reply<bool>()>& ready);

// After a navigation: a short pause, the active tab's load, then its trust
// state (a sol:// site's resolution).
StepOutcome wait_page_loaded(AutomationContext& context, std::string_view label);

// Evaluates the script and returns its result parsed as JSON: null without
// an active tab to evaluate in, when no result came within the limit, or
// when the result text is not JSON.
Reply<core::Json> ask_browser_eval(AutomationContext& context, EvalTarget target, std::string script);

// waitForText: until the first element matching `selector` has a text that
// includes `text`; a selector that matches nothing reads as the empty text.
StepOutcome wait_for_text(AutomationContext& context, const std::string& selector, const std::string& text);

// A width or coordinate for an output line: the number, or null when it is
// not finite.
core::Json finite_or_null(double value);

// The rectangle as {"x", "y", "width", "height"}.
core::Json bounds_json(const Rect& bounds);

// The sidebar drag's start width: it starts a drag as the handle page does
// (through the interface dispatch, from the handle's web view) and answers
// the sidebar's width as the layout bounds it. Main thread.
double drag_sidebar_start(App& app);

// The active tab's request log summary, null without an active tab. Main
// thread.
core::Json active_tab_log_summary(App& app);

// The summary without its "log", and with "kinds": how many entries the log
// holds of each "kind" (the empty text for an entry without a textual
// kind), in the order the kinds first appear. A summary that is not an
// object comes back unchanged.
core::Json page_log_json(const core::Json& summary);

} // namespace vorlen::browser
