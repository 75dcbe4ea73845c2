// The approval dialog's drawing cost, in the interface page harness (run it
// under browser/tests/gui/run-with-display). The payload is the largest the
// dialog meets: a batch of eight transactions of 30 instructions each, every
// one with its accounts, a failed simulation and its logs. Timed in the
// page, each followed by a forced layout: the dialog drawn from nothing (the
// approval alternates between two ids, so each snapshot is a new dialog),
// and a snapshot that changes only the live parts (busy, then an error).
// The goal: a full draw under one 16.7 ms frame at p99, a live update under
// 2 ms.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/approval_fixtures.h"
#include "support/chrome_fixtures.h"
#include "support/gui_ui_page.h"

int main(int argc, char** argv)
{
    using namespace vorlen;
    const int runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
    core::Json payload = testing::approval_payload("batch", true);
    payload["analysis"] = testing::batch_review(8, 30);
    for (auto& tx : payload["analysis"]["transactions"]) {
        core::Json logs = core::Json::array();
        for (int l = 0; l < 12; ++l)
            logs.push_back("Program log: instruction " + std::to_string(l) + " moved funds between two pools");
        tx["simulation"] = {{"ok", false}, {"error", "custom program error: 0x1771"}, {"logs", std::move(logs)},
            {"unitsConsumed", 120000}, {"balanceBefore", 5000000000ull}, {"balanceAfter", nullptr}};
    }
    const core::Json snapshot = testing::chrome_snapshot_with(payload, 1);

    testing::UiPage page({.page = "chrome/index.html", .width = 1360, .height = 1000, .theme = "light",
        .role = browser::UiWebviewId::Chrome, .files = {}});
    if (!page.error().empty()) {
        std::fprintf(stderr, "the chrome page did not load: %s\n", page.error().c_str());
        return 1;
    }
    const std::string body = "const base = " + core::dump_json(snapshot) + ";\nconst runs = " + std::to_string(runs)
        + R"(;
const copy = (s) => JSON.parse(JSON.stringify(s));
const other = copy(base);
other.approval.id += 1;
const busy = copy(base);
busy.approval.busy = true;
const failed = copy(base);
failed.approval.attempt = 1;
failed.approval.error = 'Wrong password';
const draw = (s) => { window.__vorlenEmit('chrome:snapshot', s); return document.body.offsetHeight; };
const time = (s) => { const t0 = performance.now(); draw(s); return performance.now() - t0; };
const stats = (times) => {
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.floor(p * (times.length - 1))];
  return { p50: at(0.5), p99: at(0.99), max: times[times.length - 1] };
};
for (let i = 0; i < 10; i++) { draw(base); draw(other); }
const full = [];
for (let i = 0; i < runs; i++) full.push(time(i % 2 ? base : other));
draw(base);
const live = [];
for (let i = 0; i < runs; i++) live.push(time(i % 2 ? base : (i % 4 ? busy : failed)));
return { bytes: JSON.stringify(base).length, full: stats(full), live: stats(live),
  elements: approval.getElementsByTagName('*').length };)";
    auto result = page.eval(body);
    if (!result) {
        std::fprintf(stderr, "the measurement failed: %s\n", result.error().c_str());
        return 1;
    }
    const core::Json& r = *result;
    std::printf("approval dialog draw + forced layout, 8 transactions of 30 instructions with logs (%s bytes), %d runs each\n",
        core::dump_json(r["bytes"]).c_str(), runs);
    for (const char* name : {"full", "live"})
        std::printf("  %-5s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", name, r[name]["p50"].get<double>(),
            r[name]["p99"].get<double>(), r[name]["max"].get<double>());
    std::printf("  (%s elements in the dialog)\n  goal: a full draw under 16.7 ms at p99, a live update under 2 ms\n",
        core::dump_json(r["elements"]).c_str());
    return 0;
}
