// The transaction review: the reading of the transaction (lookup tables,
// account flags, instruction and program entries), its warnings and the
// record's layout. The cost and the simulation have files of their own.
#include "core/src/wallet/review.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/accounts.h"
#include "core/src/constants.h"
#include "core/src/hex.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/src/wallet/decode.h"
#include "core/src/display.h"
#include "core/src/wallet/risk.h"

namespace vorlen::core {

using Json = nlohmann::ordered_json;

namespace {

// An address lookup table's fixed header before its addresses.
constexpr size_t kLookupTableHeaderSize = 56;

// The summary of an instruction no decoder knows: its size and first bytes.
std::string data_summary(ByteView data)
{
    std::string text = fmt::format("{} byte{} of data", group_thousands(data.size()), data.size() == 1 ? "" : "s");
    if (!data.empty())
        text += ", starting " + hex_lower(data.first(std::min<size_t>(8, data.size())));
    return text;
}

// Reads the lookup tables the message names and appends their entries to the
// resolved list. A table that is missing, too short or unreadable still
// gives one unresolved entry per listed index, so that later entries keep
// their positions.
void resolve_lookups(const Message& message, RpcClient& client, detail::ResolvedAccounts& accounts)
{
    // Returning early leaves `writable_loaded` at 0 and `all_read` true, so a message without
    // lookups makes no chain read here.
    const auto& lookups = message.address_table_lookups;
    if (lookups.empty())
        return;
    std::vector<std::string> tables;
    for (const AddressTableLookup& lookup : lookups)
        tables.push_back(lookup.account_key.to_base58());
    auto read = get_multiple_accounts(client, tables, "confirmed");
    // An index in a message counts the writable entries of all tables before the read-only ones,
    // so the two kinds are gathered apart and joined at the end. With 5 static keys, a first table
    // listing 1 writable and 1 read-only entry and a second listing 2 writable, index 5 is the
    // first table's writable entry, 6 and 7 are the second's, and 8 is the first's read-only one.
    std::vector<std::optional<std::string>> writable;
    std::vector<std::optional<std::string>> readonly;
    for (size_t i = 0; i < lookups.size(); ++i) {
        // Answers are matched to lookups by position. A failed read gives a null pointer and an
        // absent account an empty optional; both end as an empty view, from which
        // `lookup_table_addresses` still returns one empty entry per index.
        const std::optional<FetchedAccount>* table = read ? &read->accounts[i] : nullptr;
        ByteView data = table && *table ? ByteView((*table)->data) : ByteView();
        auto add = [&](ByteView indexes, std::vector<std::optional<std::string>>& out) {
            for (auto& entry : lookup_table_addresses(data, indexes))
                out.push_back(std::move(entry));
        };
        add(lookups[i].writable_indexes, writable);
        add(lookups[i].readonly_indexes, readonly);
    }
    accounts.writable_loaded = writable.size();
    for (auto* part : {&writable, &readonly}) {
        for (auto& entry : *part)
            accounts.list.push_back(std::move(entry));
    }
    // The scan starts at `static_count`, so the caller has to set that field before this function
    // appends to the list.
    accounts.all_read = read.has_value()
        && std::none_of(accounts.list.begin() + ptrdiff_t(accounts.static_count), accounts.list.end(),
            [](const auto& entry) { return !entry.has_value(); });
}

// `signer` and `lookup` are not both set: an account loaded through a table cannot sign a Solana
// transaction.
struct AccountFlags {
    bool signer = false;
    bool writable = false;
    bool lookup = false;
};

AccountFlags account_flags(const Message& message, const detail::ResolvedAccounts& accounts, size_t index)
{
    AccountFlags flags;
    // The signing keys come first among the static keys, so the position alone tells a signer.
    // Loaded entries follow, writable ones first. An index past the whole list also takes the
    // second branch and comes out as not writable.
    if (index < accounts.static_count) {
        flags.signer = index < message.num_required_signatures;
        flags.writable = detail::static_key_writable(message, index);
    } else {
        flags.lookup = true;
        flags.writable = index < accounts.static_count + accounts.writable_loaded;
    }
    return flags;
}

// Absence has two forms here: a null pointer for an index past the list, and a pointer to an empty
// optional for an entry that could not be resolved. Callers test both. The pointer refers into
// `accounts.list`, so it holds only while that list does not grow.
const std::optional<std::string>* resolved_at(const detail::ResolvedAccounts& accounts, size_t index)
{
    return index < accounts.list.size() ? &accounts.list[index] : nullptr;
}

Json nullable(const std::optional<std::string>* text) { return text && *text ? Json(**text) : Json(nullptr); }

} // namespace

namespace detail {

bool static_key_writable(const Message& message, size_t index)
{
    // The header orders static keys as writable signers, read-only signers, writable non-signers,
    // read-only non-signers. With 5 keys, 2 signers, 1 read-only signed and 1 read-only unsigned,
    // indexes 0, 2 and 3 are writable and 1 and 4 are not.
    const size_t keys = message.account_keys.size();
    const size_t signers = message.num_required_signatures;
    if (index < signers) {
        // The first test also guards the subtraction, which would wrap around if the read-only
        // count exceeded the signers.
        return message.num_readonly_signed > signers || index < signers - message.num_readonly_signed;
    }
    const size_t unsigned_keys = keys > signers ? keys - signers : 0;
    return message.num_readonly_unsigned > unsigned_keys || index < keys - message.num_readonly_unsigned;
}

// Both arguments are kept as references, so they have to outlive this object.
ReviewPrograms::ReviewPrograms(const ProgramLabels& labels, const DeclaredPrograms& declared)
    : m_labels(labels)
    , m_declared(declared)
{
}

void ReviewPrograms::see(std::string_view address, ProgramDepth depth)
{
    // The first sighting fixes the depth. The review enters the top-level programs before it
    // simulates, so a program called both directly and from inside stays "top".
    if (!m_seen.emplace(address).second)
        return;
    m_entries.push_back(program_entry_json(address, depth, m_labels, m_declared));
}

} // namespace detail

std::vector<std::optional<std::string>> lookup_table_addresses(ByteView table_data, ByteView indexes)
{
    std::vector<std::optional<std::string>> out;
    out.reserve(indexes.size());
    // Addresses are 32 bytes each after the header, so index 3 is read at 56 + 96 = 152.
    for (uint8_t index : indexes)
        out.push_back(address_text_at(table_data, kLookupTableHeaderSize + 32 * size_t(index)));
    return out;
}

Json program_entry_json(std::string_view address, ProgramDepth depth, const ProgramLabels& labels,
    const DeclaredPrograms& declared)
{
    Json entry = Json::object();
    entry["address"] = std::string(address);
    auto label = labels.find(address);
    entry["name"] = label == labels.end() ? Json(nullptr) : Json(label->second);
    entry["depth"] = depth == ProgramDepth::Top ? "top" : "inner";
    if (!declared) {
        entry["declared"] = nullptr;
    } else {
        // The Compute Budget program only sets the fee and limits: no site
        // needs to declare it.
        bool listed = address == kComputeBudgetProgramId || list_contains_str(address, *declared);
        // An undeclared inner program gets null instead of false, because the site did not call it
        // directly. The review warns on false alone, so such a program is listed without a
        // warning.
        entry["declared"] = listed ? Json(true) : depth == ProgramDepth::Top ? Json(false) : Json(nullptr);
    }
    return entry;
}

Result<TransactionReview> review_with_active_account(Wallet& wallet, ByteView transaction, RpcClient& client,
    const DeclaredPrograms& declared, Simulate simulate)
{
    std::optional<Address> key = active_public_key(wallet);
    if (!key)
        return fail(ErrorKind::Error, "this browser has no wallet yet");
    return review_transaction(transaction, *key, client, declared, simulate, *wallet.rent_cache());
}

Result<TransactionReview> review_transaction(ByteView transaction, const Address& wallet_key, RpcClient& client,
    const DeclaredPrograms& declared, Simulate simulate, RentCache& rent_cache)
{
    std::optional<Transaction> parsed = parse_transaction(transaction);
    if (!parsed)
        return fail(ErrorKind::Error, "could not decode the transaction");
    // A reference into `parsed`, which therefore has to stay alive and unmoved to the end of the
    // review.
    const Message& message = parsed->message;
    const std::string wallet = wallet_key.to_base58();

    detail::ResolvedAccounts accounts;
    for (const Address& key : message.account_keys)
        accounts.list.push_back(key.to_base58());
    accounts.static_count = accounts.list.size();
    resolve_lookups(message, client, accounts);
    const std::optional<std::string> fee_payer = accounts.list.empty() ? std::nullopt : accounts.list.front();

    const ProgramLabels labels = known_program_labels();
    detail::ReviewPrograms programs(labels, declared);
    std::vector<std::string> top_programs;
    // `top_programs` keeps one element per instruction, an empty string where the program could
    // not be resolved, so that it can be indexed by instruction number below.
    for (const CompiledInstruction& instruction : message.instructions) {
        const auto* entry = resolved_at(accounts, instruction.program_id_index);
        top_programs.push_back(entry && *entry ? **entry : std::string());
        programs.see(top_programs.back(), ProgramDepth::Top);
    }

    std::vector<Json> entries;
    std::vector<detail::CostLine> cost_lines;
    std::vector<RiskFinding> risks;
    for (size_t i = 0; i < message.instructions.size(); ++i) {
        const CompiledInstruction& instruction = message.instructions[i];
        // The same accounts in two forms: the decoder sees an unresolved one as none, the risk
        // rules as an empty string. Both keep the instruction's own order and length, since the
        // meaning of an account depends on its position.
        std::vector<std::optional<std::string>> addresses;
        std::vector<std::string> rule_accounts;
        for (uint8_t index : instruction.accounts) {
            const auto* entry = resolved_at(accounts, index);
            addresses.push_back(entry ? *entry : std::nullopt);
            rule_accounts.push_back(addresses.back().value_or(std::string()));
        }
        std::optional<DecodedInstruction> decoded = decode_instruction(top_programs[i], instruction.data, addresses);

        Json accounts_json = Json::array();
        // `position` is the place within the instruction and picks the role; `index` is the place
        // in the message and picks the address and flags. For accounts [3, 0], role 0 belongs to
        // message account 3.
        for (size_t position = 0; position < instruction.accounts.size(); ++position) {
            size_t index = instruction.accounts[position];
            AccountFlags flags = account_flags(message, accounts, index);
            Json account = Json::object();
            account["address"] = nullable(resolved_at(accounts, index));
            account["signer"] = flags.signer;
            account["writable"] = flags.writable;
            if (flags.lookup)
                account["lookup"] = true;
            account["role"] = decoded && position < decoded->roles.size() ? Json(decoded->roles[position]) : Json(nullptr);
            accounts_json.push_back(std::move(account));
        }

        Json entry = Json::object();
        // The record counts instructions from 1, while `instruction_risks` below is given the
        // index counted from 0.
        entry["index"] = i + 1;
        entry["program"] = top_programs[i];
        entry["name"] = decoded ? Json(decoded->name) : Json(nullptr);
        entry["summary"] = decoded ? decoded->summary : data_summary(instruction.data);
        entry["decoded"] = decoded.has_value();
        entry["creates"] = decoded ? decoded->creates : 0;
        if (decoded && decoded->out) {
            entry["out"] = {{"from", json_opt_string(decoded->out->from)}, {"lamports", decoded->out->lamports}};
        } else {
            entry["out"] = nullptr;
        }
        entry["accounts"] = std::move(accounts_json);
        entry["dataLength"] = instruction.data.size();
        entries.push_back(std::move(entry));

        // An instruction that was not decoded still adds a line: its program counts towards the
        // default unit limit, and the lines have to match `entries` by index.
        detail::CostLine line;
        line.program = top_programs[i];
        if (decoded) {
            line.creates = decoded->creates;
            line.out = decoded->out;
            line.unit_limit = decoded->unit_limit;
            line.unit_price = decoded->unit_price;
        }
        cost_lines.push_back(std::move(line));

        // The rules read the raw data and accounts, so an instruction no decoder knows is checked
        // too.
        if (auto finding = instruction_risks(top_programs[i], instruction.data, rule_accounts, i, wallet, labels))
            risks.push_back(std::move(*finding));
    }

    std::vector<std::string> warnings;
    std::vector<uint64_t> deposits;
    // This runs after the loop because a compute limit or price may be set by any instruction, and
    // the last nonzero setting counts.
    Json cost = detail::review_cost(cost_lines, message.num_required_signatures, fee_payer, wallet, client, rent_cache,
        deposits, warnings);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The deposit shows 0 when the rent could not be read; `review_cost` has then added a
        // warning.
        if (cost_lines[i].creates > 0)
            entries[i]["deposit"] = deposits[i];
    }

