#pragma once

#include <span>
#include <string_view>

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

// The kind of value a command key needs; any other value skips the command
// without a word.
enum class ValueKind : uint8_t {
    String,
    // The boolean true.
    True,
    // A number without fraction or exponent that fits a signed 64-bit
    // integer.
    Integer,
    // A non-negative integer that fits 64 bits.
    Unsigned,
    Number,
    Object,
    // The member exists, whatever its value (null too).
    Present,
    NotNull,
};

bool value_fits(ValueKind kind, const core::Json& value);

// A command of the table: its key, the value it runs with, and its work,
// given the key's value and the whole step. No work means the command comes
// with a later part of the browser: it fails the step as not available.
struct AutomationCommand {
    std::string_view key;
    ValueKind kind;
    StepOutcome (*run)(AutomationContext& context, const core::Json& value, const core::Json& step);
};

// Every command key, in the order a step runs them.
std::span<const AutomationCommand> automation_commands();

// Runs the commands a step holds, in the table's order, whatever order the
// step writes them in; the first failure ends the step. A step that is not
// an object, or holds no command key, does nothing.
StepOutcome run_automation_step(AutomationContext& context, const core::Json& step);

} // namespace vorlen::browser
