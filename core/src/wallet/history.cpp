/*
 * Turns an account's list of signature records into display entries with a title, amounts, a
 * counterparty and, where due, a poisoning warning. load_history drives the work: it picks the
 * signatures absent from the cache, has short-lived threads run fetch_history_entry on them,
 * stores the details that arrive, loads facts for the mints involved and passes each detail to
 * describe_history_entry. A detail holds raw addresses and amounts without labels, so it can stay
 * cached while the wording is rebuilt on each call from the known addresses and token facts. The
 * cache is shared and is touched only under its mutex, which is released before network reads
 * begin.
 */
#include "core/src/wallet/history.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/json.h"
#include "core/src/rpc.h"
#include "core/src/saturating.h"
#include "core/src/wallet/assets.h"
#include "core/src/wallet/decode.h"

namespace vorlen::core {

namespace {

// Programs nearly every transaction calls: naming one of them as "the app"
// would tell the user nothing.
constexpr std::array<std::string_view, 5> kInfrastructurePrograms{
    kSystemProgramId, kComputeBudgetProgramId, kTokenProgramId, kToken2022ProgramId, kAssociatedTokenProgramId};

// Incoming SOL below this is dust: the bait of address poisoning.
constexpr Uint128 kDustLamports = 100'000;

// A missing field and one of the wrong type both come out as an empty string, so callers read
// empty as "not known".
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Lets callers loop over a field without checking it first. The result refers to `value` itself
// when that is an array, so `value` must outlive the loop.
const Json& array_or_empty(const Json& value)
{
    // Static because the function returns a reference; a local array would be gone by the time the
    // caller reads it.
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

// A balance as a signed 64-bit value; 0 for anything else.
Int128 balance_at(const Json& list, size_t index)
{
    if (!list.is_array() || index >= list.size())
        return 0;
    const Json& value = list[index];
    // The unsigned test has to come first, since the JSON library also reports unsigned numbers as
    // integers. A value above 2^63 - 1 counts as 0 here instead of wrapping to a negative one in
    // the signed read below.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()) ? Int128(value.get<uint64_t>()) : 0;
    if (value.is_number_integer())
        return value.get<int64_t>();
    return 0;
}

std::string signed_text(Int128 value)
{
    bool negative = value < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the lowest Int128, whose
    // signed negation would overflow. For -5 the cast gives 2^128 - 5, and subtracting that from 0
    // wraps to 5.
    Uint128 magnitude = negative ? Uint128(0) - Uint128(value) : Uint128(value);
    return (negative ? "-" : "") + decimal_digits(magnitude);
}

// A change without a mint is one in SOL; poisoning_warning and the title rules depend on that. The
// delta is stored as text in the smallest unit, because a 128-bit value does not fit a JSON
// number.
Json change_json(std::optional<std::string> mint, Int128 delta, uint8_t decimals)
{
    Json change = Json::object();
    change["mint"] = json_opt_string(mint);
    change["delta"] = signed_text(delta);
    change["decimals"] = decimals;
    return change;
}

// Text that is absent or does not parse counts as zero, so one bad amount does not discard the
// whole transaction.
Int128 signed_amount(const Json& text)
{
    if (!text.is_string())
        return 0;
    auto parsed = parse_signed_128(text.get_ref<const std::string&>());
    if (!parsed)
        return 0;
    // The parser gives a magnitude and a minus flag. Negation again happens in unsigned
    // arithmetic: 5 with the flag set becomes 2^128 - 5, which converts to -5.
    return parsed->second ? Int128(Uint128(0) - parsed->first) : Int128(parsed->first);
}

// Who sent and who received in one parsed transfer instruction, and the
// amount text of a token transfer; none for any other instruction.
struct TransferParties {
    std::string sender;
    std::string receiver;
    bool token = false;
    std::string amount;
};

// `token_owners` is keyed by position in `keys`, so both must come from the same transaction as
// the instruction.
std::optional<TransferParties> transfer_parties(const Json& instruction, const std::vector<std::string>& keys,
    const std::map<size_t, std::string>& token_owners)
{
    const Json& parsed = json_member(instruction, "parsed");
    std::string program = text_or_empty(json_member(parsed, "program"));
    // The program name is looked for inside `parsed` first and then beside it on the instruction.
    if (program.empty())
        program = text_or_empty(json_member(instruction, "program"));
    std::string type = text_or_empty(json_member(parsed, "type"));
    const Json& info = json_member(parsed, "info");
    // The owner behind a token account, when the transaction shows one.
    auto owner_of = [&](const Json& address) {
        // Maps address to position to owner: if the text is keys[3] and token_owners has an entry
        // for 3, that owner is returned. Without a match the token account's own address stands
        // in.
        std::string text = text_or_empty(address);
        auto position = std::ranges::find(keys, text);
        if (position == keys.end())
            return text;
        auto owner = token_owners.find(size_t(position - keys.begin()));
        return owner == token_owners.end() ? text : owner->second;
    };
    if (program == "system" && type == "transfer")
        return TransferParties{text_or_empty(json_member(info, "source")), text_or_empty(json_member(info, "destination")), false, {}};
    if ((program == "spl-token" || program == "spl-token-2022") && (type == "transfer" || type == "transferChecked")) {
        TransferParties parties;
        parties.token = true;
        // The sender is whoever authorised the transfer, single or multisig; the owner of the
        // source account is used only when neither is given.
        if (const Json& authority = json_member(info, "authority"); authority.is_string())
            parties.sender = authority.get<std::string>();
        else if (const Json& multisig = json_member(info, "multisigAuthority"); multisig.is_string())
            parties.sender = multisig.get<std::string>();
        else
            parties.sender = owner_of(json_member(info, "source"));
        parties.receiver = owner_of(json_member(info, "destination"));
        // A plain transfer carries its amount directly, while transferChecked nests it in
        // `tokenAmount`.
        if (const Json& amount = json_member(info, "amount"); amount.is_string())
            parties.amount = amount.get<std::string>();
        else
            parties.amount = text_or_empty(json_member(json_member(info, "tokenAmount"), "amount"));
        return parties;
    }
    return std::nullopt;
}

// The leading minus is enough, because signed_text writes one for negative values only and zero
// deltas are not recorded. A change with no readable delta counts as incoming.
bool is_outgoing(const Json& change)
{
    auto delta = json_string(change, "delta");
    return delta && !delta->empty() && delta->front() == '-';
}

std::string name_of(const std::string& address, std::span<const KnownAddress> known)
{
    // An entry with an empty label does not end the search, so a later labelled entry for the same
    // address still supplies the name.
    for (const KnownAddress& entry : known)
        if (entry.address == address && !entry.label.empty())
            return entry.label;
    return short_address(address);
}

// The address-poisoning warning for a receipt: only dust SOL (or nothing
// at all) coming from a lookalike of an address the user knows.
std::optional<std::string> poisoning_warning(const Json& changes, const std::string& from, std::span<const KnownAddress> known)
{
    // An empty list passes straight through this loop, which is how a zero-amount token transfer
    // reaches the lookalike test. A single token change rules the warning out.
    for (const Json& change : changes) {
        if (!json_member(change, "mint").is_null())
            return std::nullopt;
        auto delta = json_string(change, "delta");
        auto parsed = delta ? parse_signed_128(*delta) : std::nullopt;
        // The limit is exclusive: 99,999 lamports goes on to the lookalike test, while 100,000
        // (0.0001 SOL) ends here without a warning.
        if (!parsed || parsed->first >= kDustLamports)
            return std::nullopt;
    }
    for (const KnownAddress& entry : known) {
        if (!looks_alike(entry.address, from))
            continue;
        // The label decides the wording: an unlabelled entry is described as a past recipient, a
        // labelled one as the user's own account. Callers must fill `known` to match.
        std::string like = entry.label.empty()
            ? fmt::format("an address you've sent to ({})", short_address(entry.address))
            : fmt::format("your account “{}” ({})", entry.label, short_address(entry.address));
        return fmt::format("Likely address poisoning: this comes from a lookalike of {}, hoping you'll copy it from "
                           "here. Never copy addresses from your history.",
            like);
    }
    return std::nullopt;
}

// The account is part of the key because a detail is relative to it: the same signature is a send
// for one account and a receive for another.
std::string cache_key(std::string_view cluster, std::string_view account, std::string_view signature)
{
    return fmt::format("{}:{}:{}", cluster, account, signature);
}

} // namespace

// try_emplace leaves an existing entry alone, so the decimals seen first for a mint are kept and
// later calls return the same running total.
MintTotal& mint_total_entry(MintTotals& totals, std::string_view mint, uint8_t decimals)
{
    auto [entry, added] = totals.try_emplace(std::string(mint), MintTotal{0, decimals});
    return entry->second;
}

// Everything in the detail is seen from `account`. The signature is returned with it so that the
// caller can build the cache key from the result alone.
std::pair<std::string, std::optional<HistoryDetail>> fetch_history_entry(
    RpcClient& client, std::string_view signature, std::string_view account)
{
    std::pair<std::string, std::optional<HistoryDetail>> out{std::string(signature), std::nullopt};
    Json config = Json::object();
    config["encoding"] = "jsonParsed";
    // Without this setting the node answers versioned transactions with an error.
    config["maxSupportedTransactionVersion"] = 0;
    config["commitment"] = "confirmed";
    auto answer = rpc_call(client, "getTransaction", Json::array({std::string(signature), std::move(config)}));
    // A failed call and a null answer both leave the detail unset, so nothing is cached and a
    // later call asks again.
    if (!answer || !answer->is_object())
        return out;
    const Json& result = *answer;
    const Json& meta = json_member(result, "meta");
    const Json& message = json_member(json_member(result, "transaction"), "message");

    std::vector<std::string> keys;
    // Entries may be objects with a `pubkey` or plain strings. An unreadable one still adds an
    // empty string, because balances and token accounts refer to keys by position.
    for (const Json& key : array_or_empty(json_member(message, "accountKeys"))) {
        if (const Json& pubkey = json_member(key, "pubkey"); pubkey.is_string())
            keys.push_back(pubkey.get<std::string>());
        else
            keys.push_back(key.is_string() ? key.get<std::string>() : std::string());
    }
    auto found = std::ranges::find(keys, account);
    std::optional<size_t> index;
    if (found != keys.end())
        index = size_t(found - keys.begin());

    Json changes = Json::array();
    uint64_t fee = 0;
    // An account absent from the keys gets no SOL change and a fee of 0. Its token changes are
    // still found, as those are matched by owner.
    if (index) {
        uint64_t paid = 0;
        paid = json_u64(json_member(meta, "fee")).value_or(0);
        Int128 delta = balance_at(json_member(meta, "postBalances"), *index) - balance_at(json_member(meta, "preBalances"), *index);
        if (*index == 0) {
            // The first key pays the fee, so the fee is added back to leave only what was moved.
            // From 1,000,000 to 495,000 with a fee of 5,000, the delta is -505,000 + 5,000 =
            // -500,000. A transaction that cost only its fee ends at 0 and records no SOL change.
            delta += paid;
            fee = paid;
        }
        if (delta != 0)
            changes.push_back(change_json(std::nullopt, delta, 9));
    }

    std::map<size_t, std::string> token_owners;
    MintTotals totals;
    // Subtracting the balances before and adding those after leaves the net change per mint: 70
    // before and 30 after gives -40. Several token accounts of the same owner share one total, so
    // moving tokens between them cancels out.
    const std::array<std::pair<const char*, int>, 2> sides{{{"preTokenBalances", -1}, {"postTokenBalances", 1}}};
    for (auto [name, sign] : sides) {
        for (const Json& balance : array_or_empty(json_member(meta, name))) {
            size_t position = 0;
            position = size_t(json_u64(json_member(balance, "accountIndex")).value_or(0));
            std::string owner = text_or_empty(json_member(balance, "owner"));
            // Recorded before the owner check below, since transfer_parties also needs the owners
            // of the other side's token accounts.
            token_owners[position] = owner;
            if (owner != account)
                continue;
            const Json& amount = json_member(balance, "uiTokenAmount");
            uint8_t decimals = 0;
            decimals = uint8_t(json_u64(json_member(amount, "decimals")).value_or(0) & 0xFF);
            MintTotal& entry = mint_total_entry(totals, text_or_empty(json_member(balance, "mint")), decimals);
            // Held to the signed range: two huge balances from a hostile node
            // must not add up to a change of the other sign.
            const Int128 value = signed_amount(json_member(amount, "amount"));
            entry.total = sign > 0 ? saturating_add(entry.total, value) : saturating_sub(entry.total, value);
        }
    }
    std::vector<std::string> mints;
    for (const auto& [mint, entry] : totals)
        if (entry.total != 0)
            mints.push_back(mint);
    // Gives the token changes a fixed order; the titles name the first one, so the order is
    // visible to the user.
    std::ranges::sort(mints);
    for (const std::string& mint : mints)
        changes.push_back(change_json(mint, totals[mint].total, totals[mint].decimals));

    // Only top-level instructions count here, not the programs they call in turn. Order of first
    // appearance is kept because describe_history_entry names the app after the first entry.
    Json programs = Json::array();
    const Json& instructions = array_or_empty(json_member(message, "instructions"));
    for (const Json& instruction : instructions) {
        const Json& program = json_member(instruction, "programId");
        if (!program.is_string())
            continue;
        const std::string& id = program.get_ref<const std::string&>();
        if (std::ranges::find(kInfrastructurePrograms, id) != kInfrastructurePrograms.end())
            continue;
        if (std::ranges::find(programs, Json(id)) == programs.end())
            programs.push_back(id);
    }

    // These pointers refer into `answer`, which must stay unmodified until the walk below is done.
    std::vector<const Json*> walk;
    for (const Json& instruction : instructions)
        walk.push_back(&instruction);
    // Inner instructions go after all top-level ones. The walk keeps the first match in each
    // direction, so a top-level transfer wins over one made inside a program.
    for (const Json& group : array_or_empty(json_member(meta, "innerInstructions")))
        for (const Json& instruction : array_or_empty(json_member(group, "instructions")))
            walk.push_back(&instruction);
    Json sent_to = nullptr;
    Json received_from = nullptr;
    bool zero_token_transfer = false;
    for (const Json* instruction : walk) {
        auto parties = transfer_parties(*instruction, keys, token_owners);
        if (!parties)
            continue;
        // A transfer from the account to itself matches neither branch and names no counterparty.
        if (parties->sender == account && parties->receiver != account) {
            if (sent_to.is_null())
                sent_to = parties->receiver;
        } else if (parties->receiver == account && parties->sender != account) {
            if (received_from.is_null())
                received_from = parties->sender;
            // Such a transfer changes no balance, so this flag is what lets it be told apart from
            // a transaction that did nothing.
            if (parties->token && parties->amount == "0")
                zero_token_transfer = true;
        }
    }

    HistoryDetail detail = Json::object();
    detail["changes"] = std::move(changes);
    detail["fee"] = fee;
    detail["sentTo"] = std::move(sent_to);
    detail["receivedFrom"] = std::move(received_from);
    detail["programs"] = std::move(programs);
    detail["zeroTokenTransfer"] = zero_token_transfer;
    out.second = std::move(detail);
    return out;
}

// The title rules below are tried in order and the first match wins, so moving one changes how
// entries are classed.
Json describe_history_entry(const Json& record, const HistoryDetail& detail, std::span<const KnownAddress> known,
    const Json& token_info)
{
    std::vector<const Json*> outgoing;
    std::vector<const Json*> incoming;
    const Json& changes = array_or_empty(json_member(detail, "changes"));
    for (const Json& change : changes)
        (is_outgoing(change) ? outgoing : incoming).push_back(&change);

    std::optional<std::string> app;
    const Json& programs = array_or_empty(json_member(detail, "programs"));
    // Having an app rules out the send and receive titles; unless the entry is a swap, it becomes
    // "Used ...".
    if (!programs.empty() && programs.front().is_string()) {
        const std::string& first = programs.front().get_ref<const std::string&>();
        ProgramLabels labels = known_program_labels();
        auto label = labels.find(first);
        app = label != labels.end() ? label->second : short_address(first);
    }
    auto sent_to = json_string(detail, "sentTo");
    auto received_from = json_string(detail, "receivedFrom");
    // The verb in the title already gives the direction, so the amount is shown without a sign;
    // the `amounts` list further down keeps it.
    auto text = [&](const Json* change) { return token_change_text(*change, token_info, ShowSign::No); };
    // Counted apart from SOL for token sends that also cost SOL, such as the deposit for a new
    // token account. That makes two outgoing changes, so the first send rule fails, but with one
    // outgoing token the second still names the token.
    std::vector<const Json*> outgoing_tokens;
    for (const Json* change : outgoing)
        if (json_string(*change, "mint"))
            outgoing_tokens.push_back(change);
    const Json& zero_flag = json_member(detail, "zeroTokenTransfer");
    bool zero_token_transfer = zero_flag.is_boolean() && zero_flag.get<bool>();

    std::string kind;
    std::string title;
    Json counterparty = nullptr;
    // Value going both ways is a swap even when a recipient or an app was found. Only the first
    // change on each side is named, and SOL comes before tokens in `changes`.
    if (!outgoing.empty() && !incoming.empty()) {
        kind = "swap";
        title = fmt::format("Swapped {} for {}", text(outgoing.front()), text(incoming.front()));
    } else if (outgoing.size() == 1 && incoming.empty() && sent_to && !app) {
        kind = "send";
        title = fmt::format("Sent {} to {}", text(outgoing.front()), name_of(*sent_to, known));
        counterparty = *sent_to;
    } else if (sent_to && incoming.empty() && !app && outgoing_tokens.size() == 1) {
        kind = "send";
        title = fmt::format("Sent {} to {}", text(outgoing_tokens.front()), name_of(*sent_to, known));
        counterparty = *sent_to;
    } else if (received_from && incoming.size() == 1 && !app) {
        kind = "receive";
        title = fmt::format("Received {} from {}", text(incoming.front()), name_of(*received_from, known));
        counterparty = *received_from;
    } else if (received_from && changes.empty() && zero_token_transfer) {
        // Nothing moved, but the sender would still show up in the history. Classing this as a
        // receive brings it to the poisoning check below.
        kind = "receive";
        title = fmt::format("Received a zero-amount token transfer from {}", name_of(*received_from, known));
        counterparty = *received_from;
    } else if (app) {
        kind = "app";
        title = fmt::format("Used {}", *app);
    } else {
        kind = "other";
        title = changes.empty() ? "No balance change" : "Transaction";
    }

    Json entry = record;
    entry["kind"] = kind;
    entry["title"] = title;
    entry["counterparty"] = std::move(counterparty);
    entry["app"] = json_opt_string(app);
    const Json& fee = json_member(detail, "fee");
    entry["fee"] = fee;
    Json amounts = Json::array();
    for (const Json& change : changes)
        amounts.push_back(token_change_text(change, token_info, ShowSign::Yes));
    entry["amounts"] = std::move(amounts);
    std::optional<std::string> warning;
    // Each rule that sets "receive" has tested `received_from`, so it holds a value here. A new
    // receive rule must do the same.
    if (kind == "receive")
        warning = poisoning_warning(changes, *received_from, known);
    // The entry starts as a copy of the record, so a `poisoning` field already in it is removed
    // when no warning applies now.
    if (warning)
        entry["poisoning"] = *warning;
    else
        entry.erase("poisoning");
    return entry;
}

// Blocks until its reads have ended. Several threads use `client` at the same time, so it must
// allow concurrent calls.
std::vector<Json> load_history(RpcClient& client, std::string_view cluster, std::string_view account,
    std::span<const Json> records, std::span<const KnownAddress> known, HistoryCache& cache,
    TokenFactsCache& token_cache)
{
    std::vector<std::string> to_fetch;
    {
        std::lock_guard lock(cache.mutex);
        for (const Json& record : records) {
            auto signature = json_string(record, "signature");
            // A signature listed twice is still read once.
            if (signature && !cache.details.contains(cache_key(cluster, account, *signature))
                && std::ranges::find(to_fetch, *signature) == to_fetch.end())
                to_fetch.push_back(*signature);
        }
    }

    // Reads run in batches, each finished before the next starts: with a limit of 4, ten
    // signatures go as 4, 4 and 2. The limit must be above zero, or `start` would never advance.
    for (size_t start = 0; start < to_fetch.size(); start += kHistoryReadsInFlight) {
        size_t count = std::min(kHistoryReadsInFlight, to_fetch.size() - start);
        // Each worker writes only its own slot, and the vector is sized before the first thread
        // starts, so the writes need no lock.
        std::vector<std::optional<std::pair<std::string, std::optional<HistoryDetail>>>> results(count);
        std::vector<std::thread> workers;
        for (size_t i = 0; i < count; ++i) {
            // A worker that cannot start leaves its transaction unread: it
            // gets no cache entry and is read on the next call.
            try {
                // `i` is captured by value because the loop goes on changing it; the rest can be
                // captured by reference since the threads are joined within this batch.
                workers.emplace_back([&, i] { results[i] = fetch_history_entry(client, to_fetch[start + i], account); });
            } catch (const std::system_error&) {
            }
        }
        // All workers must be joined before `results` is read, and before `workers` is destroyed,
        // as destroying a running thread object ends the process.
        for (std::thread& worker : workers)
            worker.join();
        std::lock_guard lock(cache.mutex);
        // An empty slot means the worker never started, an empty detail that the read failed;
        // neither is stored. Each batch is stored as it completes, replacing an entry another call
        // may have added meanwhile.
        for (auto& result : results)
            if (result && result->second)
                cache.details.insert_or_assign(cache_key(cluster, account, result->first), std::move(*result->second));
    }

    // Details are copied out under the lock, since an entry found in the cache may be changed by
    // another call once the lock is released.
    std::vector<std::optional<HistoryDetail>> details;
    {
        std::lock_guard lock(cache.mutex);
        for (const Json& record : records) {
            auto signature = json_string(record, "signature");
            auto found = signature ? cache.details.find(cache_key(cluster, account, *signature)) : cache.details.end();
            details.push_back(found == cache.details.end() ? std::nullopt : std::optional<HistoryDetail>(found->second));
        }
    }

    std::vector<std::string> mints;
    for (const auto& detail : details) {
        if (!detail)
            continue;
        for (const Json& change : array_or_empty(json_member(*detail, "changes")))
            if (auto mint = json_string(change, "mint"))
                mints.push_back(*mint);
    }
    std::ranges::sort(mints);
    // unique drops only neighbouring duplicates, so it relies on the sort just above. Each mint is
    // then asked for once, in a single call for all records.
    mints.erase(std::unique(mints.begin(), mints.end()), mints.end());
    Json token_info = Json::object();
    if (!mints.empty()) {
        for (const auto& [mint, facts] : load_assets(client, mints, token_cache))
            token_info[mint] = facts;
    }

    std::vector<Json> out;
    out.reserve(records.size());
    // The output matches `records` in order and length; a record whose detail could not be read is
    // returned as it came.
    for (size_t i = 0; i < records.size(); ++i)
        out.push_back(details[i] ? describe_history_entry(records[i], *details[i], known, token_info) : records[i]);
    return out;
}

} // namespace vorlen::core
