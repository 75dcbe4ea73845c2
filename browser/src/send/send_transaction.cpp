/*
 * Builds serialised transactions and hands them to a node, either unsigned for simulation or
 * signed for sending. Probe and final transaction both come from the same builder, so they differ
 * only in the values passed in. Core errors are turned into plain text on the way out.
 */
#include "browser/src/send/send_transaction.h"

#include <nlohmann/json.hpp>

#include "browser/src/flows/page_transaction.h"
#include "browser/src/send/send.h"
#include "core/src/base64.h"
#include "core/src/rpc.h"

namespace vorlen::browser {

std::expected<core::Bytes, std::string> unsigned_transaction(const core::Address& payer, uint32_t limit,
    uint64_t price, std::span<const core::Instruction> instructions, const core::Hash32& blockhash)
{
    const auto budget = core::compute_budget_instructions(limit, price);
    const auto all = core::join_instructions(budget, instructions);
    auto message = core::compile_message(payer, all, blockhash);
    if (!message)
        return std::unexpected(message.error().message());
    return core::serialize_transaction(core::serialize_message(std::move(*message)));
}

std::expected<core::Json, std::string> simulate_unsigned(core::RpcClient& client, const core::Bytes& transaction)
{
    core::Json options = core::Json::object();
    options["encoding"] = "base64";
    // The signatures are still zeros, so verifying them would fail; the node also substitutes a
    // recent blockhash of its own.
    options["sigVerify"] = false;
    options["replaceRecentBlockhash"] = true;
    options["commitment"] = "confirmed";
    auto result = core::rpc_call(
        client, "simulateTransaction", core::Json::array({core::base64_encode(transaction), std::move(options)}));
    if (!result)
        return std::unexpected(result.error().message());
    // A transaction that fails in simulation is still a successful result here: its `err` sits
    // inside `value` for the caller to judge.
    return core::json_member(*result, "value");
}

std::expected<std::string, std::string> submit_signed(const core::SignedTransaction& signed_tx, core::RpcClient* client)
{
    auto sent = submit_signed_transaction(signed_tx, client);
    if (!sent)
        return std::unexpected(send_failure_text(std::move(sent.error())));
    return sent;
}

} // namespace vorlen::browser
