/*
 * Exercises signing of messages and transactions with the active wallet account, and sending the
 * result to a node. Most tests build a message, wrap it as an unsigned transaction, sign it and
 * parse the bytes again to see which signature places were filled. WalletSign gives each test a
 * freshly restored, unlocked wallet. WalletSend adds a local cluster shared by its whole suite, so
 * ledger state carries over from test to test and balances are compared with values read just
 * before.
 */
#include "core/src/wallet/wallet_sign.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/http.h"
#include "core/src/json.h"
#include "core/src/rpc.h"
#include "core/src/wallet/sign_in.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

using testing::error_text;
using testing::FakeBootClock;
using testing::kAbandon;
using testing::kAbandon0;
using testing::kPassword;
using testing::LocalCluster;
using testing::TempDir;

// A seed of 32 equal bytes makes the key the same on every run; a different fill gives a different
// key.
Keypair seed_key(uint8_t fill) { return MUST(Keypair::from_seed(Bytes(32, fill))); }

// libsodium returns 0 for a valid signature and -1 otherwise, hence the comparison with zero.
bool verifies(const Signature& signature, ByteView message, const Address& key)
{
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.bytes.data()) == 0;
}

// A place in the transaction that nobody has signed holds 64 zero bytes, which is how the tests
// recognise a missing signature.
bool is_zero(const Signature& signature) { return signature == Signature{}; }

// Good enough where nothing reaches a node. Tests that send use latest_blockhash() instead,
// because a node accepts only recent blockhashes.
Hash32 some_blockhash()
{
    Hash32 hash;
    hash.fill(7);
    return hash;
}

// A System transfer, built byte by byte: instruction 2, then the lamports.
Instruction system_transfer(const Address& from, const Address& to, uint64_t lamports)
{
    Instruction instruction;
    instruction.program_id = parse_builtin_address(kSystemProgramId);
    // The flags are signer, then writable: the sender must sign, the recipient need not, and both
    // balances change.
    instruction.accounts = {{from, true, true}, {to, false, true}};
    // The instruction number takes four little-endian bytes and the amount eight more, 12 in all.
    // For 1000 lamports (0x3E8) the amount bytes are E8 03 followed by six zeros.
    instruction.data = {2, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        instruction.data.push_back(static_cast<uint8_t>(lamports >> (8 * i)));
    return instruction;
}

Bytes unsigned_transaction(const Message& message) { return serialize_transaction(serialize_message(message)); }

// The payer becomes the first account key, so its signature belongs in place 0 whatever accounts
// the instruction names.
Bytes transfer_transaction(const Address& payer, const Instruction& instruction, const Hash32& blockhash)
{
    return unsigned_transaction(MUST(compile_message(payer, std::span(&instruction, 1), blockhash)));
}

// A message with the given keys and header, and one instruction that
// names no accounts.
Message bare_message(std::vector<Address> keys, uint8_t required, uint8_t readonly_unsigned = 0)
{
    Message message;
    message.num_required_signatures = required;
    message.num_readonly_unsigned = readonly_unsigned;
    message.account_keys = std::move(keys);
    message.recent_blockhash = some_blockhash();
    // The program is the last key, so its index is the key count minus one: 2 for three keys. The
    // list must not be empty, or the index would wrap to 255. It is read from the message because
    // `keys` has been moved from.
    message.instructions.push_back({static_cast<uint8_t>(message.account_keys.size() - 1), {}, {1, 2, 3}});
    return message;
}

// Holds a wallet restored from a fixed phrase, so its first account has the same key in every
// test, plus three keys that the wallet does not own.
class WalletSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto restored = restore_from_phrase(m_wallet, kAbandon, kPassword, kPassword);
        ASSERT_TRUE(restored) << error_text(restored);
        m_key = m_wallet.accounts()[0].public_key;
    }

    TempDir m_dir;
    FakeBootClock m_clock;
    // Built from the folder and the clock above it, so it must stay declared after them; members
    // are destroyed in reverse order, the wallet first.
    Wallet m_wallet = testing::profile_wallet(m_dir, m_clock);
    Address m_key;
    const Address m_other = seed_key(1).public_key();
    const Address m_third = seed_key(2).public_key();
    const Address m_program = seed_key(3).public_key();
};

