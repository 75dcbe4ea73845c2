/*
 * Lays out account data and System program instructions field by field from integers of a stated
 * width and raw 32-byte addresses. The results are plain values: nothing here talks to a cluster,
 * so a caller loads the account or wraps the instructions in a message itself.
 */
#include "core/tests/support/review_fixtures.h"

#include <limits>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/tests/support/instruction_bytes.h"

namespace vorlen::testing {

AccountFixture lookup_table_account(const core::Address& table, const std::vector<core::Address>& entries)
{
    // The pieces add up to the header: 4 + 8 + 8 + 2 + 32 + 2 = 56 bytes, so entry i starts at 56
    // + 32 * i.
    core::Bytes data = cat({le(1, 4), le(std::numeric_limits<uint64_t>::max(), 8), le(0, 8), {0, 1},
        core::Bytes(32, 7), {0, 0}});
    for (const core::Address& entry : entries)
        data.insert(data.end(), entry.bytes.begin(), entry.bytes.end());
    AccountFixture account;
    account.pubkey = table.to_base58();
    account.lamports = 10'000'000;
    account.owner = std::string(kLookupTableProgramId);
    account.data_base64 = core::base64_encode(data);
    return account;
}

core::Instruction system_transfer(const core::Address& from, const core::Address& to, uint64_t lamports)
{
    // Only the sender signs, but both balances change, so both accounts are writable. The data is
    // 12 bytes.
    return {core::parse_builtin_address(core::kSystemProgramId), {{from, true, true}, {to, false, true}},
        cat({le(2, 4), le(lamports, 8)})};
}

core::Instruction system_create_account(
    const core::Address& funder, const core::Address& created, uint64_t lamports, uint64_t space, const core::Address& owner)
{
    // The new account signs as well as the funder. The data is 4 + 8 + 8 + 32 = 52 bytes.
    return {core::parse_builtin_address(core::kSystemProgramId), {{funder, true, true}, {created, true, true}},
        cat({le(0, 4), le(lamports, 8), le(space, 8), core::Bytes(owner.bytes.begin(), owner.bytes.end())})};
}

core::Bytes unsigned_wire(core::Message message)
{
    return core::serialize_transaction(core::serialize_message(std::move(message)));
}

} // namespace vorlen::testing
