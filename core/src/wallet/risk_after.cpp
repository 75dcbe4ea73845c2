// The after-simulation rules: what the simulated transaction would leave
// the wallet with, account by account.
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/saturating.h"
#include "core/src/wallet/assets.h"
#include "core/src/wallet/risk.h"

namespace vorlen::core {

using Json = nlohmann::ordered_json;

namespace {

// Reviews on every thread share one cache: token names rarely change, and
// the review should not read them again for every transaction.
TokenFactsCache& risk_facts_cache()
{
    static TokenFactsCache cache;
    return cache;
}

// after − before, held to the signed 128-bit range: amounts come from the
// node, and a hostile one must not wrap a loss into a gain.
Int128 signed_change(Uint128 before, Uint128 after)
{
    // The smaller amount is taken from the larger, so the unsigned subtraction cannot wrap: 30 to
    // 100 gives 70, and 100 to 30 is a loss of 70 that becomes -70.
    if (after >= before) {
        Uint128 gain = after - before;
        return gain > Uint128(kMaxInt128) ? kMaxInt128 : Int128(gain);
    }
    Uint128 loss = before - after;
    // A loss of exactly 2^127 also takes the first arm, and the lowest signed value is then its
    // exact result.
    return loss > Uint128(kMaxInt128) ? kMinInt128 : -Int128(loss);
}

struct MintChange {
    std::string mint;
    uint64_t decimals = 0;
    Int128 change = 0;
};

// Sums the changes by mint, in the order the mints first appear. A move of 40 between two of the
// wallet's own accounts adds -40 and 40 and leaves 0, which analyze_risk then leaves out.
class RunningChanges {
public:
    void add(const std::string& mint, uint64_t decimals, Int128 change)
    {
        for (MintChange& entry : m_changes) {
            // The first account that brings a mint in sets its decimals.
            if (entry.mint == mint) {
                entry.change = saturating_add(entry.change, change);
                return;
            }
        }
        m_changes.push_back({mint, decimals, change});
    }
    const std::vector<MintChange>& changes() const { return m_changes; }

private:
    std::vector<MintChange> m_changes;
};

const Json* state_at(const std::vector<Json>& states, size_t index)
{
    return index < states.size() ? &states[index] : nullptr;
}

// Looks only at position 0, where the wallet stands, and only at the state after the run. A null
// state gives no finding.
std::optional<RiskFinding> owner_finding(const std::vector<Json>& after)
{
    if (after.empty() || !after[0].is_object())
        return std::nullopt;
    auto owner = after[0].find("owner");
    // The type test has to come before get_ref, which throws on a value that is no string.
    if (owner == after[0].end() || !owner->is_string() || owner->get_ref<const std::string&>() == kSystemProgramId)
        return std::nullopt;
    return RiskFinding{RiskLevel::Critical,
        fmt::format("Afterwards your account would belong to the program {}, not to your key: it could take everything.",
            short_address(owner->get_ref<const std::string&>()))};
}

Json token_change_json(const MintChange& entry, const TokenFacts* facts)
{
    // Held to 255 before the cast, which would turn 256 into 0.
    uint8_t decimals = uint8_t(std::min<uint64_t>(entry.decimals, std::numeric_limits<uint8_t>::max()));
    bool decrease = entry.change < 0;
    // Negating in unsigned arithmetic is defined even for the lowest value: -70 becomes 2^128 -
    // 70, and 0 minus that is 70.
    Uint128 magnitude = decrease ? Uint128(0) - Uint128(entry.change) : Uint128(entry.change);
    // The ui amount goes through 64 bits and stops at the largest such value, while delta keeps
    // all its digits.
    uint64_t shown = magnitude > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(magnitude);

    Json change = Json::object();
    change["mint"] = entry.mint;
    change["symbol"] = facts ? Json(facts->symbol) : Json(nullptr);
    change["name"] = facts ? Json(facts->name) : Json(nullptr);
    change["decimals"] = decimals;
    change["delta"] = (decrease ? "-" : "") + decimal_digits(magnitude);
    change["ui"] = (decrease ? "\u2212" : "+") + format_token_amount(shown, decimals);
    return change;
}

} // namespace

RiskAnalysis analyze_risk(RpcClient& client, std::span<const std::string> watched, const std::vector<Json>& before,
    const std::vector<Json>& after, std::string_view wallet)
{
    RiskAnalysis analysis;
    if (auto finding = owner_finding(after))
        add_risk_finding(analysis.findings, std::move(*finding));

    RunningChanges running;
    for (size_t i = 0; i < watched.size(); ++i) {
        std::optional<TokenAccountState> b = parse_token_account(state_at(before, i));
        std::optional<TokenAccountState> a = parse_token_account(state_at(after, i));
        bool b_wallet = b && b->owner == wallet;
        bool a_wallet = a && a->owner == wallet;
        // Past this test at least one side belongs to the wallet, so when a is missing or is
        // somebody else's, b is set and may be read.
        if (!b_wallet && !a_wallet)
            continue;
        if (!a) {
            // Closed, or no token account any more: everything in it left.
            running.add(b->mint, b->decimals, signed_change(b->amount, 0));
            continue;
        }
        if (!a_wallet) {
            add_risk_finding(analysis.findings,
                {RiskLevel::Critical, fmt::format("Your token account {} would end up owned by {}, along with everything in it.",
                                          short_address(watched[i]), short_address(a->owner))});
            // All that was in it counts as lost, whatever is still there: 500 before and 480 after
            // is -500.
            running.add(a->mint, a->decimals, signed_change(b->amount, 0));
            continue;
        }
        // An amount held before by another owner counts as 0, so an account that comes to the
        // wallet with 200 in it is a gain of 200.
        running.add(a->mint, a->decimals, signed_change(b_wallet ? b->amount : 0, a->amount));
        // An allowance that stood the same before the transaction is not told. A change in its
        // amount is enough to tell it, such as 500 before and 300 after.
        bool same_allowance = b && b->delegate == a->delegate && b->delegated_amount == a->delegated_amount;
        if (a->delegate && !same_allowance) {
            add_risk_finding(analysis.findings,
                {RiskLevel::Warn, fmt::format("Afterwards {} may spend {} base units from your token account {}.",
                                      short_address(*a->delegate), decimal_digits(a->delegated_amount),
                                      short_address(watched[i]))});
        }
    }

    std::vector<std::string> mints;
    // Names are loaded only for mints whose sum is not 0; when there are none, the client is not
    // used at all.
    for (const MintChange& entry : running.changes()) {
        if (entry.change != 0)
            mints.push_back(entry.mint);
    }
    if (mints.empty())
        return analysis;
    auto facts = load_assets(client, mints, risk_facts_cache());
    std::vector<Json> changes;
    for (const MintChange& entry : running.changes()) {
        if (entry.change == 0)
            continue;
        auto found = facts.find(entry.mint);
        changes.push_back(token_change_json(entry, found != facts.end() ? &found->second : nullptr));
    }
    analysis.token_changes = order_token_changes(std::move(changes));
    return analysis;
}

} // namespace vorlen::core
