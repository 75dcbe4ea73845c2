#pragma once

#include <filesystem>

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The site, storage and chain figures wait this long for the browser.
inline constexpr std::chrono::seconds kFiguresLimit{60};

// What the interface shows now: {chrome, sidebar, layout}, the chrome and
// sidebar snapshots as they would be sent and the window's layout. Main
// thread.
core::Json ui_state_report(App& app);

// Writes the interface state to the path as two-space pretty JSON,
// replacing what the file held; its folder must exist.
StepOutcome write_snapshot_files(AutomationContext& context, const std::filesystem::path& path);

// The commands over the sidebar's figures and the interface state, for the
// command table: each takes the key's value and the whole step.
StepOutcome wait_site_metrics(AutomationContext& context, const core::Json& value, const core::Json& step);
StepOutcome wait_storage(AutomationContext& context, const core::Json& value, const core::Json& step);
StepOutcome wait_chain(AutomationContext& context, const core::Json& value, const core::Json& step);
StepOutcome shot(AutomationContext& context, const core::Json& value, const core::Json& step);
StepOutcome ui(AutomationContext& context, const core::Json& value, const core::Json& step);

} // namespace vorlen::browser
