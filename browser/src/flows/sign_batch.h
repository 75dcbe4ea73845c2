#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/src/app/app_slots.h"
#include "core/src/bytes.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// A page asks for at most this many signatures in one approval.
inline constexpr size_t kBatchLimit = 16;
inline constexpr const char* kTooManyText = "too many transactions to sign at once (at most 16)";
inline constexpr const char* kNothingToSignText = "no transactions to sign";

// The reviews of a batch as one analysis: programs merged by address (an
// address shown undeclared when any review found it so, else at top level
// when any called it there), warnings once each, every risk and every
// simulation's finding named by its transaction's number, and the sums of
// the costs and sizes. Each transaction keeps its own simulation; the
// top-level one and the token changes are the first's.
core::Json batch_analysis(const std::vector<core::Json>& reviews);

// "wallet:signBatch": reviews every transaction, asks the user once, and
// signs all of them, sending none.
void queue_sign_batch(App& app, uint32_t tab_id, std::vector<core::Bytes> list, std::string chain, PageReply reply);

void fill_sign_batch_slots(App& app);

} // namespace vorlen::browser
