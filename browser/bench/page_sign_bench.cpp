// A page's "wallet:sign" to its review drawn in the approval dialog, against
// the local cluster: the page message, the review job (every chain read of
// it), the queued approval, the chrome snapshot and the dialog's draw in the
// interface page harness. Run it under browser/tests/gui/run-with-display,
// with the test tooling's npm packages installed. Reports p50 and p99, and
// the review's JSON-RPC calls by method, once on a quick node and once with
// a 50 ms delay on every answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/connect.h"
#include "browser/src/flows/page_transaction.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "core/src/resolver.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/review_fixtures.h"
#include "core/tests/support/temp_dir.h"
#include "support/gui_ui_page.h"
#include "support/test_app.h"
#include "timing_series.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;
using bench::at;
using bench::Series;

// A resolver whose clusters are these endpoint lists only.
std::shared_ptr<core::Resolver> resolver_over(core::EndpointMap endpoints)
{
    core::ResolverOptions options;
    options.endpoints = std::move(endpoints);
    return core::Resolver::create(std::move(options));
}

// Times `runs` sign requests from one page against a fresh app, wallet and tab, while the cluster
// and the chrome page are shared with the caller. The series holds one time per run, but the calls
// by method of the first run alone. Gives nullopt when the wallet does not load, no approval is
// queued or the page's script fails; times already taken are then dropped.
std::optional<Series> measure(testing::LocalCluster& cluster, testing::UiPage& page, int runs)
{
    testing::TempDir dir;
    const auto key = *core::Keypair::from_seed(core::Bytes(32, 201));
    // The key file is a JSON array of the secret's bytes as decimal numbers, with a comma before
    // each one but the first.
    std::string text = "[";
    const core::SecretBytes secret = key.to_bytes();
    for (size_t i = 0; i < secret.size(); ++i)
        text += fmt::format("{}{}", i ? "," : "", secret[i]);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before load_wallet reads the directory.
    std::ofstream(dir.path() / "dev-wallet.json") << text << "]";
    testing::TestApp test(dir.path(), "localnet");
    browser::App& app = test.app;
    auto wallet = core::load_wallet({dir.path(), std::nullopt});
    if (!wallet)
        return std::nullopt;
    app.wallet = std::make_shared<core::SharedWallet>(std::move(*wallet));
    // The endpoints go under "localnet", the same cluster name the app, the recorded connection
    // and the message's chain use; the four have to agree.
    app.resolver = resolver_over({{"localnet", cluster.endpoint_urls()}});
    browser::fill_tab_slots(app);
    browser::fill_navigation_slots(app);
    browser::fill_approval_slots(app);
    browser::fill_page_transaction_slots(app);
    browser::fill_chrome_snapshot_slots(app);
    (void)cluster.call_result(0, "requestAirdrop", core::Json::array({key.public_key().to_base58(), 1'000'000'000}));
    // Fetched once per call of measure, outside the timed span: every run asks to sign the same
    // bytes with the same blockhash.
    const auto hash = cluster.call_result(0, "getLatestBlockhash", core::Json::array());
    // A blockhash is written like an address, 32 bytes in base58, so the address parser decodes
    // it.
    const auto blockhash = core::parse_builtin_address((*hash)["value"]["blockhash"].get<std::string>()).bytes;
    const core::Address to = core::Keypair::from_seed(core::Bytes(32, 202))->public_key();
    const core::Instruction transfer = testing::system_transfer(key.public_key(), to, 1000);
    const core::Bytes bytes = testing::unsigned_wire(*core::compile_message(key.public_key(), std::span(&transfer, 1), blockhash));

    // A web page whose document committed, as the web view reports it.
    const std::string url = "https://a.example/";
    browser::open_tab(app, url, true);
    // This reference is used until the last run, so opening or closing tabs further down could
    // leave it dangling.
    browser::Tab& tab = app.tabs.back();
    tab.token->next_page("0123456789abcdef0123456789abcdef");
    browser::handle_app_event(app, browser::AppEvent(browser::UserEvent(browser::PageLoad{tab.id, browser::LoadStage::Started, url, 0})));
    tab.token->committed(url);
    browser::handle_app_event(app, browser::AppEvent(browser::UserEvent(browser::PageLoad{tab.id, browser::LoadStage::Committed, url, 0})));
    browser::record_connection(app, "https://a.example", "A", "https://a.example", "localnet");
    // Built after the page's load has been played through, because the token is read here once and
    // then sent unchanged in every run.
    const std::string message = core::dump_json(core::Json{{"token", tab.token->get()}, {"method", "wallet:sign"},
        {"params", {{"bytes", bytes}, {"chain", "solana:localnet"}, {"send", false}}}, {"id", 1}});

    Series series;
    // Empties the request log before the clock starts, so the first run's count leaves out the
    // airdrop and blockhash calls above.
    for (int i = 0; i < runs; ++i) {
        (void)cluster.clear_requests();
        const auto start = Clock::now();
        browser::handle_page_message(app, tab.id, browser::PageChannel::Page, message);
        // The review's job has to be finished when this returns, as the queue is looked at right
        // after.
        testing::run_held_jobs(test);
        if (app.approvals.empty()) {
            std::fprintf(stderr, "no approval was queued: %s\n", test.shell->log()->empty() ? "" : test.shell->log()->back().c_str());
            return std::nullopt;
        }
        const auto snapshot = browser::build_chrome_snapshot(app);
        // Reading offsetHeight makes the page bring style and layout up to date before the script
        // answers, so the time includes them, and the trip to the page and back, but does not wait
        // for a paint.
        auto drawn = page.eval("window.__vorlenEmit('chrome:snapshot', " + core::dump_json(snapshot)
            + "); return document.body.offsetHeight;");
        series.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!drawn)
            return std::nullopt;
        // Read after the run's time is taken, so it costs the series nothing. If the log can't be
        // read, the counts stay empty and the report shows 0 calls.
        if (i == 0) {
            const auto requests = cluster.requests(0);
            for (const core::Json& request : requests.value_or(core::Json::array()))
                ++series.calls[request["method"].get<std::string>()];
        }
        // Answered with a refusal outside the timed span, so that the next run starts without this
        // approval waiting; the emptiness check and front() both rely on that.
        browser::answer_approval(app, app.approvals.front().id, false, std::nullopt);
    }
    return series;
}

} // namespace

int main(int argc, char** argv)
{
    // At least 10 runs: an argument that is no number reads as 0 and becomes 10.
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    auto cluster = testing::LocalCluster::start();
    if (!cluster) {
        std::fprintf(stderr, "the local cluster did not start: %s\n", cluster.error().message().c_str());
        return 1;
    }
    testing::UiPage page({.page = "chrome/index.html", .width = 1360, .height = 1000, .theme = "light",
        .role = browser::UiWebviewId::Chrome, .files = {}});
    if (!page.error().empty()) {
        std::fprintf(stderr, "the chrome page did not load: %s\n", page.error().c_str());
        return 1;
    }
    std::printf("page wallet:sign of one transfer to its review drawn in the dialog, %d runs each\n", runs);
    // The quick node has to come first: the delay is set on the cluster and not taken off again.
    // In the second pass it also slows the set-up calls, which are not timed.
    for (int delay : {0, 50}) {
        if (delay)
            (void)cluster->set_fault(0, {{"mode", "delay"}, {"ms", delay}});
        auto series = measure(*cluster, page, runs);
        if (!series) {
            std::fprintf(stderr, "the measurement failed\n");
            return 1;
        }
        int total = 0;
        std::string calls;
        for (const auto& [method, count] : series->calls) {
            total += count;
            calls += fmt::format("{}{} {}", calls.empty() ? "" : ", ", method, count);
        }
        // The gap between the two medians shows how many calls wait on one another: 150 ms more at
        // a 50 ms delay means about three in a row, however many were sent in total.
        std::printf("  %2d ms delay: p50 %7.1f ms  p99 %7.1f ms  (%d JSON-RPC calls, one round trip each: %s)\n",
            delay, at(series->ms, 0.5), at(series->ms, 0.99), total, calls.c_str());
    }
    return 0;
}
