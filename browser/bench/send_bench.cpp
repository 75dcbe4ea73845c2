// The wallet's own send against the local cluster: "wallet:send-check" for
// an address and for a .sol name, and "wallet:send" of SOL to its queued
// approval (recipient check, balance, priority price, blockhash, the probe
// simulation and the review of the final transaction). Reports p50 and p99
// and the JSON-RPC calls of one run by method, once on a quick node and
// once with a 50 ms delay on every answer, where each call is one round
// trip. Needs no display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/send/send.h"
#include "core/src/resolver.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;

struct Series {
    std::vector<double> ms;
    std::map<std::string, int> calls;
};

double at(std::vector<double> times, double p)
{
    std::sort(times.begin(), times.end());
    return times[static_cast<size_t>(p * (times.size() - 1))];
}

void run_jobs(testing::TestApp& test)
{
    while (!test.shell->spawned.empty()) {
        auto [id, job] = std::move(test.shell->spawned.front());
        test.shell->spawned.erase(test.shell->spawned.begin());
        browser::handle_app_event(test.app, browser::AppEvent(browser::UserEvent(browser::TaskDone{id, job()})));
    }
}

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
        run_jobs(test);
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
        run_jobs(test);
    }
    return series;
}

void report(const char* what, int delay, const Series& series)
{
    int total = 0;
    std::string calls;
    for (const auto& [method, count] : series.calls) {
        total += count;
        calls += fmt::format("{}{} {}", calls.empty() ? "" : ", ", method, count);
    }
    std::printf("  %-22s %2d ms delay: p50 %7.1f ms  p99 %7.1f ms  (%d JSON-RPC calls: %s)\n", what, delay,
        at(series.ms, 0.5), at(series.ms, 0.99), total, calls.c_str());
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
    std::printf("wallet send checks and a send to its queued approval, %d runs each\n", runs);
    for (int delay : {0, 50}) {
        if (delay)
            (void)cluster->set_fault(0, {{"mode", "delay"}, {"ms", delay}});
        const std::vector<std::pair<const char*, std::function<void(browser::App&, bool&, bool&)>>> cases{
            {"send-check address", check(to.to_base58())}, {"send-check .sol name", check("bench.sol")},
            {"send to its approval", send}};
        for (const auto& [what, start] : cases) {
            auto series = measure(*cluster, test, runs, start);
            if (!series) {
                std::fprintf(stderr, "the measurement of %s failed\n", what);
                return 1;
            }
            report(what, delay, *series);
        }
    }
    return 0;
}
