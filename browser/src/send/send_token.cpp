/*
 * Finds token accounts in the stored wallet overview and turns the chosen ones into token program
 * instructions. Nothing here reads the chain, so the rows are only as fresh as that overview. A
 * request merely names accounts as text; the mint and program come from the matching row. For an
 * upkeep the rows are collected first, then filtered into targets, and the targets yield both the
 * rent total and the instructions.
 */
#include "browser/src/send/send_token.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorlen::browser {

namespace {

// SPL Token instruction tags. Neither instruction takes arguments, so this one byte is its whole
// data.
constexpr uint8_t kCloseAccount = 9;
constexpr uint8_t kRevoke = 5;

// The overview, when it was read on this cluster.
const core::Json* overview_of(const std::optional<core::Json>& overview, std::string_view cluster)
{
    // The pointer returned leads into the caller's overview and is valid only as long as that is.
    if (!overview || !overview->is_object())
        return nullptr;
    const core::Json& read_on = core::json_member(*overview, "cluster");
    if (!read_on.is_string() || read_on.get_ref<const std::string&>() != cluster)
        return nullptr;
    return &*overview;
}

// None when the member is absent, is no text or does not parse as an address.
std::optional<core::Address> address_member(const core::Json& row, const char* name)
{
    const core::Json& member = core::json_member(row, name);
    return member.is_string() ? core::parse_base58_address(member.get_ref<const std::string&>()) : std::nullopt;
}

bool text_equals(const core::Json& value, std::string_view text)
{
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

} // namespace

std::expected<std::optional<SendToken>, std::string> find_send_token(
    const std::optional<core::Json>& overview, std::string_view cluster, const core::Json& request)
{
    const core::Json& account = core::json_member(request, "account");
    if (!account.is_string())
        return std::optional<SendToken>();
    const core::Json* read = overview_of(overview, cluster);
    // The conditional yields a temporary value, not a reference into the overview. Binding it here
    // keeps it alive to the end of the function, which `found` relies on.
    const core::Json& tokens = read ? core::json_member(core::json_member(*read, "holdings"), "tokens") : core::Json();
    const core::Json* found = nullptr;
    if (tokens.is_array())
        for (const core::Json& row : tokens)
            if (text_equals(core::json_member(row, "account"), account.get_ref<const std::string&>())) {
                found = &row;
                break;
            }
    if (!found)
        return std::unexpected(std::string("that token account isn't in this wallet any more"));
    SendToken token;
    const std::array<std::pair<const char*, core::Address*>, 3> members{
        {{"mint", &token.mint}, {"program", &token.program}, {"account", &token.account}}};
    // All three addresses are required: one that is missing or malformed refuses the send, and the
    // text names which.
    for (const auto& [name, into] : members) {
        auto parsed = address_member(*found, name);
        if (!parsed)
            return std::unexpected(fmt::format("the token's {} is missing", name));
        *into = *parsed;
    }
    const core::Json& decimals = core::json_member(*found, "decimals");
    token.decimals = static_cast<uint8_t>(core::json_u64(decimals).value_or(0) & 0xff);
    const core::Json& symbol = core::json_member(*found, "symbol");
    // A missing or empty symbol becomes "tokens", so that a title still reads as a phrase.
    token.symbol = symbol.is_string() && !symbol.get_ref<const std::string&>().empty() ? symbol.get<std::string>()
                                                                                       : std::string("tokens");
    return token;
}

std::vector<core::Json> upkeep_account_rows(const std::optional<core::Json>& overview, std::string_view cluster)
{
    std::vector<core::Json> rows;
    const core::Json* read = overview_of(overview, cluster);
    if (!read)
        return rows;
    const core::Json& holdings = core::json_member(*read, "holdings");
    // The order matters when more rows qualify than an upkeep takes, since the earlier ones win.
    for (const char* group : {"tokens", "collectibles", "empty"}) {
        const core::Json& list = core::json_member(holdings, group);
        if (list.is_array())
            for (const core::Json& row : list)
                rows.push_back(row);
    }
    return rows;
}

std::vector<UpkeepTarget> upkeep_targets(std::span<const core::Json> rows, std::span<const std::string> requested,
    UpkeepKind kind, const core::Address& owner)
{
    const std::string owner_text = owner.to_base58();
    std::vector<UpkeepTarget> targets;
    for (const core::Json& row : rows) {
        // Tested before each row, so rows beyond the twentieth target are left for another
        // request.
        if (targets.size() == kMostUpkeepTargets)
            break;
        const core::Json& account = core::json_member(row, "account");
        if (!account.is_string()
            || std::ranges::find(requested, account.get_ref<const std::string&>()) == requested.end())
            continue;
        bool qualifies = false;
        if (kind == UpkeepKind::Close) {
            const core::Json& authority = core::json_member(row, "closeAuthority");
            // The amount is compared as text, so a row whose amount is a JSON number does not
            // qualify. Without a close authority the right to close lies with the account's owner;
            // with one, it must be this wallet.
            qualifies = text_equals(core::json_member(row, "amount"), "0") && core::json_member(row, "native") != true
                && (!authority.is_string() || authority.get_ref<const std::string&>() == owner_text);
        } else {
            // Any delegate will do, whatever the account's balance.
            qualifies = core::json_member(row, "delegate").is_string();
        }
        // Both addresses are needed, as the instruction is sent to the program named in the row,
        // which may differ between targets.
        auto address = address_member(row, "account");
        auto program = address_member(row, "program");
        if (!qualifies || !address || !program)
            continue;
        // A row listed twice is acted on once: a second instruction for it
        // would fail the whole transaction.
        if (std::ranges::any_of(targets, [&](const UpkeepTarget& t) { return t.account == *address; }))
            continue;
        targets.push_back({*address, *program});
    }
    return targets;
}

uint64_t upkeep_rent(std::span<const core::Json> rows, std::span<const UpkeepTarget> targets)
{
    // Summed in 128 bits and capped at the end, so large figures show as the 64-bit maximum rather
    // than wrapping to a small rent.
    unsigned __int128 rent = 0;
    for (const core::Json& row : rows) {
        auto address = address_member(row, "account");
        if (!address || std::ranges::none_of(targets, [&](const UpkeepTarget& t) { return t.account == *address; }))
            continue;
        const core::Json& lamports = core::json_member(row, "lamports");
        // A row without a readable figure adds nothing.
        rent += core::json_u64(lamports).value_or(0);
    }
    return rent > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(rent);
}

std::vector<core::Instruction> upkeep_instructions(
    UpkeepKind kind, std::span<const UpkeepTarget> targets, const core::Address& owner)
{
    std::vector<core::Instruction> list;
    for (const UpkeepTarget& target : targets) {
        // The flags after each address are signer, then writable. The token program reads accounts
        // by position, so their order must not change.
        core::Instruction instruction{target.program, {{target.account, false, true}}, {}};
        if (kind == UpkeepKind::Close) {
            // The owner is listed twice in its two roles: first as the writable destination of the
            // rent, then as the signing authority.
            instruction.accounts.push_back({owner, false, true});
            instruction.accounts.push_back({owner, true, false});
            instruction.data = {kCloseAccount};
        } else {
            // Revoke moves no lamports, so it needs just the token account and the signing owner.
            instruction.accounts.push_back({owner, true, false});
            instruction.data = {kRevoke};
        }
        list.push_back(std::move(instruction));
    }
    return list;
}

} // namespace vorlen::browser
