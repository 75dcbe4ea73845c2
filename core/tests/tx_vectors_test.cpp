// Transactions built by the reference client library (@solana/web3.js 1.99,
// tests/vectors/gen_transactions.mjs) for the same keys, blockhash and
// instructions as ours.
#include "core/src/tx.h"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/hex.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

// The file is loaded on the first call and kept for the whole run, so the references that tests
// take into it stay valid.
const Json& vectors()
{
    static const Json loaded = testing::load_vectors("transactions.json");
    return loaded;
}

Address address_of(const Json& text) { return parse_builtin_address(text.get<std::string>()); }

Bytes bytes_of_hex(const Json& text) { return hex_decode(text.get<std::string>()).value(); }

Bytes bytes_of_base64(const Json& text) { return base64_decode(text.get<std::string>()).value(); }

// The conversion to uint8_t does not check the range: 300 would silently become 44, so the vectors
// must hold indexes from 0 to 255.
Bytes index_bytes(const Json& list)
{
    Bytes out;
    for (const Json& index : list)
        out.push_back(index.get<uint8_t>());
    return out;
}

// Builds instructions as a caller would, with full addresses and a signer and writable flag on
// each account. They are the input to compile_message, whereas message_of below rebuilds the
// finished form, in which accounts are indexes.
std::vector<Instruction> instructions_of(const Json& test)
{
    std::vector<Instruction> out;
    for (const Json& instruction : test["instructions"]) {
        Instruction built{address_of(instruction["programId"]), {}, bytes_of_hex(instruction["data"])};
        for (const Json& meta : instruction["accounts"])
            built.accounts.push_back({address_of(meta["pubkey"]), meta["isSigner"].get<bool>(), meta["isWritable"].get<bool>()});
        out.push_back(std::move(built));
    }
    return out;
}

// A blockhash is 32 bytes written as text in the same way as an address, so the address parser
// reads it too.
Hash32 blockhash_of(const Json& test) { return address_of(test["blockhash"]).bytes; }

// The message as the library itself describes it.
Message message_of(const Json& decoded, bool versioned, const Hash32& blockhash)
{
    Message message;
    message.versioned = versioned;
    // The header array holds the required signatures, the read-only signed keys and the read-only
    // unsigned keys, in that order.
    message.num_required_signatures = decoded["header"][0].get<uint8_t>();
    message.num_readonly_signed = decoded["header"][1].get<uint8_t>();
    message.num_readonly_unsigned = decoded["header"][2].get<uint8_t>();
    for (const Json& key : decoded["accountKeys"])
        message.account_keys.push_back(address_of(key));
    message.recent_blockhash = blockhash;
    for (const Json& instruction : decoded["instructions"]) {
        message.instructions.push_back({instruction["programIdIndex"].get<uint8_t>(), index_bytes(instruction["accounts"]),
            bytes_of_hex(instruction["data"])});
    }
    // Indexing a const JSON object needs the member to exist, so legacy builds must carry it as
    // well; an empty list or null adds no lookups.
    for (const Json& lookup : decoded["addressTableLookups"]) {
        message.address_table_lookups.push_back(
            {address_of(lookup["accountKey"]), index_bytes(lookup["writableIndexes"]), index_bytes(lookup["readonlyIndexes"])});
    }
    return message;
}

struct Role {
    bool is_signer;
    bool is_writable;
    bool operator==(const Role&) const = default;
};

// Derives the role from position alone, as keys are sorted into four runs: writable signers,
// read-only signers, writable others, read-only others. With five keys, two signers and one
// read-only key of each kind, index 0 is a writable signer, 1 a read-only signer, 2 and 3 are
// writable and 4 is read-only. The read-only counts must not exceed their groups, or the unsigned
// subtraction wraps round and everything looks writable.
Role role_at(const Message& message, size_t index)
{
    size_t keys = message.account_keys.size();
    size_t signers = message.num_required_signatures;
    if (index < signers)
        return {true, index < signers - message.num_readonly_signed};
    return {false, index < keys - message.num_readonly_unsigned};
}

// Same keys with the same roles, and instructions naming the same keys:
// what must hold when only the order within a role class differs.
void expect_same_meaning(const Message& ours, const Message& theirs)
{
    EXPECT_EQ(ours.num_required_signatures, theirs.num_required_signatures);
    EXPECT_EQ(ours.num_readonly_signed, theirs.num_readonly_signed);
    EXPECT_EQ(ours.num_readonly_unsigned, theirs.num_readonly_unsigned);
    EXPECT_EQ(ours.recent_blockhash, theirs.recent_blockhash);
    ASSERT_EQ(ours.account_keys.size(), theirs.account_keys.size());
    // The first key pays the fee, so it has to match by position and not only by role.
    EXPECT_EQ(ours.account_keys[0], theirs.account_keys[0]);

    // Looks up roles by address because the positions may differ. The sizes are already equal, so
    // finding each of our keys among theirs shows that the sets agree, as long as ours has no
    // duplicates.
    std::map<Address, Role> roles;
    for (size_t i = 0; i < theirs.account_keys.size(); ++i)
        roles[theirs.account_keys[i]] = role_at(theirs, i);
    for (size_t i = 0; i < ours.account_keys.size(); ++i) {
        auto found = roles.find(ours.account_keys[i]);
        // Has to stop here, since the next line dereferences the iterator.
        ASSERT_NE(found, roles.end()) << ours.account_keys[i].to_base58();
        EXPECT_EQ(found->second, role_at(ours, i)) << ours.account_keys[i].to_base58();
    }

    ASSERT_EQ(ours.instructions.size(), theirs.instructions.size());
    for (size_t i = 0; i < ours.instructions.size(); ++i) {
        const CompiledInstruction& a = ours.instructions[i];
        const CompiledInstruction& b = theirs.instructions[i];
        // Indexes are compared through the keys they name, because the same account may have
        // another index in each message. The at() calls throw on an index that is out of range
        // instead of reading past the keys.
        EXPECT_EQ(ours.account_keys.at(a.program_id_index), theirs.account_keys.at(b.program_id_index));
        ASSERT_EQ(a.accounts.size(), b.accounts.size());
        for (size_t j = 0; j < a.accounts.size(); ++j)
            EXPECT_EQ(ours.account_keys.at(a.accounts[j]), theirs.account_keys.at(b.accounts[j]));
        EXPECT_EQ(a.data, b.data);
    }
}