    // An absent fee payer compares unequal to any wallet, so it warns as well.
    if (fee_payer != wallet)
        warnings.push_back(fmt::format("the fee payer is {}, not this wallet", fee_payer.value_or("undefined")));
    // The header's signer count comes from the message and may exceed its keys. With 3 keys and a
    // claimed 5 signers, the search stops at 3 instead of running past the end.
    const size_t signing_keys = std::min<size_t>(message.account_keys.size(), message.num_required_signatures);
    if (std::find(message.account_keys.begin(), message.account_keys.begin() + ptrdiff_t(signing_keys), wallet_key)
        == message.account_keys.begin() + ptrdiff_t(signing_keys)) {
        warnings.push_back("this wallet is not a required signer");
    }
    if (!message.address_table_lookups.empty() && !accounts.all_read)
        warnings.push_back("uses address lookup tables that could not all be read; some inner programs may be unnamed");

    std::vector<Json> token_changes;
    // The simulation adds inner programs to `programs` and findings to `risks`, so both are copied
    // into the record only after this call.
    Json simulation = detail::simulate_review(
        transaction, simulate, wallet, message, accounts, top_programs, client, labels, programs, risks, token_changes);

    // Undeclared programs lead the warnings, the last one first: the site
    // asked for something its manifest does not admit to.
    size_t undeclared = 0;
    for (const Json& program : programs.entries()) {
        // A null `declared` is not equal to false, so programs that were not judged are skipped
        // here.
        if (program["declared"] != false)
            continue;
        ++undeclared;
        std::string name = program["name"].is_string() ? program["name"].get<std::string>() : "an unknown program";
        warnings.insert(warnings.begin(),
            fmt::format("calls {} ({}), which this site's manifest does not declare", name,
                program["address"].get<std::string>()));
    }

    // The JSON type keeps insertion order, so the order of these assignments is the order of the
    // members in the output.
    TransactionReview review = Json::object();
    review["programs"] = programs.entries();
    review["warnings"] = warnings;
    review["simulation"] = std::move(simulation);
    review["undeclared"] = undeclared;
    review["version"] = message.versioned ? Json(0) : Json("legacy");
    review["size"] = transaction.size();
    review["signers"] = message.num_required_signatures;
    // Counts the loaded entries too, including those that could not be resolved. `lookups` below
    // counts tables, not addresses.
    review["accountCount"] = accounts.list.size();
    review["feePayer"] = fee_payer ? Json(*fee_payer) : Json(nullptr);
    review["lookups"] = message.address_table_lookups.size();
    review["instructions"] = std::move(entries);
    review["cost"] = std::move(cost);
    review["risks"] = risks;
    review["tokenChanges"] = std::move(token_changes);
    return review;
}

} // namespace vorlen::core
