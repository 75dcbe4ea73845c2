#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/json.h"
#include "core/src/tx.h"
#include "core/src/wallet/wallet_sign.h"

namespace vorlen::core {
class RpcClient;
}

namespace vorlen::browser {

// The wallet's own transaction: the compute budget first, then the
// instructions, paid by `payer`; unsigned (zero signatures) and serialised.
std::expected<core::Bytes, std::string> unsigned_transaction(const core::Address& payer, uint32_t limit,
    uint64_t price, std::span<const core::Instruction> instructions, const core::Hash32& blockhash);

// The node's simulation of an unsigned transaction: the result's `value`.
std::expected<core::Json, std::string> simulate_unsigned(core::RpcClient& client, const core::Bytes& transaction);

// Sends a signed transaction; its signature, or the node's refusal as the
// user reads it.
std::expected<std::string, std::string> submit_signed(const core::SignedTransaction& signed_tx, core::RpcClient* client);

} // namespace vorlen::browser