// The signature covers exactly the bytes given, with no prefix or hash in between, so a plain
// Ed25519 check accepts it. An empty message is signed like any other.
TEST_F(WalletSign, MessageSignatureIsPlainEd25519)
{
    const std::string text = "Hello from a page";
    auto signature = sign_message(m_wallet, as_bytes(text));
    ASSERT_TRUE(signature) << error_text(signature);
    EXPECT_TRUE(verifies(*signature, as_bytes(text), m_key));
    // Deterministic.
    EXPECT_EQ(*sign_message(m_wallet, as_bytes(text)), *signature);

    auto empty = sign_message(m_wallet, {});
    ASSERT_TRUE(empty) << error_text(empty);
    EXPECT_TRUE(verifies(*empty, {}, m_key));
}

TEST_F(WalletSign, SigningUsesOnlyTheActiveAccount)
{
    ASSERT_TRUE(add_derived_account(m_wallet, 1));
    // From here the account at position 1 signs; position 0 stays in the wallet but its key must
    // not be used.
    ASSERT_TRUE(m_wallet.set_active(1));
    const Address second = m_wallet.accounts()[1].public_key;
    auto signature = sign_message(m_wallet, as_bytes("x"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verifies(*signature, as_bytes("x"), second));

    // Both wallet accounts are required signers; only the active one signs.
    Bytes bytes = unsigned_transaction(bare_message({m_key, second, m_program}, 2, 1));
    auto signed_tx = sign_transaction(m_wallet, bytes, AllowMissing::Yes);
    ASSERT_TRUE(signed_tx) << error_text(signed_tx);
    Transaction tx = *parse_transaction(signed_tx->bytes);
    EXPECT_TRUE(is_zero(tx.signatures[0]));
    EXPECT_TRUE(verifies(tx.signatures[1], tx.message_bytes, second));
    // A transaction is identified by its first signature, the fee payer's. That place is still
    // empty here, so there is no signature to report.
    EXPECT_FALSE(signed_tx->signature);
}

TEST_F(WalletSign, FailuresOfTheWalletPassThrough)
{
    // The transaction itself is well formed and needs only this wallet, so the lock is the one
    // reason left to fail.
    const Bytes bytes = unsigned_transaction(bare_message({m_key, m_program}, 1, 1));
    lock_wallet(m_wallet);
    EXPECT_EQ(error_text(sign_message(m_wallet, as_bytes("x"))), "the wallet is locked");
    EXPECT_EQ(error_text(sign_transaction(m_wallet, bytes, AllowMissing::No)), "the wallet is locked");

    FakeBootClock clock;
    // Uses the same folder, where a wallet was already saved, but does not load it, so this object
    // still counts as having no wallet.
    Wallet none = testing::profile_wallet(m_dir, clock);
    EXPECT_EQ(error_text(sign_message(none, as_bytes("x"))), "this browser has no wallet yet");
}

TEST_F(WalletSign, MessageSigningRefusesTransactionMessages)
{
    Message legacy = MUST(compile_message(m_key, std::vector {system_transfer(m_key, m_other, 5)}, some_blockhash()));
    // Same content as the legacy message, but marked as versioned and with one address table
    // lookup, so both encodings are covered.
    Message versioned = legacy;
    versioned.versioned = true;
    versioned.address_table_lookups.push_back({m_third, {1}, {}});

    const std::string refusal =
        "This message is a Solana transaction. It can only be signed as a transaction, after its review.";
    for (const Message& message : {legacy, versioned}) {
        SCOPED_TRACE(message.versioned);
        Bytes bytes = encode_message(message);
        EXPECT_EQ(error_text(sign_message(m_wallet, bytes)), refusal);
        // A whole transaction (signatures in front) or a message with a byte
        // after its end is not a message; it is signed as the bytes it is.
        bytes.push_back(0);
        EXPECT_TRUE(sign_message(m_wallet, bytes));
        EXPECT_TRUE(sign_message(m_wallet, unsigned_transaction(message)));
    }

    // Texts a page asks to sign, sign-in texts among them, pass.
    std::string sign_in = std::string("example.com") + std::string(kSignInHeaderSuffix) + "\n" + std::string(kAbandon0)
        + "\n\nSign in to Example\n\nURI: https://example.com/login\nVersion: 1\nChain ID: solana:devnet\n"
          "Nonce: 8f3a9c2b\nIssued At: 2026-12-14T07:00:00Z";
    // The one-byte texts matter because a message could begin with them: 0x01 reads as one
    // required signature, and 0x80 is the version 0 prefix. Neither goes on to decode as a whole
    // message, so both are signed.
    const std::string texts[] = {sign_in, "Hello, world", "", "\x01", "\x80", std::string(300, 'a'),
        "Please sign this message to prove you own the wallet. Nonce: 123456"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto signature = sign_message(m_wallet, as_bytes(text));
        ASSERT_TRUE(signature) << error_text(signature);
        EXPECT_TRUE(verifies(*signature, as_bytes(text), m_key));
    }
}

TEST_F(WalletSign, CoSigningForAnotherFeePayer)
{
    // m_other pays the fee and takes signature place 0; the wallet is only the sender of the funds
    // and takes place 1.
    const Bytes bytes = transfer_transaction(m_other, system_transfer(m_key, m_third, 10), some_blockhash());
    auto partial = sign_transaction(m_wallet, bytes, AllowMissing::Yes);
    ASSERT_TRUE(partial) << error_text(partial);
    EXPECT_FALSE(partial->signature);
    Transaction tx = *parse_transaction(partial->bytes);
    ASSERT_EQ(tx.signatures.size(), 2u);
    EXPECT_TRUE(is_zero(tx.signatures[0]));
    EXPECT_TRUE(verifies(tx.signatures[1], tx.message_bytes, m_key));
    // Signing must not re-encode the message, since any changed byte would invalidate signatures
    // made by others.
    EXPECT_EQ(tx.message_bytes, parse_transaction(bytes)->message_bytes);

    EXPECT_EQ(error_text(sign_transaction(m_wallet, bytes, AllowMissing::No)),
        "the transaction is missing signatures for " + m_other.to_base58());

    // A signature the other party already made stays as it is, unchecked.
    Transaction presigned = *parse_transaction(bytes);
    // 64 bytes of 0x55 are no valid signature, but they are not zero, so the place counts as
    // signed. The call succeeds even with AllowMissing::No and reports those bytes as the
    // transaction's signature.
    presigned.signatures[0].fill(0x55);
    auto complete = sign_transaction(m_wallet, serialize_transaction(presigned), AllowMissing::No);
    ASSERT_TRUE(complete) << error_text(complete);
    EXPECT_EQ(complete->signature, base58_encode(presigned.signatures[0]));
}

TEST_F(WalletSign, SignerPositions)
{
    // The third key of a message that requires two signatures is no signer.
    Bytes third = unsigned_transaction(bare_message({m_other, m_third, m_key, m_program}, 2, 1));
    EXPECT_EQ(error_text(sign_transaction(m_wallet, third, AllowMissing::Yes)),
        m_key.to_base58() + " is not one of this transaction's signers");

    // Listed twice among the signers: one signature, at the first place; the
    // second place is still missing, under the wallet's own address.
    Bytes twice = unsigned_transaction(bare_message({m_key, m_key, m_program}, 2, 1));
    auto partial = sign_transaction(m_wallet, twice, AllowMissing::Yes);
    ASSERT_TRUE(partial) << error_text(partial);
    Transaction tx = *parse_transaction(partial->bytes);
    EXPECT_TRUE(verifies(tx.signatures[0], tx.message_bytes, m_key));
    EXPECT_TRUE(is_zero(tx.signatures[1]));
    EXPECT_EQ(partial->signature, base58_encode(tx.signatures[0]));
    EXPECT_EQ(error_text(sign_transaction(m_wallet, twice, AllowMissing::No)),
        "the transaction is missing signatures for " + m_key.to_base58());

    // Two others missing: named in key order.
    Bytes three = unsigned_transaction(bare_message({m_other, m_key, m_third, m_program}, 3, 1));
    EXPECT_EQ(error_text(sign_transaction(m_wallet, three, AllowMissing::No)),
        "the transaction is missing signatures for " + m_other.to_base58() + ", " + m_third.to_base58());

    // Input that cannot be decoded is reported as such, not as a question of signers, even when
    // missing signatures are allowed.
    for (const Bytes& bad : {Bytes{}, Bytes{1}, Bytes(100, 0xff)}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(error_text(sign_transaction(m_wallet, bad, AllowMissing::Yes)), "could not decode the transaction");
    }
}

TEST_F(WalletSign, VersionedMessageBytesStayAsReceived)
{
    Message message = bare_message({m_key, m_program}, 1, 1);
    message.versioned = true;
    message.address_table_lookups.push_back({m_third, {0, 2}, {1}});
    // The message has two keys of its own, at indexes 0 and 1. The lookup loads entries 0 and 2 as
    // writable and entry 1 as read-only, giving indexes 2, 3 and 4, so this instruction refers
    // only to loaded accounts.
    message.instructions[0].accounts = {2, 3};
    // With one signer the wire form is a count byte, 64 signature bytes and then the message, so
    // everything from offset 65 on must be the same before and after signing.
    const Bytes bytes = unsigned_transaction(message);
    auto signed_tx = sign_transaction(m_wallet, bytes, AllowMissing::No);
    ASSERT_TRUE(signed_tx) << error_text(signed_tx);
    Transaction tx = *parse_transaction(signed_tx->bytes);
    EXPECT_EQ(tx.message_bytes, encode_message(message));
    EXPECT_EQ(tx.message, message);
    EXPECT_TRUE(verifies(tx.signatures[0], tx.message_bytes, m_key));
    // The rest of the wire form is untouched.
    EXPECT_EQ(Bytes(signed_tx->bytes.begin() + 65, signed_tx->bytes.end()), Bytes(bytes.begin() + 65, bytes.end()));
    EXPECT_EQ(signed_tx->signature, base58_encode(tx.signatures[0]));
}

// Signing after 600 seconds moves the deadline to a full 900 seconds from then. The deadline
// itself already counts as expired: after exactly 900 more seconds the wallet is locked.
TEST_F(WalletSign, SigningMovesTheIdleDeadline)
{
    m_clock.advance(std::chrono::seconds(600));
    ASSERT_TRUE(sign_message(m_wallet, as_bytes("x")));
    EXPECT_EQ(*m_wallet.idle_deadline(), m_clock.now() + std::chrono::seconds(900));
    m_clock.advance(std::chrono::seconds(900));
    EXPECT_EQ(error_text(sign_message(m_wallet, as_bytes("x"))), "the wallet is locked");
}

// Against the local cluster: the VM checks the signatures for real.
class WalletSend : public WalletSign {
protected:
    static void SetUpTestSuite()
    {
        testing::start_suite_cluster(s_cluster);
    }
    static void TearDownTestSuite()
    {
        s_cluster.reset();
    }
    void SetUp() override
    {
        // The base fixture has to run first, because it sets m_key, the account that is funded
        // next.
        WalletSign::SetUp();
        ASSERT_TRUE(s_cluster);
        ASSERT_TRUE(s_cluster->call_result(0, "requestAirdrop", Json::array({m_key.to_base58(), 2'000'000'000})));
        // Drops the airdrop from the request log, so that each test sees only the requests it
        // caused.
        ASSERT_TRUE(s_cluster->clear_requests());
    }

    // A failed call is recorded without ending the test, and the caller then gets a null value.
    Json call(std::string_view method, Json params)
    {
        auto result = s_cluster->call_result(0, method, params);
        EXPECT_TRUE(result) << error_text(result);
        return result ? *result : Json();
    }
    uint64_t balance(const Address& key)
    {
        return call("getBalance", Json::array({key.to_base58(), {{"commitment", "confirmed"}}}))["value"].get<uint64_t>();
    }
    // The size is checked before copying so that an odd reply cannot write past the 32 bytes; in
    // that case the test is marked failed and the hash stays zero.
    Hash32 latest_blockhash()
    {
        Json value = call("getLatestBlockhash", Json::array({{{"commitment", "confirmed"}}}))["value"];
        auto bytes = base58_decode(value["blockhash"].get<std::string>());
        Hash32 hash {};
        EXPECT_TRUE(bytes && bytes->size() == 32);
        if (bytes && bytes->size() == 32)
            std::copy(bytes->begin(), bytes->end(), hash.begin());
        return hash;
    }
    // Keeps only sendTransaction requests, in the order of the log, so balance and blockhash
    // queries do not disturb the counts.
    std::vector<Json> sent_requests()
    {
        std::vector<Json> out;
        const Json requests = s_cluster->requests(0).value();
        for (const Json& request : requests)
            if (request["method"] == "sendTransaction")
                out.push_back(request);
        return out;
    }

    RpcClient m_client {s_cluster->endpoint_url(0), build_http_agent(30), kPoolRetryLimit};
    static inline std::unique_ptr<LocalCluster> s_cluster;
};

TEST_F(WalletSend, HandBuiltTransferLands)
{
    const Address recipient = seed_key(42).public_key();
    const uint64_t amount = 12'345'678;
    const uint64_t payer_before = balance(m_key);
    const uint64_t recipient_before = balance(recipient);

    const Bytes bytes = transfer_transaction(m_key, system_transfer(m_key, recipient, amount), latest_blockhash());
    // The fixture's wallet is moved into the shared one and must not be used after this.
    SharedWallet shared(std::move(m_wallet));
    Result<std::string> signature = send_transaction(shared, bytes, m_client);
    ASSERT_TRUE(signature) << error_text(signature);

    auto sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(dump_json(sent[0]["params"][1]), R"({"encoding":"base64","preflightCommitment":"confirmed"})");
    Bytes wire = base64_decode(sent[0]["params"][0].get<std::string>()).value();
    // The signature returned to the caller is the first one in the bytes that the node received,
    // which is what getTransaction is then asked for.
    EXPECT_EQ(base58_encode(parse_transaction(wire)->signatures[0]), *signature);

    Json landed = call("getTransaction",
        Json::array({*signature, {{"encoding", "json"}, {"commitment", "confirmed"}, {"maxSupportedTransactionVersion", 0}}}));
    ASSERT_TRUE(landed.is_object()) << dump_json(landed);
    EXPECT_TRUE(landed["meta"]["err"].is_null()) << dump_json(landed["meta"]);
    const uint64_t fee = landed["meta"]["fee"].get<uint64_t>();
    EXPECT_GT(fee, 0u);
    // The payer loses the amount and the fee, the recipient gains the amount alone. The fee is
    // read from the landed transaction instead of being assumed.
    EXPECT_EQ(balance(m_key), payer_before - amount - fee);
    EXPECT_EQ(balance(recipient), recipient_before + amount);
}

TEST_F(WalletSend, SecondSignerIsRefusedBeforeSending)
{
    // The other party pays: the wallet's signature alone is not enough.
    const Bytes bytes = transfer_transaction(m_key, system_transfer(m_other, m_key, 1000), latest_blockhash());
    // Another fee payer: the wallet signs only its own place.
    const Bytes paid_by_other = transfer_transaction(m_other, system_transfer(m_key, m_other, 1000), latest_blockhash());
    auto partly = sign_transaction(m_wallet, paid_by_other, AllowMissing::Yes);
    ASSERT_TRUE(partly) << error_text(partly);
    EXPECT_FALSE(partly->signature);
    // submit_transaction turns the transaction down because it carries no fee payer signature,
    // even though the wallet's own signature is in place.
    EXPECT_EQ(error_text(submit_transaction(*partly, m_client)), "the transaction is not signed by its fee payer");

    SharedWallet shared(std::move(m_wallet));
    EXPECT_EQ(error_text(send_transaction(shared, bytes, m_client)),
        "the transaction is missing signatures for " + m_other.to_base58());
    // Both refusals happened locally: the node's log holds no sendTransaction request.
    EXPECT_TRUE(sent_requests().empty());
}

// Waits return at once, each after running `on_sleep`.
class HookClock final : public Clock {
public:
    // Time stands still for the client; only sleep_for has an effect, through the hook.
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    }
    void sleep_for(std::chrono::milliseconds) override
    {
        if (on_sleep)
            on_sleep();
    }

    std::function<void()> on_sleep;
};

TEST_F(WalletSend, TheWalletIsFreeWhileTheNodeIsAsked)
{
    // The node turns the first attempt away, so the client waits before its
    // retry, inside the network call. The wallet is free there: the user
    // locks it, and the signed transaction still lands.
    HookClock clock;
    RpcClient client(s_cluster->endpoint_url(0), build_http_agent(30), kPoolRetryLimit, clock);
    // One rate-limited answer, for sendTransaction only; the balance and blockhash calls below are
    // not affected.
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "rateLimit"}, {"count", 1}, {"method", "sendTransaction"}}));
    // Signing restarts the idle interval, so releasing the guard publishes.
    m_clock.advance(std::chrono::seconds(1));
    // Counts publishes. It becomes 1 when the guard taken for signing is released, which is how
    // the hook knows that it may lock the wallet.
    int released = 0;
    SharedWallet shared(std::move(m_wallet), [&] { ++released; });
    bool locked_meanwhile = false;
    clock.on_sleep = [&] {
        // Still held, the wallet could never be taken here, on its holder's
        // thread.
        if (released == 0)
            return;
        auto guard = shared.lock();
        lock_wallet(*guard);
        locked_meanwhile = true;
    };

    const uint64_t before = balance(m_third);
    const Bytes bytes = transfer_transaction(m_key, system_transfer(m_key, m_third, 1'000'000), latest_blockhash());
    auto signature = send_transaction(shared, bytes, client);
    ASSERT_TRUE(signature) << error_text(signature);
    EXPECT_TRUE(locked_meanwhile);
    EXPECT_EQ((*shared.snapshot()->status)["state"], "locked");
    // The refused attempt and the retry. The retry succeeds although the wallet is locked by then,
    // since it resends bytes that were already signed.
    EXPECT_EQ(sent_requests().size(), 2u);
    EXPECT_EQ(balance(m_third), before + 1'000'000);
}

