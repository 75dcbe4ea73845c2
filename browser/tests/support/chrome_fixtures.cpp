/*
 * Builds fixed sample data for the chrome: a batch review as JSON, and an App filled with tabs and
 * one approval that carries such a review. `fill_busy_app` takes the approval's analysis from
 * `batch_review`, which assembles instructions and simulations whose values follow from their
 * indexes. Nothing is random, so equal arguments give equal reviews. Program addresses count up
 * from number 900, which ties instructions, logs and the program list together.
 */
#include "support/chrome_fixtures.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"

namespace vorlen::testing {

namespace {

// Base58-looking addresses, distinct per number.
std::string address(size_t n)
{
    // Numbers fewer than 58 apart, the alphabet's size, give different text. For n = 1 the first
    // three indexes are 31, 39 and 49, so the address starts with Ygr.
    static constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::string text;
    for (size_t i = 0; i < 44; ++i)
        text.push_back(alphabet[(n * 31 + i * 7 + i * i) % alphabet.size()]);
    return text;
}

core::Json instruction(size_t tx, size_t index)
{
    // The numbering leaves room for ten accounts per instruction and ten instructions per
    // transaction: transaction 2, instruction 1, account 5 is number 215.
    core::Json accounts = core::Json::array();
    for (size_t a = 0; a < 6; ++a)
        accounts.push_back({{"address", address(tx * 100 + index * 10 + a)}, {"role", a == 0 ? "source" : "account"},
            {"signer", a == 0}, {"writable", a < 3}, {"lookup", a == 5}});
    // Indexes are shown from one. The second instruction alone has a deposit and the fourth alone
    // is not decoded, so a shorter list leaves that case out.
    return {{"index", index + 1}, {"program", address(900 + index)}, {"name", index == 0 ? "Transfer" : "Swap"},
        {"decoded", index != 3}, {"summary", fmt::format("Moves 0.{} SOL from your account to pool {}", tx + 1, index)},
        {"deposit", index == 1 ? core::Json(2039280) : core::Json(nullptr)},
        {"out", {{"from", address(1)}, {"lamports", 1000000 * (tx + 1)}}}, {"accounts", std::move(accounts)}};
}

core::Json simulation(size_t tx)
{
    core::Json logs = core::Json::array();
    for (size_t l = 0; l < 12; ++l)
        logs.push_back(fmt::format("Program {} invoke [{}] consumed {} of 200000 compute units", address(900 + l % 4),
            l % 3 + 1, 1200 + l * 37));
    // The balance falls by the transfer alone, without fee or deposits: transaction 0 goes from
    // 5000000000 to 4999000000.
    return {{"ok", true}, {"error", nullptr}, {"logs", std::move(logs)}, {"unitsConsumed", 41000 + tx * 113},
        {"balanceBefore", 5000000000ull}, {"balanceAfter", 5000000000ull - 1000000 * (tx + 1)}};
}

} // namespace

core::Json batch_review(size_t count, size_t instructions_each)
{
    core::Json transactions = core::Json::array();
    for (size_t tx = 0; tx < count; ++tx) {
        core::Json instructions = core::Json::array();
        for (size_t i = 0; i < instructions_each; ++i)
            instructions.push_back(instruction(tx, i));
        // Only the first transaction has a simulation; the others carry null. Its total is 5000 +
        // 2039280 + 1000000 = 3044280.
        transactions.push_back({{"index", tx + 1}, {"instructions", std::move(instructions)},
            {"simulation", tx == 0 ? simulation(tx) : core::Json(nullptr)},
            {"cost", {{"fee", 5000}, {"deposits", 2039280}, {"transfers", 1000000 * (tx + 1)},
                         {"total", 5000 + 2039280 + 1000000 * (tx + 1)}}},
            {"size", 900 + tx * 11}, {"accountCount", 24}, {"signers", 1}, {"lookups", tx % 2}});
    }
    core::Json programs = core::Json::array();
    for (size_t p = 0; p < 4; ++p)
        programs.push_back({{"address", address(900 + p)}, {"name", p == 0 ? "System Program" : "Vorlen demo"},
            {"declared", p != 3 ? core::Json(true) : core::Json(nullptr)}, {"depth", p == 2 ? "inner" : "top"}});
    // Fee and deposits follow `count`, while transfers and total are constants for eight
    // transactions: 1 to 8 million add up to 36000000, and 40000 + 16314240 + 36000000 = 52354240.
    return {{"simulation", simulation(0)}, {"risks", {{{"level", "warn"}, {"text", "This batch moves funds to an account you have never used."}}}},
        {"tokenChanges", {{{"ui", "-12.5"}, {"symbol", "USDC"}, {"mint", address(77)}, {"name", "USD Coin"}, {"delta", "-12500000"}}}},
        {"warnings", core::Json::array()}, {"undeclared", 0}, {"programs", std::move(programs)},
        {"transactions", std::move(transactions)},
        {"cost", {{"fee", 5000 * count}, {"deposits", 2039280 * count}, {"transfers", 36000000}, {"total", 52354240}}}};
}

void fill_busy_app(browser::App& app, size_t tabs)
{
    for (size_t i = 0; i < tabs; ++i) {
        browser::Tab tab;
        tab.id = app.next_tab_id++;
        tab.url = fmt::format("sol://site-{}.sol.devnet/a/rather/long/path/to/page-{}.html?from=tab-strip", i, i);
        tab.title = fmt::format("Tab {}: a rather long page title that the tab strip has to cut somewhere, "
                                "with more words after it than any tab could show",
            i);
        // Tabs cycle by five: 0 loads and gets no info, 1 is plain, 2 frozen, 3 pinned and 4 on
        // the web.
        tab.loading = i % 5 == 0;
        if (i % 5 != 0)
            tab.info = {{"kind", i % 5 == 4 ? "web" : "sol"},
                {"info", {{"cluster", "devnet"}, {"served", {{"version", i}, {"pinned", i % 5 == 3}}},
                             {"site", {{"frozen", i % 5 == 2}}}}}};
        app.tabs.push_back(std::move(tab));
    }
    if (!app.tabs.empty())
        app.active_tab = app.tabs.back().id;
    // Appended at the end, so it heads the queue only if no approval was waiting.
    browser::Approval& approval = app.approvals.emplace_back();
    approval.id = 40;
    approval.payload = core::Json({{"id", 40}, {"kind", "transaction"}, {"mode", nullptr},
        {"requester", {{"label", "Dravik explorer"}, {"site", "dravik.sol"}, {"declared", true}, {"cluster", "devnet"}}},
        {"analysis", batch_review(8)}, {"cluster", "devnet"}, {"crossCluster", false}, {"send", true},
        {"wallet", address(1)}});
}

} // namespace vorlen::testing
