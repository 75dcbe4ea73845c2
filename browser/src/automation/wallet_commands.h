#pragma once

#include <optional>

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// waitApproval: waits for an approval, lets the dialog settle and reports
// the head's payload. A secret is never printed: "words" is the number of
// words, "key" is always null.
StepOutcome wait_approval_command(AutomationContext& context, const core::Json& value, const core::Json& step);
// answer: "approve" or anything else (a rejection) for the head of the
// queue, with the step's "password", "confirm" and "text" as the dialog's
// fields when "password" or "text" is present, and "touchId".
StepOutcome answer_command(AutomationContext& context, const core::Json& value, const core::Json& step);
// wallet: the wallet's status and whether the Touch ID record matches it.
StepOutcome wallet_command(AutomationContext& context, const core::Json& value, const core::Json& step);
// touchIdOff: turns Touch ID off.
StepOutcome touch_id_off_command(AutomationContext& context, const core::Json& value, const core::Json& step);

// The wallet line: the wallet's published status and whether the Touch ID
// record matches it.
core::Json wallet_report(const App& app);

// The waitApproval line for the head's payload (none when the queue emptied
// before the report: every member but "step" is null) and the "touchId" the
// chrome snapshot offers for it.
core::Json approval_report_line(const std::optional<core::Json>& payload, const core::Json& touch_id);

} // namespace vorlen::browser
