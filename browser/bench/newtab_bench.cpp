// The new-tab page's snapshot over a full history of 500 entries, as the
// page asks for it at load and every five seconds. Prints p50, p99 and the
// largest of many builds for a few shapes of history, alone and with the
// reply's JSON text, which the page's answer carries.
//
//     newtab_bench [builds per shape]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/settings.h"
#include "browser/src/ipc/newtab_snapshot.h"

namespace {

using namespace vorlen;
using Clock = std::chrono::steady_clock;

constexpr size_t kEntries = 500;

// A visit entry as the browser writes one: a sol:// site with its resolved
// facts, or a web page; `icon` bytes of favicon data URL when not 0.
core::Json entry(size_t site, size_t page, size_t icon, bool url_title)
{
    const bool sol = site % 3 != 0;
    const std::string url = sol ? fmt::format("sol://v{}.site{}.sol.devnet/page{}.html", page % 4 + 1, site, page)
                                : fmt::format("https://www.site{}.example/articles/{}?ref=feed", site, page);
    core::Json e = {{"url", url}, {"visits", page % 7 + 1}, {"cluster", "devnet"}};
    if (icon > 0)
        e["favicon"] = "data:image/png;base64," + std::string(icon - 22, 'A');
    e["at"] = uint64_t(1'700'000'000'000) - page * 60'000;
    e["title"] = url_title ? url : fmt::format("Site {} — an article about page {} and its history", site, page);
    if (sol) {
        e["site"] = fmt::format("Site{}Address1111111111111111111111111111", site);
        e["name"] = fmt::format("site{}.sol", site);
        e["version"] = page % 4 + 1;
        e["frozen"] = false;
        e["verified"] = true;
    }
    return e;
}

struct Shape {
    const char* name;
    size_t sites;
    size_t icon;
};

core::Json history(const Shape& shape)
{
    core::Json list = core::Json::array();
    for (size_t i = 0; i < kEntries; ++i)
        list.push_back(entry(i % shape.sites, i, shape.icon, i % 5 == 0));
    return list;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void measure(browser::App& app, const Shape& shape, int builds)
{
    app.history.document = history(shape);
    std::vector<double> build_us;
    std::vector<double> dump_us;
    size_t bytes = 0;
    for (int i = 0; i < builds; ++i) {
        const auto start = Clock::now();
        const core::Json snapshot = browser::build_newtab_snapshot(app);
        const auto built = Clock::now();
        bytes = core::dump_json(snapshot).size();
        const auto dumped = Clock::now();
        build_us.push_back(std::chrono::duration<double, std::micro>(built - start).count());
        dump_us.push_back(std::chrono::duration<double, std::micro>(dumped - start).count());
    }
    std::printf("%-44s build p50 %7.1f us  p99 %7.1f us  max %7.1f us | with text p50 %7.1f us  p99 %7.1f us"
                "  (%zu bytes)\n",
        shape.name, percentile(build_us, 0.5), percentile(build_us, 0.99),
        *std::max_element(build_us.begin(), build_us.end()), percentile(dump_us, 0.5), percentile(dump_us, 0.99),
        bytes);
}

} // namespace

int main(int argc, char** argv)
{
    const int builds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    browser::App app;
    app.launch.cluster = "devnet";
    app.launch.home = "sol://vorlen-demo.sol.devnet/";
    app.launch.registry = *core::parse_json(browser::kBuiltinRegistry);
    app.resolver = core::Resolver::create();
    app.wallet_overview = core::Json{{"address", "8x59pZdg4gBKS9eVapF38V7u2MW12HCV7FG52KCh4PP5"},
        {"balance", 1'500'000'000}, {"signatures", core::Json::array()}, {"cluster", "devnet"}};
    app.tabs.resize(6);

    std::printf("new-tab snapshot over %zu history entries, %d builds each\n", kEntries, builds);
    const Shape shapes[] = {
        {"30 sites, 2 KB icons", 30, 2'000},
        {"500 sites (one entry each), 2 KB icons", 500, 2'000},
        {"8 sites, no icons", 8, 0},
        {"30 sites, icons at the 24,000-byte limit", 30, 24'000},
    };
    for (const Shape& shape : shapes)
        measure(app, shape, builds);
    return 0;
}
