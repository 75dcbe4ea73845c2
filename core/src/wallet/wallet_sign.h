#pragma once

#include <optional>
#include <string>

#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"

namespace vorlen::core {

class RpcClient;
class SharedWallet;
struct Wallet;

// Every signature the wallet makes goes through here, always with the
// active account's key and only once the user approved. The functions on a
// `Wallet` run under the caller's guard of it; none of them touches the
// network.

// Pure Ed25519 (RFC 8032) with the key's stored public key.
Signature ed25519_sign(const Keypair& key, ByteView message);

// The bytes themselves, without prefix or framing. Bytes that read as a
// whole transaction message are refused: a page must not get a transaction
// signed through message signing, where nobody reviews what it does.
[[nodiscard]] Result<Signature> sign_message(Wallet& wallet, ByteView message);

enum class AllowMissing { No, Yes };

struct SignedTransaction {
    // The whole transaction in wire form.
    Bytes bytes;
    // The fee payer's signature in base58; absent while it is all zeros.
    std::optional<std::string> signature;
};

// Signs at the active account's signer position. With AllowMissing::No
// every required signature must then be present.
[[nodiscard]] Result<SignedTransaction> sign_transaction(Wallet& wallet, ByteView transaction, AllowMissing allow_missing);

// Sends a signed transaction and returns its fee payer's signature (the
// transaction id). One without that signature is not sent.
[[nodiscard]] Result<std::string> submit_transaction(const SignedTransaction& transaction, RpcClient& client);

// Signs with every signature required under the wallet's guard, releases
// the guard, then submits: the wallet is never held across the network
// (the node may take minutes of retries), so the user can lock it, or the
// interface read it, meanwhile.
[[nodiscard]] Result<std::string> send_transaction(SharedWallet& wallet, ByteView transaction, RpcClient& client);

} // namespace vorlen::core
