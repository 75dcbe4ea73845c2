/*
 * Finds derived accounts of a restored wallet that have been used on chain and adds them to it.
 * The work runs in three steps, each started from the completion of the one before: the wallet
 * worker derives candidate keys, a browser task reads them over RPC, and the wallet worker adds
 * the ones in use. Only indices and public keys pass between the steps. The cluster is taken from
 * the active tab before the first step, so switching tabs later doesn't change where the reads go.
 */
#include "browser/src/flows/discovery.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/wallet_worker.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/wallet/hd.h"

namespace vorlen::browser {

namespace {

using Candidates = std::optional<std::vector<DiscoveryCandidate>>;

Candidates derive_candidates(core::Wallet& wallet)
{
    // The order matters: the phrase is read through secrets(), so its presence is checked first.
    if (wallet.kind() != core::WalletKind::Encrypted || !wallet.secrets() || !wallet.secrets()->phrase)
        return std::nullopt;
    auto seed = core::mnemonic_to_seed(core::secret_text(*wallet.secrets()->phrase));
    if (!seed)
        return std::nullopt;
    std::vector<DiscoveryCandidate> candidates;
    // Runs from 1 to 19; index 0, the first account, is not a candidate.
    for (uint32_t index = 1; index <= kDiscoveryCandidates; ++index)
        candidates.push_back({index, core::derive_account_key(*seed, index).public_key()});
    return candidates;
}

// What adding the found accounts did.
struct Added {
    size_t count = 0;
    std::optional<std::string> unsaved;
};

Added add_found(core::Wallet& wallet, const std::vector<uint32_t>& found)
{
    Added added;
    for (uint32_t index : found) {
        auto account = core::add_derived_account(wallet, index);
        // An index that fails or adds nothing new is passed over, so the count holds new accounts
        // only and one failure doesn't stop the rest.
        if (!account || !account->added)
            continue;
        ++added.count;
        if (account->unsaved)
            added.unsaved = std::move(account->unsaved);
    }
    return added;
}

} // namespace

DiscoveryResult discover_accounts_job(
    const std::string& cluster, const std::vector<DiscoveryCandidate>& candidates, core::Resolver& resolver)
{
    auto client = core::primary_rpc_client(resolver, cluster);
    if (!client)
        return {true, {}};
    DiscoveryResult result;
    uint32_t misses = 0;
    for (const DiscoveryCandidate& candidate : candidates) {
        const std::string address = candidate.public_key.to_base58();
        auto signatures
            = core::rpc_call(**client, "getSignaturesForAddress", core::Json::array({address, {{"limit", 1}}}));
        // One failed read drops the accounts already found too, because an unread account can't be
        // told from an unused one.
        if (!signatures)
            return {true, {}};
        auto balance = core::rpc_call(**client, "getBalance", core::Json::array({address}));
        if (!balance)
            return {true, {}};
        const bool signed_before = signatures->is_array() && !signatures->empty();
        // A missing or unreadable balance counts as zero, not as a failure.
        const bool funded = core::json_u64(core::json_member(*balance, "value")).value_or(0) > 0;
        if (signed_before || funded) {
            result.found.push_back(candidate.index);
            misses = 0;
        } else if (++misses == kDiscoveryMisses) {
            // A used account sets the count back to zero. With index 3 in use and 4 to 8 unused,
            // the loop ends at 8 and never asks about 9.
            break;
        }
    }
    return result;
}

void start_account_discovery(App& app)
{
    if (!app.wallet)
        return;
    std::string cluster = tab_cluster(app, app.active());
    start_wallet_job<Candidates>(app, derive_candidates,
        [cluster = std::move(cluster)](App& target, std::expected<Candidates, std::string> candidates) mutable {
            // The outer value is missing when the job itself failed, the inner one when the wallet
            // had no phrase to derive from.
            if (!candidates || !*candidates)
                return;
            start_task<DiscoveryResult>(
                target, TaskClass::Browser,
                [cluster = std::move(cluster), candidates = std::move(**candidates), resolver = target.resolver] {
                    return discover_accounts_job(cluster, candidates, *resolver);
                },
                [](App& later, std::expected<DiscoveryResult, std::string> result) {
                    if (result)
                        on_accounts_discovered(later, std::move(*result));
                });
        });
}

void on_accounts_discovered(App& app, DiscoveryResult result)
{
    // The wallet is checked again because it may have gone while the reads ran.
    if (result.failed || result.found.empty() || !app.wallet)
        return;
    start_wallet_job<Added>(
        app, [found = std::move(result.found)](core::Wallet& wallet) { return add_found(wallet, found); },
        [](App& target, std::expected<Added, std::string> added) {
            if (!added || added->count == 0)
                return;
            const size_t n = added->count;
            record_wallet_activity(
                target, fmt::format("found {} more account{} in use", n, n == 1 ? "" : "s"), std::nullopt);
            // The accounts count as found; the file catches up at the next
            // save.
            if (added->unsaved)
                record_wallet_activity(target, "could not save the wallet file", std::move(added->unsaved));
            call(target.slots.refresh_wallet_overview, target, true);
            on_wallet_changed(target);
        });
}

} // namespace vorlen::browser
