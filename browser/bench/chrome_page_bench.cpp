// The chrome page's drawing cost per snapshot, in the interface page
// harness (run it under browser/tests/gui/run-with-display). The snapshot is
// the native one of a busy window: 60 tabs with long titles and a batch of
// eight transactions waiting for approval. Each snapshot is fed through
// window.__vorlenEmit from an evaluation and followed by a forced layout,
// timed in the page: a change of one tab, a change of every tab, and a
// strip whose 60 tabs are all new. The goal is well under a 16.7 ms frame
// at 60 Hz (one tab under 2 ms, a full redraw under 8 ms). WebKit's page
// clock counts whole milliseconds, so the mean is printed too: it shows what
// the percentiles round away.
//
// A tab's spinner starts still and is set turning on the frame after it is
// seen in the strip; a loop of draws in one evaluation gives the page no
// frame, so the "Seen" rows start the spinners in sight right after each
// draw, as that frame would, and time both together.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "core/tests/support/temp_dir.h"
#include "support/chrome_fixtures.h"
#include "support/gui_ui_page.h"
#include "support/test_app.h"

int main(int argc, char** argv)
{
    using namespace vorlen;
    const int runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 400;
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::fill_busy_app(test.app, 60);
    core::Json snapshot = browser::build_chrome_snapshot(test.app);
    // Tabs coming and going would stay on the page while they animate out
    // (a loop of draws gives them no time to go): the draw is timed alone.
    snapshot["still"] = true;

    testing::UiPage page({.page = "chrome/index.html", .width = 1360, .height = 880, .theme = "light",
        .role = browser::UiWebviewId::Chrome, .files = {}});
    if (!page.error().empty()) {
        std::fprintf(stderr, "the chrome page did not load: %s\n", page.error().c_str());
        return 1;
    }
    const std::string body = "const base = " + core::dump_json(snapshot) + ";\nconst runs = " + std::to_string(runs)
        + R"(;
const copy = (s) => JSON.parse(JSON.stringify(s));
const one = copy(base);
one.tabs[30].title += ' (changed)';
const every = copy(base);
every.tabs.forEach((t, i) => { t.title = `${t.title} · ${i}`; t.loading = !t.loading; });
const fresh = copy(base);
fresh.tabs.forEach((t) => { t.id += 100000; });
fresh.activeId += 100000;
const draw = (s) => { window.__vorlenEmit('chrome:snapshot', s); return document.body.offsetHeight; };
const strip = document.getElementById('tabs');
const seen = () => {
  const box = strip.getBoundingClientRect();
  for (const s of strip.querySelectorAll('.spin.unseen')) {
    const at = s.getBoundingClientRect();
    if (at.right > box.left && at.left < box.right) s.classList.remove('unseen');
  }
  return document.body.offsetHeight;
};
const time = (s, after) => { const t0 = performance.now(); draw(s); if (after) after(); return performance.now() - t0; };
const series = (other, after) => {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(time(i % 2 ? base : other, after));
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.floor(p * (times.length - 1))];
  return { p50: at(0.5), p99: at(0.99), max: times[times.length - 1], mean: times.reduce((a, b) => a + b, 0) / times.length };
};
for (let i = 0; i < 20; i++) { draw(one); draw(every); draw(base); }
return { bytes: JSON.stringify(base).length, oneTab: series(one), everyTab: series(every), allNew: series(fresh),
  everySeen: series(every, seen), allNewSeen: series(fresh, seen), elements: document.getElementsByTagName('*').length };)";
    auto result = page.eval(body);
    if (!result) {
        std::fprintf(stderr, "the measurement failed: %s\n", result.error().c_str());
        return 1;
    }
    const core::Json& r = *result;
    std::printf("chrome page draw + forced layout, 60 tabs and an 8-transaction review (%s bytes), %d runs each\n",
        core::dump_json(r["bytes"]).c_str(), runs);
    for (const char* name : {"oneTab", "everyTab", "allNew", "everySeen", "allNewSeen"})
        std::printf("  %-10s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  mean %6.2f ms\n", name, r[name]["p50"].get<double>(),
            r[name]["p99"].get<double>(), r[name]["max"].get<double>(), r[name]["mean"].get<double>());
    std::printf("  (%s elements on the page)\n  goal: one tab under 2 ms, a full redraw under 8 ms\n",
        core::dump_json(r["elements"]).c_str());
    return 0;
}
