// The wallet's own send against the local cluster: "wallet:send-check" for
// an address and for a .sol name, and "wallet:send" of SOL to its queued
// approval (recipient check, balance, priority price, blockhash, the probe
// simulation and the review of the final transaction). Reports p50 and p99
// and the JSON-RPC calls of one run by method, once on a quick node and
// once with a 50 ms delay on every answer. The round trips a path waits for
// are read from the two runs: (p50 delayed − p50 quick) / 50 ms. Beside
// them stands the least the path needs (see `least_needed`). Last, the
// three reads the preparation asks together are timed one after another
// and together, in the same run. Needs no display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/send/send.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/wallet/transfer.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"
#include "timing_series.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;
using bench::at;
using bench::Series;

// Runs `start` until its answer, or its approval, came; the times and the
// first run's calls.
std::optional<Series> measure(testing::LocalCluster& cluster, testing::TestApp& test, int runs,
    const std::function<void(browser::App&, bool& answered, bool& failed)>& start)
{
    Series series;
    for (int i = 0; i < runs; ++i) {
        (void)cluster.clear_requests();
        bool answered = false;
        bool failed = false;
        const auto begin = Clock::now();
        start(test.app, answered, failed);
        testing::run_held_jobs(test);
        if (!test.app.approvals.empty())
            answered = true;
        series.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        if (!answered || failed)
            return std::nullopt;
        if (i == 0) {
            const auto requests = cluster.requests(0);
            for (const core::Json& request : requests.value_or(core::Json::array()))
                ++series.calls[request["method"].get<std::string>()];
        }
        if (!test.app.approvals.empty())
            browser::answer_approval(test.app, test.app.approvals.front().id, false, std::nullopt);
        testing::run_held_jobs(test);
    }
    return series;
}

// The least JSON-RPC calls and round trips each path needs, from what each
// read depends on (one endpoint, the recipient an empty account, as here):
//
// - The check of an address reads the recipient's account and, as it is
//   empty, its signature history; both need only the address, so they could
//   share one round trip (asking the history before knowing it is needed
//   costs a call when the account holds SOL): 2 calls, 1 round trip.
// - The check of a .sol name first reads the name's owner (the name record,
//   one call per endpoint, here 1); only then are the owner's account and
//   history known to read, together: 3 calls, 2 round trips.
// - The send to its approval needs the recipient's account and history,
//   the sender's balance, the priority price, the blockhash and the review's
//   states before (whose sender entry also carries the balance the review
//   reads again): all six depend only on addresses known at the start, one
//   round trip. The probe simulation needs the blockhash and price (2nd);
//   the final transaction's simulation needs the probe's compute units, and
//   it must be of the very bytes that are signed (3rd). 7 calls (the two
//   balance reads as one), 3 round trips.
struct Least {
    int calls;
    int round_trips;
};

int total_calls(const Series& series)
{
    int total = 0;
    for (const auto& [method, count] : series.calls)
        total += count;
    return total;
}

void report(const char* what, int delay, const Series& series, std::optional<double> round_trips, Least least)
{
    std::string calls;
    for (const auto& [method, count] : series.calls)
        calls += fmt::format("{}{} {}", calls.empty() ? "" : ", ", method, count);
    std::printf("  %-22s %2d ms delay: p50 %7.1f ms  p99 %7.1f ms  %2d calls%s  least needed %d calls, %d round "
                "trip%s  (%s)\n",
        what, delay, at(series.ms, 0.5), at(series.ms, 0.99), total_calls(series),
        round_trips ? fmt::format(" in {:.1f} round trips", *round_trips).c_str() : "", least.calls, least.round_trips,
        least.round_trips == 1 ? "" : "s", calls.c_str());
}

