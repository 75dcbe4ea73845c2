// The chrome page's drawing cost per snapshot, in the interface page
// harness (run it under browser/tests/gui/run-with-display). The snapshot is
// the native one of a busy window: 60 tabs with long titles and a batch of
// eight transactions waiting for approval. Each snapshot is fed through
// window.__vorlenEmit from a task of its own and followed by a forced style
// and layout, timed in the page: a change of one tab, a change of every tab,
// and a strip whose 60 tabs are all new. Each is printed whole and in its
// parts: the script, the document's style brought up to date, and the layout
// (draw_timing.h).
//
// As in the browser, where a snapshot comes at most once a frame, the page
// renders a frame after each draw before the next one comes: its animation
// frame callbacks run, the strip's visibility watch (an intersection
// observer) sees where the spinners stand, and the frame is painted. The
// "Seen" series add what that watch does in the frame to the draw: its
// callback (setting the spinners in sight turning and stopping the others)
// and the style and layout its changes leave, timed where it runs by a probe
// the harness puts round the page's observers as the document starts, and
// printed as the "after" part. The other series leave it out.
//
// Two more series draw strips of new tabs: "newChanged" replaces the 60
// tabs with 60 others whose titles and icons differ too (in "allNew" the
// new tabs look like the ones they replace), and "fromEmpty" draws 60 new
// tabs into a strip that has none, as a window's first snapshot does (only
// that draw is timed; the empty one, a frame before it, is not).
//
// Then two controls (draw_timing.h): fixed work of about one tab's draw
// and of about a full redraw's, timed as the draws are, at the same pace,
// with the base snapshot shown.
//
// Last, the page's own frames while the base snapshot is shown (the
// dialog up, spinners turning in the strip): the time from one frame to
// the next, 16.7 ms at 60 Hz when each frame is painted in time.
//
// The goal is well under a 16.7 ms frame at 60 Hz (one tab under 2 ms, a
// full redraw under 8 ms). The page's clock steps in whole milliseconds;
// the draws are timed edge-aligned to it (draw_timing.h), the watch's
// "after" part by plain readings. The header line says what the clock
// measured and checks the method (page_clock.h).
//
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "core/tests/support/temp_dir.h"
#include "draw_timing.h"
#include "page_clock.h"
#include "support/chrome_fixtures.h"
#include "support/gui_ui_page.h"
#include "support/test_app.h"

namespace {

// The probe round the page's observers of the window's viewport (the
// strip's visibility watch; the approval dialog's watch a box of its own
// and is left as it is): each callback is timed together with the style
// and layout its changes leave, which the frame would otherwise bring up to
// date right after it, into window.seenPasses.
constexpr const char* kSeenProbe = R"JS((() => {
  const Watch = IntersectionObserver;
  const passes = [];
  Object.defineProperty(window, 'seenPasses', { value: passes });
  window.IntersectionObserver = class extends Watch {
    constructor(callback, options) {
      const timed = (entries, observer) => {
        const t0 = performance.now();
        callback(entries, observer);
        document.documentElement.getBoundingClientRect();
        passes.push(performance.now() - t0);
      };
      super(options && options.root ? callback : timed, options);
    }
  };
})())JS";

} // namespace

