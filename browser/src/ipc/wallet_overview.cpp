/*
 * Builds the active account's overview on a task thread and stores it in the App.
 * refresh_wallet_overview copies what the job needs out of the App, wallet_overview_job does the
 * network reads, and on_wallet_overview takes the result, whether it succeeded or not. The
 * overview_running flag spans that round trip, so at most one job runs at a time. A failed client,
 * balance or signature read fails the whole overview, while failed holdings or account balances
 * only change which members it has.
 */
#include "browser/src/ipc/wallet_overview.h"

#include <array>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/activity_status.h"
#include "core/src/metrics.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/together.h"
#include "core/src/tx_errors.h"
#include "core/src/wallet/assets.h"
#include "core/src/wallet/decode.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// address, balance, signatures, holdings, balances and the cluster.
constexpr size_t kOverviewMembers = 6;

// Without the sidebar on the wallet, refreshes come at most this often.
constexpr auto kBackgroundRefresh = std::chrono::seconds(30);

// The caller must have checked that the wallet has an active key, since it is dereferenced here.
// Everything is copied into the request, so the job needs neither the App nor the wallet.
OverviewRequest gather_request(App& app, const core::WalletSnapshot& wallet)
{
    OverviewRequest request;
    request.cluster = tab_cluster(app, app.active());
    request.address = wallet.active_key->to_base58();
    for (const core::WalletAccount& account : wallet.accounts) {
        std::string address = account.public_key.to_base58();
        request.accounts.push_back(address);
        request.known.push_back({std::move(address), account.label});
    }
    // Recipients come after the wallet's own accounts and carry an empty label; entries of the
    // preferences that are not strings are skipped.
    if (const core::Json& recipients = core::json_member(app.prefs.document, "recipients"); recipients.is_array())
        for (const core::Json& recipient : recipients)
            if (recipient.is_string())
                request.known.push_back({recipient.get<std::string>(), ""});
    return request;
}

// Has the members a page reads from a good overview, with a null balance and an empty history,
// plus the error text.
core::Json error_form(const std::string& cluster, const std::string& address, std::string message)
{
    return core::Json{{"cluster", cluster}, {"address", address}, {"balance", nullptr}, {"signatures", core::Json::array()},
        {"error", std::move(message)}};
}

} // namespace

void refresh_wallet_overview(App& app, bool forced)
{
    const std::shared_ptr<const core::WalletSnapshot> wallet = app.wallet ? app.wallet->snapshot() : nullptr;
    // A forced call is turned away here too while a job runs; it is not queued for later.
    if (!wallet || !wallet->active_key || app.overview_running)
        return;
    const auto now = app.clock->now();
    // The wait applies only when all of these hold: not forced, the wallet not on show, and an
    // earlier refresh. A call 29 s after the last start returns here, one at 30 s goes on, and the
    // first one never waits.
    if (!forced && !(app.sidebar_open && app.sidebar_section == "wallet") && app.last_wallet_refresh
        && std::chrono::duration_cast<std::chrono::seconds>(now - *app.last_wallet_refresh) < kBackgroundRefresh)
        return;
    // Stamped at the start, so a slow or failed job does not lengthen the wait. The flag is
    // cleared only in on_wallet_overview, so both outcomes of the task must reach it or no later
    // refresh would start.
    app.last_wallet_refresh = now;
    app.overview_running = true;
    std::shared_ptr<core::Resolver> resolver = app.resolver;
    start_task<OverviewOutcome>(
        app, TaskClass::Browser,
        [request = gather_request(app, *wallet), resolver, history = app.history_cache, tokens = app.token_facts_cache] {
            return wallet_overview_job(request, *resolver, *history, *tokens);
        },
        [cluster = tab_cluster(app, app.active()), address = wallet->active_key->to_base58()](
            App& target, std::expected<OverviewOutcome, std::string> done) {
            on_wallet_overview(target,
                done ? std::move(*done) : OverviewOutcome{cluster, address, std::unexpected(std::move(done.error()))});
        });
}

