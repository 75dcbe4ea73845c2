#pragma once

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

// analyze: reviews a transaction given in standard base64 for the active
// account on the active tab's cluster, simulation included, and prints its
// risks, token changes and whether the simulation succeeded. The review
// runs on the automation thread and never holds the wallet: a wallet job
// started meanwhile runs at once.
StepOutcome analyze_command(AutomationContext& context, const core::Json& value, const core::Json& step);

} // namespace vorlen::browser
