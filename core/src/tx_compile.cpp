/*
 * Builds compute budget instructions, joins instruction lists and compiles instructions into a
 * legacy message. Compilation collects the distinct keys with their combined roles in one table,
 * sorts it by role, counts the header fields from it and then replaces keys by their places in the
 * table. The collecting pass has to cover every key, since the last step looks keys up without a
 * check, and places are final only after the sort.
 */
#include "core/src/tx.h"

#include <algorithm>

#include "core/src/constants.h"

namespace vorlen::core {

namespace {

// Account indexes and header counts are single bytes on the wire.
constexpr size_t kMaxAccountKeys = 256;
constexpr size_t kMaxSigners = 255;

// One distinct key with the widest role the instructions seen so far give it.
struct KeyEntry {
    Address key;
    bool is_signer = false;
    bool is_writable = false;
};

// Smaller first: writable signers, read-only signers, writable, read-only.
int role_class(const KeyEntry& entry)
{
    if (entry.is_signer)
        return entry.is_writable ? 0 : 1;
    return entry.is_writable ? 2 : 3;
}

// Messages hold a few dozen keys at most, so a linear scan beats a map.
std::optional<size_t> find_key(const std::vector<KeyEntry>& table, const Address& key)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].key == key)
            return i;
    }
    return std::nullopt;
}

Bytes little_endian(uint64_t value, size_t width)
{
    Bytes out;
    // Byte i holds bits 8i to 8i + 7; bits beyond `width` bytes are dropped.
    for (size_t i = 0; i < width; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

} // namespace

std::vector<Instruction> compute_budget_instructions(uint32_t limit, uint64_t price)
{
    Address program = parse_builtin_address(kComputeBudgetProgramId);
    std::vector<Instruction> out;

    // The leading byte selects SetComputeUnitLimit and the limit follows in four bytes: 200000 is
    // 0x30D40 and gives 02 40 0D 03 00.
    Bytes limit_data{0x02};
    Bytes limit_bytes = little_endian(limit, 4);
    limit_data.insert(limit_data.end(), limit_bytes.begin(), limit_bytes.end());
    out.push_back(Instruction{program, {}, std::move(limit_data)});

    if (price != 0) {
        Bytes price_data{0x03};
        Bytes price_bytes = little_endian(price, 8);
        price_data.insert(price_data.end(), price_bytes.begin(), price_bytes.end());
        out.push_back(Instruction{program, {}, std::move(price_data)});
    }
    return out;
}

std::vector<Instruction> join_instructions(std::span<const Instruction> first, std::span<const Instruction> second)
{
    std::vector<Instruction> out;
    out.reserve(first.size() + second.size());
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Result<Message> compile_message(
    const Address& fee_payer, std::span<const Instruction> instructions, const Hash32& recent_blockhash)
{
    auto too_many_keys = [] {
        return fail(ErrorKind::Error, "The transaction refers to more than 256 accounts, more than one message can hold.");
    };

    std::vector<KeyEntry> table{{fee_payer, true, true}};
    for (const Instruction& instruction : instructions) {
        for (const AccountMeta& meta : instruction.accounts) {
            // A key met again only gains rights: read-only in one instruction and writable in
            // another ends up writable for the whole message.
            if (auto at = find_key(table, meta.key)) {
                table[*at].is_signer = table[*at].is_signer || meta.is_signer;
                table[*at].is_writable = table[*at].is_writable || meta.is_writable;
            } else {
                table.push_back({meta.key, meta.is_signer, meta.is_writable});
            }
            // Checked as the table grows so that the scans stay short.
            if (table.size() > kMaxAccountKeys)
                return too_many_keys();
        }
        // A program that is also listed as an account keeps the role it got there; otherwise it
        // joins as a read-only non-signer.
        if (!find_key(table, instruction.program_id))
            table.push_back({instruction.program_id, false, false});
        if (table.size() > kMaxAccountKeys)
            return too_many_keys();
    }

    // The fee payer pays and signs whatever the instructions say of it.
    table[0].is_signer = true;
    table[0].is_writable = true;
    // Sorting starts after the fee payer, which must stay at index 0. With payer F, program P and
    // accounts A (writable) and B (read-only signer), the table F, A, B, P becomes F, B, A, P.
    std::stable_sort(table.begin() + 1, table.end(),
        [](const KeyEntry& a, const KeyEntry& b) { return role_class(a) < role_class(b); });

    size_t signers = 0;
    size_t readonly_signed = 0;
    size_t readonly_unsigned = 0;
    for (const KeyEntry& entry : table) {
        if (entry.is_signer) {
            ++signers;
            readonly_signed += entry.is_writable ? 0 : 1;
        } else {
            readonly_unsigned += entry.is_writable ? 0 : 1;
        }
    }
    // 256 signers would wrap to 0 in the one-byte header field. The unsigned count needs no check:
    // the payer signs, so at most 255 keys remain.
    if (signers > kMaxSigners)
        return fail(ErrorKind::Error, "The transaction needs more than 255 signers, more than one message can hold.");

    Message message;
    message.num_required_signatures = uint8_t(signers);
    message.num_readonly_signed = uint8_t(readonly_signed);
    message.num_readonly_unsigned = uint8_t(readonly_unsigned);
    message.account_keys.reserve(table.size());
    for (const KeyEntry& entry : table)
        message.account_keys.push_back(entry.key);
    message.recent_blockhash = recent_blockhash;

    // Every key was put in the table above, so the lookup succeeds, and at most 256 entries keep
    // the index within a byte. In the example above P becomes 3 and its accounts 2, 1.
    auto index_of = [&table](const Address& key) { return uint8_t(*find_key(table, key)); };
    message.instructions.reserve(instructions.size());
    for (const Instruction& instruction : instructions) {
        CompiledInstruction compiled;
        compiled.program_id_index = index_of(instruction.program_id);
        compiled.accounts.reserve(instruction.accounts.size());
        for (const AccountMeta& meta : instruction.accounts)
            compiled.accounts.push_back(index_of(meta.key));
        compiled.data = instruction.data;
        message.instructions.push_back(std::move(compiled));
    }
    return message;
}

} // namespace vorlen::core