int main(int argc, char** argv)
{
    using namespace vorlen;
    const int runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 400;
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::fill_busy_app(test.app, 60);
    core::Json snapshot = browser::build_chrome_snapshot(test.app);
    // Tabs that go would stay on the page while they animate out, across a
    // dozen draws: the draw is timed alone.
    snapshot["still"] = true;

    testing::UiPage page({.page = "chrome/index.html", .width = 1360, .height = 880, .theme = "light",
        .role = browser::UiWebviewId::Chrome, .files = {}},
        {kSeenProbe});
    if (!page.error().empty()) {
        std::fprintf(stderr, "the chrome page did not load: %s\n", page.error().c_str());
        return 1;
    }
    const std::string clock = bench::clock_note(page);
    // The snapshots and the timing, made once; then one evaluation a series,
    // so each stays inside the harness's limit for one script on a busy
    // machine.
    const std::string setup = "const base = " + core::dump_json(snapshot) + R"(;
const copy = (s) => JSON.parse(JSON.stringify(s));
const one = copy(base);
one.tabs[30].title += ' (changed)';
const every = copy(base);
every.tabs.forEach((t, i) => { t.title = `${t.title} · ${i}`; t.loading = !t.loading; });
const renumber = (s, by) => { s.tabs.forEach((t) => { t.id += by; }); s.activeId += by; return s; };
const fresh = renumber(copy(base), 100000);
const changed = renumber(copy(every), 200000);
const empty = copy(base);
empty.tabs = [];
empty.activeId = null;
const emit = (s) => window.__vorlenEmit('chrome:snapshot', s);
const drawn = async (s) => { emit(s); await nextFrame(); };
// Draws alternate between the base snapshot and `other`, every one timed
// and followed by a frame; with `seen`, what the visibility watch does in
// that frame is added as the "after" part; with `between`, that snapshot
// is drawn untimed, a frame before each timed one. With `fixedMs`, the
// timed step is that control's fixed work instead of a draw.
const series = async (other, seen, between, fixedMs) => {
  const into = { whole: [], script: [], style: [], layout: [], after: [] };
  if (fixedMs) await fixedCalibrate(fixedMs);
  for (let i = 0; i < runs; i++) {
    if (between) await drawn(between);
    const step = fixedMs ? () => fixedWork(fixedMs) : () => emit(between || i % 2 ? other : base);
    const draw = timedDraw(step, into);
    seenPasses.length = 0;
    await nextFrame();
    const after = seenPasses.reduce((sum, pass) => sum + pass, 0);
    if (seen) into.after.push(after);
    into.whole.push(seen ? draw + after : draw);
  }
  const stats = {};
  for (const part in into) if (into[part].length > 0) stats[part] = drawStats(into[part]);
  return stats;
};
for (let i = 0; i < 20; i++) { await drawn(one); await drawn(every); await drawn(base); }
// The time between the starts of `count` frames in a row.
const frames = async (count) => {
  const next = () => new Promise((r) => requestAnimationFrame(r));
  const gaps = [];
  let last = await next();
  for (let i = 0; i < count; i++) {
    const now = await next();
    gaps.push(now - last);
    last = now;
  }
  return drawStats(gaps);
};
window.bench = { series, frames, one, every, fresh, changed, empty };
return JSON.stringify(base).length;)";
    auto bytes = page.eval("const runs = " + std::to_string(runs) + ";\n" + bench::kTimedDraw + setup);
    if (!bytes) {
        std::fprintf(stderr, "the set-up failed: %s\n", bytes.error().c_str());
        return 1;
    }
    std::printf("chrome page draw + forced style and layout, 60 tabs and an 8-transaction review (%s bytes), %d runs each, %s\n",
        core::dump_json(*bytes).c_str(), runs, clock.c_str());
    const std::pair<const char*, const char*> rows[] = {{"oneTab", "bench.one"}, {"everyTab", "bench.every"},
        {"allNew", "bench.fresh"}, {"everySeen", "bench.every, true"}, {"allNewSeen", "bench.fresh, true"},
        {"newChanged", "bench.changed"}, {"fromEmpty", "bench.fresh, false, bench.empty"},
        {"fixed 1 ms", "null, false, null, 1"}, {"fixed 4 ms", "null, false, null, 4"}};
    for (const auto& [name, arguments] : rows) {
        auto result = page.eval(std::string("return await bench.series(") + arguments + ")");
        if (!result) {
            std::fprintf(stderr, "the measurement failed: %s\n", result.error().c_str());
            return 1;
        }
        const core::Json& r = *result;
        const auto line = [&](const char* label, const char* part) {
            const core::Json& p = r[part];
            std::printf("  %-10s %-6s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  mean %6.2f ms\n", label, part,
                p["p50"].get<double>(), p["p99"].get<double>(), p["max"].get<double>(), p["mean"].get<double>());
        };
        line(name, "whole");
        for (const char* part : {"script", "style", "layout", "after"})
            if (r.contains(part))
                line("", part);
    }
    auto frames = page.eval("window.__vorlenEmit('chrome:snapshot', bench.one); return await bench.frames(120)");
    if (frames) {
        const core::Json& f = *frames;
        std::printf("  %-17s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  mean %6.2f ms\n", "frame to frame", f["p50"].get<double>(),
            f["p99"].get<double>(), f["max"].get<double>(), f["mean"].get<double>());
    }
    auto elements = page.eval("return document.getElementsByTagName('*').length");
    std::printf("  (%s elements on the page)\n  goal: one tab under 2 ms, a full redraw under 8 ms\n",
        elements ? core::dump_json(*elements).c_str() : "?");
    return 0;
}