TEST(TransactionVectors, ComputeBudgetDataMatches)
{
    for (const Json& limit : vectors()["computeBudget"]["limits"]) {
        SCOPED_TRACE(dump_json(limit));
        // A price of 0 leaves out the price instruction, so the limit is the only one returned.
        auto built = compute_budget_instructions(limit["units"].get<uint32_t>(), 0);
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].data, bytes_of_hex(limit["data"]));
    }
    for (const Json& price : vectors()["computeBudget"]["prices"]) {
        SCOPED_TRACE(dump_json(price));
        // The price is stored as text, which holds 64-bit values that a JavaScript number would
        // round above 2^53. Its instruction comes second, after the limit.
        auto built = compute_budget_instructions(1, std::stoull(price["microLamports"].get<std::string>()));
        ASSERT_EQ(built.size(), 2u);
        EXPECT_EQ(built[1].data, bytes_of_hex(price["data"]));
    }
}

TEST(TransactionVectors, ParseAndSerialiseEveryBuild)
{
    // sodium_init returns 0 the first time, 1 if it has already run and -1 on failure, so anything
    // from 0 up will do. It has to come before the signature checks.
    ASSERT_EQ(sodium_init() >= 0, true);
    size_t builds = 0;
    for (const Json& test : vectors()["cases"]) {
        bool versioned = test["versioned"].get<bool>();
        for (const Json& build : test["builds"]) {
            SCOPED_TRACE(test["name"].get<std::string>() + " / " + build["builder"].get<std::string>());
            ++builds;
            Message expected = message_of(build["decoded"], versioned, blockhash_of(test));
            Bytes message_bytes = bytes_of_base64(build["message"]);

            // Our reading of their bytes is their own description.
            EXPECT_EQ(parse_message(message_bytes), expected);
            // Our writing of their description is their bytes.
            EXPECT_EQ(encode_message(expected), message_bytes);
            EXPECT_EQ(serialize_transaction(serialize_message(expected)), bytes_of_base64(build["unsigned"]));

            Bytes signed_bytes = bytes_of_base64(build["signed"]);
            auto parsed = parse_transaction(signed_bytes);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->message, expected);
            EXPECT_EQ(parsed->message_bytes, message_bytes);
            EXPECT_EQ(serialize_transaction(*parsed), signed_bytes);
            // The loop below pairs signature i with account key i, so a wrong count must end the
            // test before it can index past the keys.
            ASSERT_EQ(parsed->signatures.size(), expected.num_required_signatures);
            for (size_t i = 0; i < parsed->signatures.size(); ++i) {
                SCOPED_TRACE(i);
                // Returns 0 for a valid signature. It is checked over the parsed message_bytes, so
                // this also shows that parsing kept the very bytes that were signed.
                EXPECT_EQ(crypto_sign_verify_detached(parsed->signatures[i].data(), parsed->message_bytes.data(),
                              parsed->message_bytes.size(), expected.account_keys[i].bytes.data()),
                    0);
            }
            if (build.contains("transactionSerialize")) {
                // Compares two values from the vectors with each other: where the library's own
                // serialised output is recorded, it must equal the signed bytes used above.
                EXPECT_EQ(bytes_of_base64(build["transactionSerialize"]), signed_bytes);
            }
        }
    }
    // Without a fixed count, an empty or shortened vector file would pass with no comparisons
    // made.
    EXPECT_EQ(builds, 10u);
}

TEST(TransactionVectors, CompiledLegacyMessagesAgree)
{
    size_t identical = 0;
    for (const Json& test : vectors()["cases"]) {
        if (test["versioned"].get<bool>())
            continue;
        // Compiled once per case and then compared with each builder's message, since the payer,
        // instructions and blockhash belong to the case.
        auto ours = compile_message(address_of(test["payer"]), instructions_of(test), blockhash_of(test));
        ASSERT_TRUE(ours);
        for (const Json& build : test["builds"]) {
            SCOPED_TRACE(test["name"].get<std::string>() + " / " + build["builder"].get<std::string>());
            Message theirs = message_of(build["decoded"], false, blockhash_of(test));
            expect_same_meaning(*ours, theirs);
            // Where the case arranges both to order keys alike, and
            // wherever they happen to, the bytes are the same.
            if (build["sameOrder"] == true) {
                EXPECT_EQ(ours->account_keys, theirs.account_keys);
            } else if (build["sameOrder"] == false) {
                EXPECT_NE(ours->account_keys, theirs.account_keys);
            }
            // Indexes follow the order of the keys, so whole messages can be compared byte for
            // byte only when that order agrees.
            if (ours->account_keys == theirs.account_keys) {
                ++identical;
                EXPECT_EQ(encode_message(*ours), bytes_of_base64(build["message"]));
                EXPECT_EQ(serialize_transaction(serialize_message(*ours)), bytes_of_base64(build["unsigned"]));
            }
        }
    }
    // Makes sure the byte comparison above really ran, since it is skipped wherever the key orders
    // differ.
    EXPECT_GE(identical, 4u);
}

} // namespace
} // namespace vorlen::core
