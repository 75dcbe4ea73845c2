/*
 * Turns the active account's key into signatures for plain messages and Solana transactions, and
 * hands finished transactions to an RPC node. Both signing paths copy the key out of the wallet
 * first, so they fail when it cannot be had, and both end in the same detached Ed25519 call.
 * Sending chains two steps: signing under the wallet's guard, then submission, which needs only
 * the signed bytes and the fee payer's signature.
 */
#include "core/src/wallet/wallet_sign.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/json.h"
#include "core/src/rpc.h"
#include "core/src/wallet/wallet.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::core {

namespace {

// A slot of all zeros counts as not signed yet.
bool is_zero(const Signature& signature)
{
    return std::all_of(signature.begin(), signature.end(), [](uint8_t b) { return b == 0; });
}

} // namespace

Signature ed25519_sign(const Keypair& key, ByteView message)
{
    Signature signature {};
    // libsodium's secret key is the seed followed by the public key, and it
    // hashes that stored public key, as RFC 8032 signing does.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.signing_key().data());
    return signature;
}

Result<Signature> sign_message(Wallet& wallet, ByteView message)
{
    // Tested before the key is fetched, so a refused message never causes a copy of it.
    if (parse_message(message))
        return fail(ErrorKind::Error, kMessageIsTransaction);
    Keypair key = TRY(active_keypair(wallet));
    return ed25519_sign(key, message);
}

Result<SignedTransaction> sign_transaction(Wallet& wallet, ByteView bytes, AllowMissing allow_missing)
{
    Keypair key = TRY(active_keypair(wallet));
    Transaction transaction = TRY(decode_transaction(bytes));
    const Message& message = transaction.message;

    // The count comes from the message header and is capped so that first() stays in range: 3
    // required signatures with 2 account keys give 2.
    const size_t signers = std::min<size_t>(message.num_required_signatures, message.account_keys.size());
    auto signer_keys = std::span(message.account_keys).first(signers);
    auto found = std::find(signer_keys.begin(), signer_keys.end(), key.public_key());
    if (found == signer_keys.end())
        return fail(ErrorKind::Error,
            fmt::format("{} is not one of this transaction's signers", key.public_key().to_base58()));
    const size_t position = static_cast<size_t>(found - signer_keys.begin());
    // The signature list is separate from the account keys, so a position valid among the signers
    // may still lie past its end.
    if (position >= transaction.signatures.size())
        return fail(ErrorKind::Error, "could not decode the transaction");
    // The message exactly as it came: re-encoding could change what the
    // other signers signed.
    transaction.signatures[position] = ed25519_sign(key, transaction.message_bytes);

    // Checked after the wallet's own slot is filled, so only other signers can be reported here.
    if (allow_missing == AllowMissing::No) {
        const size_t required = std::min(transaction.signatures.size(), signers);
        std::vector<std::string> missing;
        for (size_t i = 0; i < required; ++i)
            if (is_zero(transaction.signatures[i]))
                missing.push_back(message.account_keys[i].to_base58());
        if (!missing.empty())
            return fail(ErrorKind::Error,
                fmt::format("the transaction is missing signatures for {}", fmt::join(missing, ", ")));
    }

    SignedTransaction out;
    // Slot 0 belongs to the fee payer. When this wallet signs slot 1 and slot 0 is still zero, the
    // signature stays absent and submit_transaction refuses the result.
    if (!transaction.signatures.empty() && !is_zero(transaction.signatures.front()))
        out.signature = base58_encode(transaction.signatures.front());
    out.bytes = serialize_transaction(transaction);
    return out;
}

Result<std::string> submit_transaction(const SignedTransaction& transaction, RpcClient& client)
{
    if (!transaction.signature)
        return fail(ErrorKind::Error, "the transaction is not signed by its fee payer");
    Json options = Json::object();
    options["encoding"] = "base64";
    options["preflightCommitment"] = "confirmed";
    // Only failure matters here: the id returned below is the signature already held, not the
    // node's reply.
    TRY(rpc_call(client, "sendTransaction", Json::array({base64_encode(transaction.bytes), options})));
    return *transaction.signature;
}

Result<std::string> send_transaction(SharedWallet& wallet, ByteView transaction, RpcClient& client)
{
    // The lambda bounds the guard's lifetime, ending it on failure too.
    auto sign = [&] {
        auto guard = wallet.lock();
        return sign_transaction(*guard, transaction, AllowMissing::No);
    };
    // The guard is gone before the first byte goes out.
    const SignedTransaction signed_transaction = TRY(sign());
    return submit_transaction(signed_transaction, client);
}

} // namespace vorlen::core
