#pragma once

#include <string>
#include <vector>

#include "core/src/json.h"

namespace vorlen::browser {

// What an activity entry keeps of a transaction review.

// The review's list of that name; an empty list when it holds none (a
// review is JSON, and a later one may lack a member).
const core::Json& review_list(const core::Json& review, const char* name);

// [{address, name, declared, depth}] of the review's programs, each member
// copied (null when absent); empty when the review lists none.
core::Json program_summary_json(const core::Json& review);

// One piece per instruction, compute-budget settings left out: the
// instruction's decoded name, else "<program label> call", else the first
// four characters of the program's address and " call".
std::vector<std::string> instruction_program_names(const core::Json& review);

// The pieces joined by " + "; empty when none is left.
std::string transaction_title(const core::Json& review);

// [{program}] for every instruction, compute-budget ones included.
core::Json instruction_program_list(const core::Json& review);

} // namespace vorlen::browser