// The balance, priority price and blockhash asked one after another (as
// before) and together (as the preparation asks them now), p50 of `runs`.
void compare_reads(core::RpcClient& client, const core::Address& sender, int runs, int delay)
{
    const std::vector<std::string> writable{sender.to_base58()};
    const core::Json fee_params = core::priority_fee_params(writable);
    const core::Json hash_params = core::latest_blockhash_params();
    const core::Json balance_params = core::Json::array({sender.to_base58(), {{"commitment", "processed"}}});
    const std::vector<core::RpcRequest> requests{{&client, "getRecentPrioritizationFees", &fee_params},
        {&client, "getLatestBlockhash", &hash_params}, {&client, "getBalance", &balance_params}};
    std::vector<double> apart;
    std::vector<double> together;
    for (int i = 0; i < runs; ++i) {
        auto begin = Clock::now();
        for (const core::RpcRequest& request : requests)
            (void)core::rpc_call(client, request.method, *request.params);
        apart.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        begin = Clock::now();
        (void)core::rpc_calls_together(requests);
        together.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::printf("  balance, price, blockhash %2d ms delay: one after another p50 %6.1f ms, together p50 %6.1f ms\n",
        delay, at(apart, 0.5), at(together, 0.5));
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 50;
    auto cluster = testing::LocalCluster::start();
    if (!cluster) {
        std::fprintf(stderr, "the local cluster did not start: %s\n", cluster.error().message().c_str());
        return 1;
    }
    testing::TempDir dir;
    const auto key = *core::Keypair::from_seed(core::Bytes(32, 211));
    std::string text = "[";
    const core::SecretBytes secret = key.to_bytes();
    for (size_t i = 0; i < secret.size(); ++i)
        text += fmt::format("{}{}", i ? "," : "", secret[i]);
    std::ofstream(dir.path() / "dev-wallet.json") << text << "]";
    testing::TestApp test(dir.path(), "localnet");
    browser::App& app = test.app;
    auto wallet = core::load_wallet({dir.path(), std::nullopt});
    if (!wallet) {
        std::fprintf(stderr, "no wallet: %s\n", wallet.error().message().c_str());
        return 1;
    }
    app.wallet = std::make_shared<core::SharedWallet>(std::move(*wallet));
    core::ResolverOptions options;
    options.endpoints = {{"localnet", cluster->endpoint_urls()}};
    app.resolver = core::Resolver::create(std::move(options));
    browser::fill_approval_slots(app);
    browser::fill_send_slots(app);
    (void)cluster->call_result(0, "requestAirdrop", core::Json::array({key.public_key().to_base58(), 100'000'000'000}));
    const core::Address to = core::Keypair::from_seed(core::Bytes(32, 212))->public_key();
    testing::SitePublisher publisher(*cluster);
    if (!publisher.register_name("bench.sol", to)) {
        std::fprintf(stderr, "the name was not registered\n");
        return 1;
    }

    auto check = [](std::string recipient) {
        return [recipient](browser::App& target, bool& answered, bool& failed) {
            browser::check_send(target, core::Json{{"to", recipient}},
                [&answered, &failed](browser::App&, std::expected<core::Json, std::string> outcome) {
                    answered = true;
                    failed = !outcome;
                    if (!outcome)
                        std::fprintf(stderr, "check failed: %s\n", outcome.error().c_str());
                });
        };
    };
    auto send = [&](browser::App& target, bool& answered, bool& failed) {
        browser::send_funds(target, core::Json{{"to", to.to_base58()}, {"amount", "0.001"}},
            [&answered, &failed](browser::App&, std::expected<core::Json, std::string> outcome) {
                // Only a refusal answers before the approval.
                answered = true;
                failed = !outcome || outcome->is_object();
                if (!outcome && outcome.error() != "cancelled")
                    std::fprintf(stderr, "send failed: %s\n", outcome.error().c_str());
                if (!outcome && outcome.error() == "cancelled")
                    failed = false;
            });
    };
    struct Path {
        const char* what;
        std::function<void(browser::App&, bool&, bool&)> start;
        Least least;
    };
    const std::vector<Path> paths{{"send-check address", check(to.to_base58()), {2, 1}},
        {"send-check .sol name", check("bench.sol"), {3, 2}}, {"send to its approval", send, {7, 3}}};
    auto client = core::primary_rpc_client(*app.resolver, "localnet");
    if (!client) {
        std::fprintf(stderr, "no client: %s\n", client.error().message().c_str());
        return 1;
    }
    std::printf("wallet send checks and a send to its queued approval, %d runs each\n", runs);
    constexpr int kDelay = 50;
    std::vector<double> quick;
    for (int delay : {0, kDelay}) {
        if (delay)
            (void)cluster->set_fault(0, {{"mode", "delay"}, {"ms", delay}});
        for (size_t i = 0; i < paths.size(); ++i) {
            auto series = measure(*cluster, test, runs, paths[i].start);
            if (!series) {
                std::fprintf(stderr, "the measurement of %s failed\n", paths[i].what);
                return 1;
            }
            std::optional<double> round_trips;
            if (delay)
                round_trips = (at(series->ms, 0.5) - quick[i]) / delay;
            else
                quick.push_back(at(series->ms, 0.5));
            report(paths[i].what, delay, *series, round_trips, paths[i].least);
        }
        compare_reads(**client, key.public_key(), runs, delay);
    }
    return 0;
}
