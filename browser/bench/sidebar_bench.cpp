// The sidebar snapshot of a busy session, built as the sidebar timer builds
// it: 50 activities, 200 token holdings, three clusters of endpoints and the
// receive code of a 44-character address. Prints the time of one build and
// of one build with its compact text (p50, p99), once with the last receive
// code kept and once drawing it anew every time; beside the wall time of a
// build, the processor time it took, which a busy machine disturbs less.
//
//     sidebar_bench [builds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/site_inspector.h"
#include "core/src/resolution.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;

void fill_session(browser::App& app, const std::filesystem::path& profile)
{
    for (int i = 0; i < 50; ++i)
        app.activities.push_back({{"seq", i}, {"kind", "transaction"}, {"title", "Swap on a site " + std::to_string(i)},
            {"status", "confirmed"}, {"signature", std::string(88, 'S')}, {"at", 1'700'000'000'000 + i},
            {"transactions", core::Json::array({{{"index", 0}, {"signature", std::string(88, 'S')}, {"status", "confirmed"}}})}});
    core::Json tokens = core::Json::array();
    for (int i = 0; i < 200; ++i)
        tokens.push_back({{"account", std::string(44, 'A')}, {"mint", std::string(44, 'M')}, {"symbol", "TK" + std::to_string(i)},
            {"name", "Token number " + std::to_string(i)}, {"decimals", 6}, {"ui", "1234.5678"},
            {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}, {"frozen", false}, {"suspicious", nullptr},
            {"delegate", nullptr}, {"delegated", nullptr}});
    core::Json history = core::Json::array();
    for (int i = 0; i < 8; ++i)
        history.push_back({{"signature", std::string(88, 'H')}, {"slot", 1000 + i}, {"failed", false}, {"error", nullptr},
            {"time", 1'700'000'000}, {"status", "finalized"}, {"kind", "send"}, {"title", "Sent"},
            {"counterparty", std::string(44, 'C')}, {"amounts", core::Json::array({"−0.25 SOL"})}});
    app.wallet_overview = core::Json{{"address", std::string(44, 'W')}, {"balance", 1'750'000'000},
        {"signatures", std::move(history)},
        {"holdings", {{"tokens", std::move(tokens)}, {"collectibles", core::Json::array()}, {"empty", core::Json::array()},
                         {"emptyRent", 0}}},
        {"balances", {{std::string(44, 'W'), 1'750'000'000}}}, {"cluster", "devnet"}};
    app.chain_metrics = core::Json{{"slot", 345'000'000}, {"cluster", "devnet"}, {"tps", core::Json::array()}};

    core::Wallet wallet(profile / "wallet.json", std::nullopt, core::WalletSource::Env);
    // A seed whose public key is 44 base58 characters, the longest.
    for (uint8_t fill = 1;; ++fill) {
        auto key = core::Keypair::from_seed(core::Bytes(32, fill));
        if (key && key->public_key().to_base58().size() == 44) {
            (void)core::wallet_from_keypair(wallet, key->to_bytes().span());
            break;
        }
    }
    app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double cpu_p50 = 0;
    double cpu_p99 = 0;
};

// This thread's processor time: on a busy machine the wall clock also
// counts the time other processes had the core.
double thread_cpu_us()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double percentile(std::vector<double> values, double share)
{
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Builds the snapshot `builds` times, with its compact text when asked,
// drawing the receive code anew each time unless it is kept.
Figures measure(browser::App& app, int builds, bool keep, bool text)
{
    std::vector<double> wall_us;
    std::vector<double> cpu_us;
    size_t bytes = 0;
    for (int i = 0; i < builds; ++i) {
        if (!keep)
            app.receive_code.reset();
        const double cpu_start = thread_cpu_us();
        const auto start = Clock::now();
        core::Json snapshot = browser::build_sidebar_snapshot(app);
        if (text)
            bytes += core::dump_json(snapshot).size();
        wall_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        cpu_us.push_back(thread_cpu_us() - cpu_start);
        bytes += snapshot.size();
    }
    if (bytes == 0)
        std::abort();
    return {percentile(wall_us, 0.5), percentile(wall_us, 0.99), percentile(cpu_us, 0.5), percentile(cpu_us, 0.99)};
}

} // namespace

int main(int argc, char** argv)
{
    const int builds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    vorlen::testing::TempDir dir;
    vorlen::testing::TestApp test(dir.path());
    fill_session(test.app, dir.path());
    const std::string text = core::dump_json(browser::build_sidebar_snapshot(test.app));
    std::printf("sidebar snapshot: %zu bytes, %d builds each\n", text.size(), builds);
    for (const bool keep : {true, false}) {
        std::printf("%s\n", keep ? "receive code kept:" : "receive code drawn anew:");
        for (const bool with_text : {false, true}) {
            const Figures figures = measure(test.app, builds, keep, with_text);
            std::printf("  %-11s p50 %7.1f us  p99 %7.1f us   (processor time p50 %7.1f us  p99 %7.1f us)\n",
                with_text ? "build+text" : "build", figures.p50, figures.p99, figures.cpu_p50, figures.cpu_p99);
        }
    }
    return 0;
}
