/*
 * Prepares sends and account upkeep as unsigned transactions that have been through a review. A
 * send checks its recipient, reads the price, blockhash and balance together, simulates a probe
 * transaction, then builds the final one with a limit sized from that probe. An upkeep takes the
 * same path without the recipient and balance steps. The order is forced by the figures: the limit
 * needs the simulated units, the fee needs the limit, and a "max" amount needs the fee. The first
 * step that fails returns its text and ends the preparation.
 */
#include <limits>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/send/send.h"
#include "browser/src/send/send_transaction.h"
#include "core/src/display.h"
#include "core/src/rpc.h"
#include "core/src/wallet/review.h"

namespace vorlen::browser {

namespace {

// Fills in for the amount of a "max" send while probing: the real amount is known only after the
// fee, and the fee depends on what the probe consumed.
constexpr uint64_t kProbeAmount = 1;
constexpr uint8_t kSolDecimals = 9;

// "The transfer would fail: {err}", with the last log line that says why.
std::string failing_transfer_text(const core::Json& value)
{
    std::string text = "The transfer would fail: " + core::dump_json(core::json_member(value, "err"));
    const core::Json& logs = core::json_member(value, "logs");
    std::optional<std::string> why;
    if (logs.is_array())
        for (const core::Json& line : logs)
            if (line.is_string()) {
                const std::string& words = line.get_ref<const std::string&>();
                // The match is case-sensitive, so a line with only "error" is passed over. Each
                // hit replaces the one before it.
                if (words.find("Error") != std::string::npos || words.find("insufficient") != std::string::npos)
                    why = words;
            }
    if (why)
        text += " (" + *why + ")";
    return text;
}

// The review runs a simulation of its own on exactly these bytes, so it must be given the final
// transaction, not the probe.
std::expected<core::Json, std::string> reviewed(
    const core::Bytes& transaction, const core::Address& wallet, core::RpcClient& client, core::RentCache& rents)
{
    auto review = core::review_transaction(transaction, wallet, client, std::nullopt, core::Simulate::Yes, rents);
    if (!review)
        return std::unexpected(review.error().message());
    return std::move(*review);
}

// What a transaction is built from, read in one round trip: the priority
// price and the latest blockhash do not depend on each other, nor on the
// sender's balance, which a send reads beside them.
struct FeeInputs {
    // Zero when the fee query failed: the transaction then goes out without a priority part.
    uint64_t price = 0;
    core::Result<core::Hash32> blockhash;
    // Empty when no balance was asked for; a balance call that failed is held in the inner result.
    std::optional<core::Result<core::Json>> balance;
};

FeeInputs read_fee_inputs(
    core::RpcClient& client, std::span<const std::string> writable, const core::Address* balance_of)
{
    const core::Json fee_params = core::priority_fee_params(writable);
    const core::Json hash_params = core::latest_blockhash_params();
    // The requests hold pointers to these parameters, so this one is declared outside the `if` to
    // stay alive until the calls have been made.
    core::Json balance_params;
    std::vector<core::RpcRequest> requests{
        {&client, "getRecentPrioritizationFees", &fee_params}, {&client, "getLatestBlockhash", &hash_params}};
    if (balance_of) {
        balance_params = core::Json::array({balance_of->to_base58(), {{"commitment", "processed"}}});
        requests.push_back({&client, "getBalance", &balance_params});
    }
    // Answers are matched to requests by position: fees at 0, blockhash at 1, and the balance at 2
    // when it was asked for.
    std::vector<core::Result<core::Json>> answers = core::rpc_calls_together(requests);
    // A failed fee query is tolerated, but a failed blockhash query is kept as an error, since no
    // transaction can be built without one.
    FeeInputs inputs{answers[0] ? core::priority_price_from_fees(*answers[0]) : 0,
        answers[1] ? core::blockhash_from_answer(*answers[1]) : std::unexpected(std::move(answers[1].error())),
        std::nullopt};
    if (balance_of)
        inputs.balance = std::move(answers[2]);
    return inputs;
}

} // namespace

std::expected<core::Json, std::string> check_send_recipient(const SendJobInput& input)
{
    std::optional<core::RecipientToken> token;
    if (input.token)
        token = core::RecipientToken{input.token->mint, input.token->program};
    core::RecipientReads reads{*input.pool, input.commitment, *input.clock};
    auto check = core::check_recipient(reads, input.to, input.sender, token, input.own, input.recipients);
    if (!check)
        return std::unexpected(check.error().message());
    return std::move(*check);
}

std::expected<SendPlan, std::string> prepare_send(const SendJobInput& input)
{
    auto check = check_send_recipient(input);
    if (!check)
        return std::unexpected(std::move(check.error()));
    // Just the first blocker is reported, even when the check lists several.
    const core::Json& blockers = core::json_member(*check, "blockers");
    if (blockers.is_array() && !blockers.empty() && blockers[0].is_string())
        return std::unexpected(blockers[0].get<std::string>());
    auto recipient = core::json_string(*check, "address").and_then(
        [](const std::string& text) { return core::parse_base58_address(text); });
    if (!recipient)
        return std::unexpected(std::string("no recipient"));
    const bool direct = core::json_member(*check, "direct") == true;

    core::RpcClient& client = *input.client;
    // The accounts the transfer touches, used to narrow the priority price query; a token send
    // adds the token account it takes from.
    std::vector<std::string> writable{input.sender.to_base58(), recipient->to_base58()};
    std::optional<core::TokenTransfer> transfer;
    if (input.token) {
        writable.push_back(input.token->account.to_base58());
        transfer = core::TokenTransfer{input.token->mint, input.token->program, input.token->account, input.token->decimals};
    }
    FeeInputs read = read_fee_inputs(client, writable, &input.sender);
    // The sender was passed above, so the optional is filled; what is tested here is whether the
    // call itself succeeded.
    if (!*read.balance)
        return std::unexpected(read.balance->error().message());
    const core::Json& value = core::json_member(**read.balance, "value");
    // A balance that is not an unsigned number counts as 0, which makes the SOL balance check
    // below refuse the send, because the fee is at least the base fee.
    const uint64_t balance = value.is_number_unsigned() ? value.get<uint64_t>() : 0;
    const uint64_t price = read.price;
    auto& blockhash = read.blockhash;
    if (!blockhash)
        return std::unexpected(blockhash.error().message());

    // The probe has the same recipient, token and `direct` flag as the final transaction, so its
    // consumed units are a fair measure for it.
    const auto probe_instructions = core::transfer_instructions(
        input.sender, *recipient, transfer, input.amount.value_or(kProbeAmount), direct);
    auto probe = unsigned_transaction(input.sender, kSimulationUnitLimit, price, probe_instructions, *blockhash);
    if (!probe)
        return std::unexpected(std::move(probe.error()));
    auto simulated = simulate_unsigned(client, *probe);
    if (!simulated)
        return std::unexpected(std::move(simulated.error()));
    // A failing probe refuses only a send with a stated amount. For "max" the probe moved 1
    // lamport, which can fail where the full amount would not, for example when it leaves a new
    // account below its rent minimum.
    if (input.amount && !core::json_member(*simulated, "err").is_null())
        return std::unexpected(failing_transfer_text(*simulated));

    const uint32_t limit = compute_unit_limit(core::json_member(*simulated, "unitsConsumed"));
    const uint64_t fee = send_fee(price, limit);
    uint64_t amount = input.amount.value_or(0);
    // The balance was read in lamports, so only a SOL amount can be weighed against it. This step
    // also settles "max": with a balance of 1,000,000 and a fee of 5,000 the amount becomes
    // 995,000.
    if (!input.token) {
        auto passed = check_sol_balance(balance, input.amount, fee);
        if (!passed)
            return std::unexpected(std::move(passed.error()));
        amount = *passed;
    }
    const auto instructions = core::transfer_instructions(input.sender, *recipient, transfer, amount, direct);
    auto transaction = unsigned_transaction(input.sender, limit, price, instructions, *blockhash);
    if (!transaction)
        return std::unexpected(std::move(transaction.error()));

    core::Json summary = core::Json::object();
    summary["to"] = recipient->to_base58();
    // As text the amount keeps all its digits even for a reader that holds numbers as doubles,
    // which are exact only up to 2^53.
    summary["amount"] = std::to_string(amount);
    summary["ui"] = core::format_token_amount(amount, input.token ? input.token->decimals : kSolDecimals);
    summary["symbol"] = input.token ? input.token->symbol : std::string("SOL");
    summary["fee"] = fee;
    summary["priority"] = price;
    summary["units"] = limit;
    summary["balance"] = balance;
    // True when a SOL send leaves exactly nothing, as 995,000 plus a fee of 5,000 does from
    // 1,000,000. The sum is made in 128 bits so that it cannot wrap onto the balance by chance.
    summary["empties"] = !input.token && static_cast<unsigned __int128>(amount) + fee == balance;

    auto analysis = reviewed(*transaction, input.sender, client, *input.rents);
    if (!analysis)
        return std::unexpected(std::move(analysis.error()));
    return SendPlan{std::move(*check), std::move(summary), std::move(*analysis), std::move(*transaction)};
}

// The instructions do not depend on the fee, so one list serves both the probe and the final
// transaction; only the unit limit differs between them.
std::expected<UpkeepPrepared, std::string> prepare_upkeep(const UpkeepJobInput& input)
{
    const auto instructions = upkeep_instructions(input.kind, input.targets, input.owner);
    std::vector<std::string> writable{input.owner.to_base58()};
    for (const UpkeepTarget& target : input.targets)
        writable.push_back(target.account.to_base58());
    core::RpcClient& client = *input.client;
    FeeInputs read = read_fee_inputs(client, writable, nullptr);
    const uint64_t price = read.price;
    auto& blockhash = read.blockhash;
    if (!blockhash)
        return std::unexpected(blockhash.error().message());
    auto probe = unsigned_transaction(input.owner, kSimulationUnitLimit, price, instructions, *blockhash);
    if (!probe)
        return std::unexpected(std::move(probe.error()));
    // A failing probe is no refusal here: the review shows the failure in
    // the dialog.
    auto simulated = simulate_unsigned(client, *probe);
    if (!simulated)
        return std::unexpected(std::move(simulated.error()));
    // A failed probe still sizes the limit by the units it reports; if it reports none, the
    // default of 5,000 gives 6,300.
    const uint32_t limit = compute_unit_limit(core::json_member(*simulated, "unitsConsumed"));
    auto transaction = unsigned_transaction(input.owner, limit, price, instructions, *blockhash);
    if (!transaction)
        return std::unexpected(std::move(transaction.error()));
    auto analysis = reviewed(*transaction, input.owner, client, *input.rents);
    if (!analysis)
        return std::unexpected(std::move(analysis.error()));
    return UpkeepPrepared{std::move(*analysis), std::move(*transaction)};
}

std::string send_failure_text(std::string message)
{
    // A message without a code compares unequal to 1 and is returned unchanged, and so is one with
    // another code, such as 0x10, which is 16.
    if (custom_error_code(message) == std::optional<uint32_t>(1))
        return std::string(kBalanceChangedText);
    return message;
}

} // namespace vorlen::browser
