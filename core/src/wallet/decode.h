#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/bytes.h"
#include "core/src/constants.h"
#include "core/src/tx_errors.h"

namespace vorlen::core {

// Plain-words reading of instructions for the approval dialog, and the table
// of programs the wallet knows by name.

struct KnownProgram {
    std::string_view address;
    std::string_view label;
};

// In the order the wallet lists them.
inline constexpr std::array<KnownProgram, 18> known_programs{{
    {kSystemProgramId, "System"},
    {kComputeBudgetProgramId, "Compute Budget"},
    {kTokenProgramId, "SPL Token"},
    {kToken2022ProgramId, "Token-2022"},
    {kAssociatedTokenProgramId, "Associated Token"},
    {kMemoProgramId, "Memo"},
    {kMemoV1ProgramId, "Memo v1"},
    {"JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4", "Jupiter"},
    {"whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc", "Orca Whirlpools"},
    {"LBUZKhRxPF3XUpBCjp4YzTKgLccjZhTSDM9YuVaPwxo", "Meteora DLMM"},
    {"CAMMCzo5YL8w4VFF8KVHrK22GGUsp5VTaW7grrKgrWqK", "Raydium CLMM"},
    {"675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8", "Raydium AMM"},
    {"CPMMoo8L3F4NbTegBCKVNunggL7H1ZpdTHKxQB5qKP1C", "Raydium CPMM"},
    {"SoLFiHG9TfgtdUXUjWAxi3LtvYuFyDLVhBWxdMZxyCe", "SolFi"},
    {"ZERor4xhbUycZ6gb9ntrhqscUcZmAbQDjEAtCf4hbZY", "ZeroFi"},
    {"REALQqNEomY6cQGZJUGwywTBD2UmDT32rZcNnfxQ5N2", "Byreal"},
    {kSiteProgramId, "vorlen"},
    {kDemoProgramId, kDemoProgramLabel},
}};

// Address text → label over `known_programs`, built afresh on each call.
ProgramLabels known_program_labels();

// SOL that an instruction moves out of an account.
struct SolOutflow {
    // Absent when the source account's address is unresolved.
    std::optional<std::string> from;
    uint64_t lamports = 0;

    bool operator==(const SolOutflow&) const = default;
};

struct DecodedInstruction {
    std::string name;
    std::string summary;
    // The role of each account by position; may be shorter or longer than
    // the instruction's account list.
    std::vector<std::string> roles;
    // Only the System program's CreateAccount and Transfer.
    std::optional<SolOutflow> out;
    // Only SetComputeUnitLimit.
    std::optional<uint32_t> unit_limit;
    // Micro-lamports per compute unit; only SetComputeUnitPrice.
    std::optional<uint64_t> unit_price;
    // Bytes of the accounts the instruction creates at the payer's cost
    // without an explicit transfer (their rent is the hidden part of the
    // cost); 0 when none.
    uint64_t creates = 0;

    bool operator==(const DecodedInstruction&) const = default;
};

// One instruction of a known program in plain words. `program` is the
// program's base58 text; `accounts` are the instruction's accounts in order,
// absent where the address is unresolved (a position past the list counts
// as unresolved too). Pure, and never fails: whatever the bytes, an
// instruction it does not know gives none.
std::optional<DecodedInstruction> decode_instruction(
    std::string_view program, ByteView data, std::span<const std::optional<std::string>> accounts);

namespace detail {

// Little-endian integers in instruction data; 0 when the data is too short
// for the value, as the readers of hostile data need it.
uint32_t data_u32(ByteView data, size_t offset);
uint64_t data_u64(ByteView data, size_t offset);

} // namespace detail

} // namespace vorlen::core
