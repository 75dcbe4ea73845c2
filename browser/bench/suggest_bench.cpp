// The address bar's suggestions per keystroke: "nav:suggest" over a full
// history of 500 entries (the store's limit), as the chrome asks on every
// key. Types a set of addresses and words one character at a time, many
// rounds, and prints the time per answer (p50, p99, max) and what the
// answers held. Run it by hand: it is not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/ipc/nav_suggest.h"
#include "browser/src/profile/history.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;

// Web pages, on-chain sites and a few titles in other scripts; a fifth of
// the entries carry a favicon as a data URL, as the history keeps them.
core::Json full_history()
{
    std::mt19937 random(7);
    const std::string favicon = "data:image/png;base64," + std::string(3000, 'A');
    const char* words[] = {"Docs", "Wallet", "Explorer", "Market", "News", "Forum", "Swap", "Stake", "Über uns",
        "Пример", "ドキュメント", "Blog"};
    core::Json list = core::Json::array();
    for (int i = 0; i < static_cast<int>(browser::kHistoryLimit); ++i) {
        core::Json entry = core::Json::object();
        const bool site = i % 3 == 0;
        entry["url"] = site ? fmt::format("sol://site-{}.sol.devnet/page/{}", i, i % 17)
                            : fmt::format("https://www.example-{}.com/articles/{}/read?ref=home", i % 97, i);
        entry["title"] = fmt::format("{} {} — page {}", words[i % std::size(words)], words[(i * 7) % std::size(words)], i);
        if (site)
            entry["name"] = fmt::format("site-{}.sol", i);
        if (i % 5 == 0)
            entry["favicon"] = favicon;
        entry["verified"] = site;
        entry["visits"] = random() % 40;
        entry["at"] = 1700000000000ull + random() % 100000000;
        entry["cluster"] = "devnet";
        list.push_back(std::move(entry));
    }
    return list;
}

double percentile(std::vector<double> values, double p)
{
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    browser::App app;
    app.launch.cluster = "devnet";
    app.history.document = full_history();
    const std::vector<std::string> typed{"https://www.example-42.com/articles", "sol://site-33.sol.devnet/", "wallet",
        "ÜBER", "пример", "site-4", "explorer page 1", "zzz-nothing-matches", "e", "vorlen-demo.sol"};

    std::vector<double> micros;
    size_t answers = 0;
    size_t matches = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& text : typed) {
            for (size_t length = 1; length <= text.size(); ++length) {
                const core::Json query(text.substr(0, length));
                const auto start = Clock::now();
                const core::Json reply = browser::suggest_reply(app, query);
                const auto end = Clock::now();
                micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
                ++answers;
                matches += reply["matches"].size();
            }
        }
    }
    std::printf("nav:suggest over %zu history entries: %zu answers (one per keystroke), %.2f matches each\n",
        app.history.document.size(), answers, static_cast<double>(matches) / static_cast<double>(answers));
    std::printf("  per answer: p50 %.1f us, p99 %.1f us, max %.1f us (goal: p99 under 1000 us)\n",
        percentile(micros, 0.50), percentile(micros, 0.99), *std::ranges::max_element(micros));
    return 0;
}
