/*
 * Checks how instructions are turned into a transaction message, without a cluster. Compute budget
 * instructions are built and joined in front of others, then compiled into one list of unique
 * keys, a header of three counts, and instructions that refer to keys by index. The tests pin the
 * key order (payer, other writable signers, read-only signers, writable accounts, read-only
 * accounts), since both the header and the indexes depend on it. They also cover the largest
 * message allowed and a round trip through the serialized bytes.
 */
#include "core/src/tx.h"

#include <gtest/gtest.h>

#include "core/src/constants.h"
#include "core/src/hex.h"

namespace vorlen::core {
namespace {

// One repeated byte makes addresses that are easy to tell apart in a failure.
Address filled(uint8_t n)
{
    Address address;
    address.bytes.fill(n);
    return address;
}

// The two flags are signer, then writable.
AccountMeta readonly(const Address& key) { return {key, false, false}; }
AccountMeta writable(const Address& key) { return {key, false, true}; }
AccountMeta signer(const Address& key, bool is_writable) { return {key, true, is_writable}; }

struct Header {
    uint8_t signers, readonly_signed, readonly_unsigned;
    bool operator==(const Header&) const = default;
};

Header header_of(const Message& message)
{
    return {message.num_required_signatures, message.num_readonly_signed, message.num_readonly_unsigned};
}

// Any fixed value will do: compiling only has to carry the hash through.
const Hash32 kBlockhash = [] {
    Hash32 hash;
    hash.fill(0x42);
    return hash;
}();

TEST(ComputeBudget, LimitAlwaysPriceOnlyWhenSet)
{
    Address program = parse_builtin_address(kComputeBudgetProgramId);
    auto only_limit = compute_budget_instructions(200'000, 0);
    ASSERT_EQ(only_limit.size(), 1u);
    EXPECT_EQ(only_limit[0].program_id, program);
    EXPECT_TRUE(only_limit[0].accounts.empty());
    // Tag 02, then 200,000 (0x00030D40) as four little-endian bytes.
    EXPECT_EQ(hex_lower(only_limit[0].data), "02400d0300");

    auto both = compute_budget_instructions(200'000, 1);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], only_limit[0]);
    EXPECT_EQ(both[1].program_id, program);
    EXPECT_TRUE(both[1].accounts.empty());
    // Tag 03, then the price 1 as eight little-endian bytes.
    EXPECT_EQ(hex_lower(both[1].data), "030100000000000000");
}

TEST(JoinInstructions, KeepsOrderAndLeavesInputsAlone)
{
    std::vector<Instruction> first;
    std::vector<Instruction> second = {{filled(1), {readonly(filled(2))}, {1}}, {filled(3), {}, {2}}};
    auto joined = join_instructions(first, second);
    // An empty first list must add nothing.
    EXPECT_EQ(joined, second);

    auto budget = compute_budget_instructions(1000, 5);
    joined = join_instructions(budget, second);
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(joined[0], budget[0]);
    EXPECT_EQ(joined[1], budget[1]);
    EXPECT_EQ(joined[2], second[0]);
    EXPECT_EQ(joined[3], second[1]);
    EXPECT_EQ(second.size(), 2u);
}

TEST(CompileMessage, NoInstructions)
{
    Address payer = filled(1);
    auto message = compile_message(payer, {}, kBlockhash);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->account_keys, std::vector<Address>{payer});
    // The payer counts as a signer even when no instruction names it.
    EXPECT_EQ(header_of(*message), (Header{1, 0, 0}));
    EXPECT_TRUE(message->instructions.empty());
    EXPECT_FALSE(message->versioned);
    EXPECT_TRUE(message->address_table_lookups.empty());
    EXPECT_EQ(message->recent_blockhash, kBlockhash);
}

TEST(CompileMessage, TransferBehindComputeBudget)
{
    Address payer = filled(1);
    Address recipient = filled(2);
    Address system = parse_builtin_address(kSystemProgramId);
    Address budget = parse_builtin_address(kComputeBudgetProgramId);
    // The data is the system program's transfer: 2 as four little-endian bytes, then 1 lamport as
    // eight.
    Instruction transfer{system, {signer(payer, true), writable(recipient)}, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}};

    auto instructions = join_instructions(compute_budget_instructions(200'000, 1), std::vector{transfer});
    auto message = compile_message(payer, instructions, kBlockhash);
    ASSERT_TRUE(message);
    // The writable recipient comes before both programs, which are read-only, although the budget
    // program appears first. Two instructions use that program, but it takes one key.
    EXPECT_EQ(message->account_keys, (std::vector<Address>{payer, recipient, budget, system}));
    EXPECT_EQ(header_of(*message), (Header{1, 0, 2}));
    ASSERT_EQ(message->instructions.size(), 3u);
    EXPECT_EQ(message->instructions[0], (CompiledInstruction{2, {}, instructions[0].data}));
    EXPECT_EQ(message->instructions[1], (CompiledInstruction{2, {}, instructions[1].data}));
    EXPECT_EQ(message->instructions[2], (CompiledInstruction{3, {0, 1}, transfer.data}));
}

TEST(CompileMessage, RolesAndOrder)
{
    Address payer = filled(9);
    // Byte values run against the order of appearance on purpose.
    Address a = filled(0xF0), b = filled(0x10), c = filled(0x80), d = filled(0x05), e = filled(0x06);

    struct Case {
        const char* name;
        std::vector<Instruction> instructions;
        std::vector<Address> keys;
        Header header;
        std::vector<CompiledInstruction> compiled;
    };
    // A key gets the widest rights that any use asks for, and an instruction's accounts are
    // visited before its program. In the last case d signs and writes, b only signs, c only
    // writes, and a and e do neither, giving payer, d, b, c, a, e. That is three signers, one of
    // them read-only, and two read-only non-signers; the accounts a, b, c, d, payer become 4, 2,
    // 3, 1, 0.
    const Case cases[] = {
        {"fee payer named read-only stays first, signer and writable",
            {{c, {readonly(payer), readonly(a)}, {}}},
            {payer, a, c}, {1, 0, 2}, {{2, {0, 1}, {}}}},
        {"read-only then writable is writable; signing anywhere makes a signer",
            {{c, {readonly(a), readonly(b)}, {}}, {c, {writable(a), signer(b, false)}, {}}},
            {payer, b, a, c}, {2, 1, 1}, {{3, {2, 1}, {}}, {3, {2, 1}, {}}}},
        {"class 3 keeps first appearance: A, B, then program C",
            {{c, {readonly(a), readonly(b)}, {}}},
            {payer, a, b, c}, {1, 0, 3}, {{3, {1, 2}, {}}}},
        {"program already an account keeps the account's flags",
            {{c, {writable(a)}, {}}, {a, {}, {}}},
            {payer, a, c}, {1, 0, 1}, {{2, {1}, {}}, {1, {}, {}}}},
        {"an account repeating a program id makes the program writable",
            {{c, {readonly(a)}, {}}, {d, {writable(c)}, {}}},
            {payer, c, a, d}, {1, 0, 2}, {{1, {2}, {}}, {3, {1}, {}}}},
        {"every class, stable within each",
            {{e, {readonly(a), signer(b, false), writable(c), signer(d, true), readonly(payer)}, {5}}},
            {payer, d, b, c, a, e}, {3, 1, 2}, {{5, {4, 2, 3, 1, 0}, {5}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto message = compile_message(payer, test.instructions, kBlockhash);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->account_keys, test.keys);
        EXPECT_EQ(header_of(*message), test.header);
        EXPECT_EQ(message->instructions, test.compiled);
    }
}

// Keys n = 0, 1, 2, ... as two bytes so that hundreds stay distinct.
Address numbered(size_t n)
{
    // Low byte first: 258 gives 2, 1. The 0xEE at the end keeps every key different from the 0xFF
    // payer and the 0xFE program.
    Address address;
    address.bytes[0] = uint8_t(n);
    address.bytes[1] = uint8_t(n >> 8);
    address.bytes[31] = 0xEE;
    return address;
}

TEST(CompileMessage, FitsIndexesAndCountsInABytes)
{
    Address payer = filled(0xFF);
    Address program = filled(0xFE);
    auto with_accounts = [&](size_t count, bool signers) {
        Instruction instruction{program, {}, {}};
        for (size_t i = 0; i < count; ++i)
            instruction.accounts.push_back({numbered(i), signers, false});
        return std::vector{instruction};
    };

    // 254 accounts + payer + program = 256 keys: the most a message holds.
    auto full = compile_message(payer, with_accounts(254, false), kBlockhash);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->account_keys.size(), 256u);
    // The program is the last of 256 keys, so its index is the highest a byte can hold.
    EXPECT_EQ(full->instructions[0].program_id_index, 255);
    EXPECT_EQ(header_of(*full), (Header{1, 0, 255}));

    auto over = compile_message(payer, with_accounts(255, false), kBlockhash);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), ErrorKind::Error);
    EXPECT_EQ(over.error().message(), "The transaction refers to more than 256 accounts, more than one message can hold.");

    // Far more accounts still stop early with the same refusal.
    auto far_over = compile_message(payer, with_accounts(5000, false), kBlockhash);
    ASSERT_FALSE(far_over);
    EXPECT_EQ(far_over.error().message(), over.error().message());

    // 254 signers + payer = 255 signers fits; one more does not fit the header.
    auto signers = compile_message(payer, with_accounts(254, true), kBlockhash);
    ASSERT_TRUE(signers);
    // All signers but the payer are read-only, and the program is the one key that doesn't sign:
    // 255 + 1 = 256 keys.
    EXPECT_EQ(header_of(*signers), (Header{255, 254, 1}));

    std::vector<Instruction> too_many_signers = with_accounts(255, true);
    // With the payer there are now 256 signers. Using one of them as the program keeps the total
    // at 256 keys, so the signer limit is what refuses the message, not the account limit.
    too_many_signers[0].program_id = numbered(0);
    auto refused = compile_message(payer, too_many_signers, kBlockhash);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Error);
    EXPECT_EQ(refused.error().message(), "The transaction needs more than 255 signers, more than one message can hold.");
}

TEST(CompileMessage, SerialisesAndParsesBack)
{
    Address payer = filled(1);
    auto instructions = join_instructions(compute_budget_instructions(5, 7),
        std::vector<Instruction>{{filled(3), {signer(filled(4), false), writable(filled(5))}, {1, 2, 3}}});
    Message message = MUST(compile_message(payer, instructions, kBlockhash));
    // Nothing is signed here; the round trip doesn't need valid signatures.
    Bytes bytes = serialize_transaction(serialize_message(message));
    auto parsed = parse_transaction(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->message, message);
    // One slot each for the payer and filled(4), the only signers.
    EXPECT_EQ(parsed->signatures.size(), 2u);
}

} // namespace
} // namespace vorlen::core