std::optional<core::Json> account_balances(core::RpcClient& client, std::span<const std::string> accounts)
{
    core::Json balances = core::Json::object();
    // The last group is cut to what remains: 250 accounts are read as 100, 100 and 50. An empty
    // list sends nothing and gives an empty object.
    for (size_t start = 0; start < accounts.size(); start += kAccountsPerRead) {
        const auto group = accounts.subspan(start, std::min(kAccountsPerRead, accounts.size() - start));
        core::Json addresses = core::Json::array();
        for (const std::string& address : group)
            addresses.push_back(address);
        // The zero-length data slice asks the node to leave out the account data, as only the
        // lamports are used.
        auto answer = core::rpc_call(client, "getMultipleAccounts",
            core::Json::array({std::move(addresses),
                core::Json{{"commitment", "confirmed"}, {"dataSlice", {{"offset", 0}, {"length", 0}}}}}));
        if (!answer)
            return std::nullopt;
        const core::Json& value = core::json_member(*answer, "value");
        // An answer without a value list leaves this group's addresses out of the result, unlike a
        // failed call, which gives up the whole read.
        if (!value.is_array())
            continue;
        // Balances are matched to addresses by position, and the second bound guards against an
        // answer shorter than the group. An account without a readable lamports number counts as
        // 0.
        for (size_t i = 0; i < group.size() && i < value.size(); ++i)
            balances[group[i]] = core::json_u64(core::json_member(value[i], "lamports")).value_or(0);
    }
    return balances;
}

OverviewOutcome wallet_overview_job(
    const OverviewRequest& request, core::Resolver& resolver, core::HistoryCache& history, core::TokenFactsCache& tokens)
{
    OverviewOutcome outcome{request.cluster, request.address, std::unexpected(std::string())};
    auto client = core::primary_rpc_client(resolver, request.cluster);
    if (!client) {
        outcome.overview = std::unexpected(client.error().message());
        return outcome;
    }
    core::RpcClient& rpc = **client;

    // Optionals let the check below tell a read that left no result from one that returned an
    // error.
    std::optional<core::Result<core::Json>> balance;
    std::optional<core::Result<core::Json>> signatures;
    const std::array<std::function<void()>, 2> reads{
        [&] { balance = core::fetch_balance(rpc, request.address); },
        [&] { signatures = core::read_recent_signatures(rpc, request.address); },
    };
    // Both closures write to locals of this function by reference, each to its own, so the results
    // may be looked at only after this call.
    core::detail::run_together(reads);
    for (const auto* read : {&balance, &signatures}) {
        if (!*read) {
            outcome.overview = std::unexpected(std::string("the account could not be read"));
            return outcome;
        }
        if (!**read) {
            outcome.overview = std::unexpected((**read).error().message());
            return outcome;
        }
    }

    const core::Json records = core::signature_records_json(**signatures, core::known_program_labels());
    core::Json overview = core::Json::object();
    // Room for every member first: a growing member vector would copy the
    // holdings (see build_sidebar_snapshot).
    overview.get_ref<core::Json::object_t&>().reserve(kOverviewMembers);
    overview["address"] = request.address;
    overview["balance"] = core::json_member(**balance, "value");
    std::vector<core::Json> entries(records.begin(), records.end());
    core::Json described = core::Json::array();
    for (core::Json& entry : core::load_history(rpc, request.cluster, request.address, entries, request.known, history, tokens))
        described.push_back(std::move(entry));
    overview["signatures"] = std::move(described);

    // From here on a failure no longer discards the overview: the history already read is kept,
    // and the page finds holdingsError in place of holdings.
    auto holdings = core::list_token_holdings(rpc, request.address, tokens);
    if (holdings)
        overview["holdings"] = std::move(*holdings);
    else
        overview["holdingsError"] = holdings.error().message();

    // A failed read leaves the member out altogether, so a missing "balances" means unknown, not
    // zero.
    if (auto balances = account_balances(rpc, request.accounts))
        overview["balances"] = std::move(*balances);
    outcome.overview = std::move(overview);
    return outcome;
}

void on_wallet_overview(App& app, OverviewOutcome outcome)
{
    // Cleared before anything else, for success and failure alike, so that the next refresh can
    // start.
    app.overview_running = false;
    if (!outcome.overview) {
        app.wallet_overview = error_form(outcome.cluster, outcome.address, std::move(outcome.overview.error()));
    } else {
        core::Json overview = std::move(*outcome.overview);
        // Fills the sixth place reserved by the job, so the member vector does not grow and copy
        // the holdings.
        overview["cluster"] = outcome.cluster;
        // Runs before the overview is moved into the App, as it reads the signatures from the
        // local value.
        apply_history_statuses(app.activities, core::json_member(overview, "signatures"));
        app.wallet_overview = std::move(overview);
    }
    schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
    // The sidebar's snapshot is scheduled only while it is open; the chrome's is scheduled either
    // way.
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
}

} // namespace vorlen::browser
