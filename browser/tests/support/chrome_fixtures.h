#pragma once

#include <cstddef>

#include "core/src/json.h"

namespace vorlen::browser {
struct App;
}

namespace vorlen::testing {

// The review of a batch of `count` transactions as the approval dialog
// receives it: each with a few instructions, their accounts, a simulation
// with its logs, and a cost; `instructions` instructions each.
core::Json batch_review(size_t count, size_t instructions = 4);

// A busy window's state: `tabs` tabs with long titles (every fifth loading,
// the others verified, pinned or on the web), the last one active, and at
// the head of the approval queue a batch of eight transactions to sign.
void fill_busy_app(browser::App& app, size_t tabs);

} // namespace vorlen::testing
