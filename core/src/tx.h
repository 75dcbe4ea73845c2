#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"

namespace vorlen::core {

// Solana transactions, legacy and version 0, as the wallet holds them and as
// they travel on the wire.

using Signature = std::array<uint8_t, 64>;

struct CompiledInstruction {
    uint8_t program_id_index = 0;
    // One index into the account keys per account, in the instruction's order.
    Bytes accounts;
    Bytes data;

    bool operator==(const CompiledInstruction&) const = default;
};

struct AddressTableLookup {
    Address account_key;
    Bytes writable_indexes;
    Bytes readonly_indexes;

    bool operator==(const AddressTableLookup&) const = default;
};

struct Message {
    // false: legacy; true: version 0.
    bool versioned = false;
    uint8_t num_required_signatures = 0;
    // The last ones among the signing keys.
    uint8_t num_readonly_signed = 0;
    // The last ones among the non-signing keys.
    uint8_t num_readonly_unsigned = 0;
    std::vector<Address> account_keys;
    Hash32 recent_blockhash{};
    std::vector<CompiledInstruction> instructions;
    // Always empty in a legacy message.
    std::vector<AddressTableLookup> address_table_lookups;

    bool operator==(const Message&) const = default;
};

struct Transaction {
    // One per required signer, in the order of the first account keys; all
    // zero until that signer has signed.
    std::vector<Signature> signatures;
    // The message exactly as read or written: signatures cover these bytes,
    // and serialisation writes them back untouched, so a message we cannot
    // fully interpret still passes through signing byte for byte.
    Bytes message_bytes;
    Message message;

    bool operator==(const Transaction&) const = default;
};

// The largest value a compact-u16 of three bytes can carry; readers accept
// it (the bytes that follow bound every count anyway).
inline constexpr uint32_t kMaxCompactU16 = 2'097'151;

// Reads 7-bit groups, least significant first, at most three bytes, and
// advances `position` past them. None when the input ends first or the
// third byte still has its high bit set. Non-minimal forms are accepted.
std::optional<uint32_t> read_compact_u16(ByteView bytes, size_t& position);
// Appends the shortest form of `value`.
void write_compact_u16(Bytes& buffer, uint32_t value);

// One whole transaction: any defect (short input, trailing bytes, a version
// other than 0, a malformed length, a signature count that differs from the
// header) gives none. Callers report "could not decode the transaction".
std::optional<Transaction> parse_transaction(ByteView bytes);

// parse_transaction for callers that report the failure: an Error with
// "could not decode the transaction".
[[nodiscard]] Result<Transaction> decode_transaction(ByteView bytes);

// A bare message without the signature section, ending exactly at the last
// byte. Lets message signing refuse bytes that would also be a valid
// transaction message.
std::optional<Message> parse_message(ByteView bytes);

// The message's wire form.
Bytes encode_message(const Message& message);

// Wraps the message as an unsigned transaction: its wire form and one
// all-zero signature per required signer.
Transaction serialize_message(Message message);

// Signature count, signatures, then the message bytes unchanged.
Bytes serialize_transaction(const Transaction& transaction);

// An instruction before compilation: its program and the accounts it
// touches, with their roles.
struct AccountMeta {
    Address key;
    bool is_signer = false;
    bool is_writable = false;

    bool operator==(const AccountMeta&) const = default;
};

struct Instruction {
    Address program_id;
    std::vector<AccountMeta> accounts;
    Bytes data;

    bool operator==(const Instruction&) const = default;
};

// SetComputeUnitLimit, then SetComputeUnitPrice (micro-lamports per unit)
// unless the price is 0.
std::vector<Instruction> compute_budget_instructions(uint32_t limit, uint64_t price);

// Copies of `first`, then copies of `second`.
std::vector<Instruction> join_instructions(std::span<const Instruction> first, std::span<const Instruction> second);

// A legacy message: the fee payer first (signer, writable), then the other
// keys by role (writable signers, read-only signers, writable, read-only),
// each role in the order the keys first appear. Indexes and header counts
// are single bytes, so more than 256 distinct keys or 256 signers are
// refused.
[[nodiscard]] Result<Message> compile_message(
    const Address& fee_payer, std::span<const Instruction> instructions, const Hash32& recent_blockhash);

} // namespace vorlen::core
