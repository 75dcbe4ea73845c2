#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

// The outcome of the latest send or upkeep a script started. Each start
// takes a number; an earlier flow's late answer finds another number and
// is dropped, so waitSend never reports it for the later one.
class SendOutcomeSlot {
public:
    // Empties the slot for a new flow and gives its number.
    uint64_t start();
    // The flow's answer, kept when it is the latest started.
    void fill(uint64_t flow, std::expected<core::Json, std::string> outcome);
    bool filled() const;
    // Takes the outcome out, leaving the slot empty.
    std::optional<std::expected<core::Json, std::string>> take();

private:
    mutable std::mutex m_mutex;
    uint64_t m_latest = 0;
    std::optional<std::expected<core::Json, std::string>> m_outcome;
};

// The process's one slot.
SendOutcomeSlot& send_outcome_slot();

// sendCheck: the recipient check of the step's data, waited for at most a
// minute.
StepOutcome send_check_command(AutomationContext& context, const core::Json& value, const core::Json& step);
// send and upkeep: start the flow; waitSend reports how it ended.
StepOutcome send_command(AutomationContext& context, const core::Json& value, const core::Json& step);
StepOutcome upkeep_command(AutomationContext& context, const core::Json& value, const core::Json& step);
// waitSend: waits at most a minute for the latest flow's outcome.
StepOutcome wait_send_command(AutomationContext& context, const core::Json& value, const core::Json& step);

} // namespace vorlen::browser
