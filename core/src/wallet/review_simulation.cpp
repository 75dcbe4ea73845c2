// The review's run of the transaction on the cluster, without sending it:
// whether it would succeed, its last logs, the wallet's balance before and
// after, the programs it reaches through inner instructions, and what the
// after-simulation rules make of the accounts it changes.
#include "core/src/wallet/review.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/json.h"
#include "core/src/rpc.h"

namespace vorlen::core::detail {

using Json = nlohmann::ordered_json;

namespace {

// A node refuses more; the watched accounts are read in one request.
constexpr size_t kMaxWatched = 64;
constexpr size_t kKeptLogLines = 12;

// ok is true although nothing ran; skipped is what tells this record from a run that succeeded.
Json not_simulated()
{
    return {{"ok", true}, {"skipped", true}, {"error", nullptr}, {"logs", Json::array()}, {"balanceBefore", nullptr},
        {"balanceAfter", nullptr}};
}

// Both balances are null even when the one before the run had already been read.
Json read_failed(const CoreError& error)
{
    return {{"ok", false}, {"error", error.message()}, {"logs", Json::array()}, {"balanceBefore", nullptr},
        {"balanceAfter", nullptr}};
}

Json last_logs(const Json& logs)
{
    Json kept = Json::array();
    if (!logs.is_array())
        return kept;
    size_t start = logs.size() > kKeptLogLines ? logs.size() - kKeptLogLines : 0;
    for (size_t i = start; i < logs.size(); ++i)
        kept.push_back(logs[i]);
    return kept;
}

} // namespace

// Position 0 is the wallet, and owner_finding and simulate_review both read it by that position,
// so nothing may be put before it. The writable keys follow, the message's own first and then the
// loaded ones, each address once.
std::vector<std::string> watched_addresses(std::string_view wallet, const Message& message, const ResolvedAccounts& accounts)
{
    std::vector<std::string> watched{std::string(wallet)};
    auto add = [&](const std::string& address) {
        if (std::find(watched.begin(), watched.end(), address) == watched.end())
            watched.push_back(address);
    };
    for (size_t i = 0; i < message.account_keys.size(); ++i) {
        if (static_key_writable(message, i))
            add(message.account_keys[i].to_base58());
    }
    // The loaded addresses stand after the static ones, writable ones first: with static_count 5
    // and writable_loaded 2, entries 5 and 6 are read. An unresolved address is empty and is left
    // out.
    for (size_t i = 0; i < accounts.writable_loaded; ++i) {
        if (const auto& entry = accounts.list[accounts.static_count + i])
            add(*entry);
    }
    // The cut falls on the end of the list, so the wallet stays and loaded addresses go before
    // static ones.
    if (watched.size() > kMaxWatched)
        watched.resize(kMaxWatched);
    return watched;
}

// An inner instruction names its program by address or by an index into the full account list. An
// index outside the list and an unresolved entry both give no program.
std::optional<std::string> inner_program(const Json& instruction, const ResolvedAccounts& accounts)
{
    const Json& id = json_member(instruction, "programId");
    if (id.is_string())
        return id.get<std::string>();
    const Json& index = json_member(instruction, "programIdIndex");
    if (index.is_number_unsigned() && index.get<uint64_t>() < accounts.list.size())
        return accounts.list[index.get<uint64_t>()];
    return std::nullopt;
}

Json simulate_review(ByteView transaction, Simulate simulate, std::string_view wallet, const Message& message,
    const ResolvedAccounts& accounts, std::span<const std::string> top_programs, RpcClient& client,
    const ProgramLabels& labels, ReviewPrograms& programs, std::vector<RiskFinding>& risks,
    std::vector<Json>& token_changes)
{
    const std::vector<std::string> watched = watched_addresses(wallet, message, accounts);
    if (simulate == Simulate::No)
        return not_simulated();

    auto balance = rpc_call(client, "getBalance", Json::array({wallet, {{"commitment", "confirmed"}}}));
    if (!balance)
        return read_failed(balance.error());
    // A balance the node did not give as a number is unknown, not 0.
    const Json& balance_value = json_member(*balance, "value");
    const Json balance_before = balance_value.is_number_unsigned() ? balance_value : Json(nullptr);

    Json states_before;
    // A failure here does not end the review: states_before stays null, and the size checks
    // further down then leave the after-simulation rules out.
    auto before = rpc_call(client, "getMultipleAccounts",
        Json::array({watched, {{"encoding", "jsonParsed"}, {"commitment", "confirmed"}}}));
    if (before)
        states_before = json_member(*before, "value");

    // The transaction may still be unsigned and its blockhash old, so signatures are not checked
    // and the node puts in a recent blockhash. The addresses are the same list as in the read
    // before, so both answers line up by position.
    Json config = {{"encoding", "base64"}, {"sigVerify", false}, {"replaceRecentBlockhash", true},
        {"innerInstructions", true}, {"commitment", "confirmed"},
        {"accounts", {{"encoding", "jsonParsed"}, {"addresses", watched}}}};
    auto simulated = rpc_call(client, "simulateTransaction", Json::array({base64_encode(transaction), config}));
    if (!simulated)
        return read_failed(simulated.error());
    // An answer without a simulation must not read as a run that went well.
    const Json& sim = json_member(*simulated, "value");
    if (!sim.is_object())
        return read_failed(make_core_error(ErrorKind::RpcError, "simulateTransaction: the answer holds no simulation"));

    // This comes before the look at err, so a run that failed still reports the programs it
    // reached.
    const Json& inner = json_member(sim, "innerInstructions");
    if (inner.is_array()) {
        for (const Json& group : inner) {
            const Json& list = json_member(group, "instructions");
            if (!list.is_array())
                continue;
            for (const Json& instruction : list) {
                if (auto program = inner_program(instruction, accounts))
                    programs.see(*program, ProgramDepth::Inner);
            }
        }
    }

    const Json& err = json_member(sim, "err");
    const bool ok = err.is_null();
    const Json& after = json_member(sim, "accounts");
    // The rules pair the states by position, so both lists need one entry for each watched
    // address. A failed run has no outcome to compare.
    if (ok && states_before.is_array() && states_before.size() == watched.size() && after.is_array()
        && after.size() == watched.size()) {
        RiskAnalysis analysis = analyze_risk(client, watched, states_before.get<std::vector<Json>>(),
            after.get<std::vector<Json>>(), wallet);
        token_changes = std::move(analysis.token_changes);
        for (RiskFinding& finding : analysis.findings)
            add_risk_finding(risks, std::move(finding));
    }

    std::optional<std::string> error;
    if (!ok)
        error = describe_transaction_error(err, top_programs, labels);
    // The wallet is watched first. Without its state after the run the
    // balance after is unknown, and shown as such rather than as "no change".
    static const Json no_state;
    // Both arms are lvalues of one type, so the reference binds to the stored state; a Json()
    // written in place would make a temporary that dies with the statement.
    const Json& lamports_after = json_member(after.is_array() && !after.empty() ? after[0] : no_state, "lamports");
    Json record = Json::object();
    record["ok"] = ok;
    record["error"] = error ? Json(*error) : Json(nullptr);
    const Json& units = json_member(sim, "unitsConsumed");
    record["unitsConsumed"] = units.is_null() ? Json(nullptr) : units;
    record["logs"] = last_logs(json_member(sim, "logs"));
    record["balanceBefore"] = balance_before;
    record["balanceAfter"] = lamports_after.is_number_unsigned() ? lamports_after : Json(nullptr);
    return record;
}

} // namespace vorlen::core::detail