TEST_F(WalletSend, NodeRefusalsComeBackAsRpcErrors)
{
    // More than the account holds: the node's preflight refuses it.
    const Bytes too_much = transfer_transaction(m_key, system_transfer(m_key, m_other, 1'000'000'000'000'000), latest_blockhash());
    auto refused = submit_transaction(sign_transaction(m_wallet, too_much, AllowMissing::No).value(), m_client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::RpcError);
    EXPECT_TRUE(refused.error().message().starts_with("sendTransaction")) << refused.error().message();

    // A signature that does not verify is refused by the VM.
    const Bytes bytes = transfer_transaction(m_key, system_transfer(m_key, m_other, 1'000'000), latest_blockhash());
    auto signed_tx = sign_transaction(m_wallet, bytes, AllowMissing::No);
    ASSERT_TRUE(signed_tx);
    // Byte 0 is the signature count, so this flips one bit in the first signature byte. The
    // transaction still decodes, and only signature verification can reject it.
    signed_tx->bytes[1] ^= 1;
    auto forged = rpc_call(m_client, "sendTransaction",
        Json::array({base64_encode(signed_tx->bytes), {{"encoding", "base64"}, {"preflightCommitment", "confirmed"}}}));
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().kind(), ErrorKind::RpcError);
    EXPECT_NE(forged.error().message().find("signature"), std::string::npos) << forged.error().message();
}

} // namespace
} // namespace vorlen::core
