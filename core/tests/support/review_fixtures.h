#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/tx.h"
#include "core/tests/support/local_cluster.h"

namespace vorlen::testing {

// Transactions and accounts for tests of the transaction review.

inline constexpr std::string_view kLookupTableProgramId = "AddressLookupTab1e1111111111111111111111111";

// An active address lookup table holding `entries`, as the lookup table
// program lays it out: a 56-byte header (type, deactivation slot u64::MAX,
// last extension at slot 0, an authority), then the addresses.
AccountFixture lookup_table_account(const core::Address& table, const std::vector<core::Address>& entries);

// System Transfer and CreateAccount instructions.
core::Instruction system_transfer(const core::Address& from, const core::Address& to, uint64_t lamports);
core::Instruction system_create_account(
    const core::Address& funder, const core::Address& created, uint64_t lamports, uint64_t space, const core::Address& owner);

// The unsigned wire form of a message.
core::Bytes unsigned_wire(core::Message message);

} // namespace vorlen::testing
