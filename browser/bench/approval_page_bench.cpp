// The approval dialog's drawing cost, in the interface page harness (run it
// under browser/tests/gui/run-with-display). The payload is the largest the
// dialog meets: a batch of eight transactions of 30 instructions each, every
// one with its accounts, a failed simulation and its logs. Timed in the
// page, each in a task of its own after a frame, as the chrome gets its
// snapshots, and followed by a forced style and layout and printed in those
// parts too (draw_timing.h): the dialog drawn from nothing (the
// approval alternates between two ids, so each snapshot is a new dialog),
// the same drawn over a dialog whose rows are all made ("replace", as the
// next approval of a queue comes once the user has answered the first;
// "shown" is that draw until the frame after the one that paints it),
// and a snapshot that changes only the live parts (busy, then an error) of
// a dialog whose rows are all made. A live update is a few tenths of a
// millisecond, of the order of what timing it in parts adds
// (draw_timing.h): the live updates are timed as one span ("live"), and
// in parts, their script, style and layout printed apart ("live, timed in
// parts"), alternately in one series. Under the live updates lies what
// any snapshot costs the chrome, which redraws its every part from each:
// "same", a snapshot equal to the one drawn, timed as the live updates
// are in a series of its own.
// A full draw is the dialog's first frame: the rows of instructions past the
// visible part are made right after it ("rest", timed with its layout in
// a series of its own), and the account lines of instructions past the
// first eight as they come near the visible part. The password field takes
// the focus in that same frame, after its layout and before it is painted
// ("focus", timed with the style and layout it brings, in a series of its
// own): the frame a user waits for is a full draw and its focus.
// Two controls (draw_timing.h) say what the machine adds to spans of those
// lengths: fixed work of about a full draw's length, at the full draws'
// pace, and of about a live update's, between the live updates.
// The goal: a full draw under one 16.7 ms frame at p99, a live update under
// 2 ms. The page's clock steps in whole milliseconds; the draws, the rows
// after the first frame and the focus are timed edge-aligned to it
// (draw_timing.h), the first draw by plain readings. The header line says
// what the clock measured and checks the method (page_clock.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "draw_timing.h"
#include "page_clock.h"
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
    const std::string clock = bench::clock_note(page);
    // The page runs each step in one evaluation, which the harness bounds:
    // the series go in steps of ten draws.
    const std::string setup = std::string(bench::kTimedDraw) + "const base = " + core::dump_json(snapshot) + R"(;
const copy = (s) => JSON.parse(JSON.stringify(s));
const other = copy(base);
other.approval.id += 1;
const busy = copy(base);
busy.approval.busy = true;
const failed = copy(base);
failed.approval.attempt = 1;
failed.approval.error = 'Wrong password';
const draw = (s) => { window.__vorlenEmit('chrome:snapshot', s); return forceLayout(); };
// Each draw in three parts: the script, the style it needs, the layout.
const parts = { script: [], style: [], layout: [] };
const time = (s, into) => timedDraw(() => window.__vorlenEmit('chrome:snapshot', s), into);
// The live updates' parts apart from the full draws': a live update's
// style and layout are the ones a busy button or an error line bring.
const liveParts = { script: [], style: [], layout: [] };
const sameParts = { script: [], style: [], layout: [] };
const whole = (s) => timedWhole(() => window.__vorlenEmit('chrome:snapshot', s));
window.bench = { base, other, busy, failed, draw, time, parts, liveParts, sameParts, whole, stats: drawStats, full: [], live: [], liveSplit: [], same: [], sameSplit: [], fixedFull: [], fixedLive: [], fixed: (ms) => timedDraw(() => fixedWork(ms)), fixedWhole: (ms) => timedWhole(() => fixedWork(ms)), calibrate: fixedCalibrate, replace: [], shown: [], rest: [], focus: [],
  timingRest: false };
// The task that makes the rows left for after the first frame, with the
// layout it needs; any other task of the page is not counted.
const plainTimeout = window.setTimeout.bind(window);
window.setTimeout = (fn, ms, ...args) => plainTimeout(() => {
  const rows = approval.getElementsByClassName('instruction').length;
  const timing = window.bench.timingRest;
  const t0 = timing ? clockEdge() : 0;
  fn(...args);
  if (!timing || approval.getElementsByClassName('instruction').length === rows) return;
  forceLayout();
  window.bench.rest.push(clockMark()[0] - t0);
}, ms);
// Snapshots come one per timer tick, each in a task of its own after the
// frame that shows the one before: a series lets that frame and its tasks
// run before each draw, as the chrome does.
window.bench.frame = nextFrame;
// The focus a new dialog's field takes after the frame's layout, with the
// style and layout it needs.
const PlainObserver = window.ResizeObserver;
window.ResizeObserver = class extends PlainObserver {
  constructor(fn) {
    super((entries, observer) => {
      const timing = window.bench.timingRest;
      const t0 = timing ? clockEdge() : 0;
      fn(entries, observer);
      if (!timing) return;
      forceLayout();
      window.bench.focus.push(clockMark()[0] - t0);
    });
  }
};
const box = document.createElement('div'); box.className = 'panel-theme';
const d = approvalDialog.attach(box, { send() {}, still: () => true });
let t0 = performance.now(); d.draw(base); const detached = performance.now() - t0;
t0 = performance.now(); window.__vorlenEmit('chrome:snapshot', base); const emit = performance.now() - t0;
t0 = performance.now(); forceLayout(); const layout = performance.now() - t0;
window.first = [detached, emit, layout, box.getElementsByTagName('*').length];
return [JSON.stringify(base).length, window.first];)";
    auto bytes = page.eval(setup);
    if (!bytes) {
        std::fprintf(stderr, "the measurement failed: %s\n", bytes.error().c_str());
        return 1;
    }
    const core::Json& first = (*bytes)[1];
    std::printf("first draw: %.2f ms to build the dialog detached, %.2f ms to draw it in the chrome, %.2f ms of layout "
                "(%d elements)\n",
        first[0].get<double>(), first[1].get<double>(), first[2].get<double>(), first[3].get<int>());
    std::fflush(stdout);
    // With VORLEN_BENCH_EACH, each full draw's and each live update's parts
    // are written by the page's web process to its stderr as the draw ends,
    // after whatever the script engine logged there during that draw: with
    // JSC_logGC=true or JSC_reportCompileTimes=true in the environment, a
    // slow draw shows the collection or the compilations it waited for.
    const bool each = std::getenv("VORLEN_BENCH_EACH") != nullptr;
    if (each)
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(page.web_view()), TRUE);
    for (int done = 0; done < runs; done += 10) {
        auto step = page.eval("const b = window.bench; for (let i = "
            + std::to_string(done) + "; i < " + std::to_string(done + 10) + "; i++) {"
            + "await b.frame(); b.full.push(b.time(i % 2 ? b.base : b.other, b.parts));"
            + (each ? "console.log(`draw ${i}: script ${b.parts.script.at(-1)} style ${b.parts.style.at(-1)} layout ${b.parts.layout.at(-1)}`);" : "")
            + "} return 0;");
        if (!step) {
            std::fprintf(stderr, "the measurement failed: %s\n", step.error().c_str());
            return 1;
        }
    }
    // The controls (draw_timing.h): fixed work of about a full draw's length
    // at the full draws' pace, and of about a live update's between the live
    // updates below, timed as one span.
    page.eval("await window.bench.calibrate(8); return 0;");
    for (int done = 0; done < runs; done += 10)
        page.eval("const b = window.bench; for (let i = 0; i < 10; i++) { await b.frame(); b.fixedFull.push(b.fixed(8)); } "
                  "return 0;");
    // A live update comes to a dialog the user has read: all its rows made.
    page.eval("window.bench.draw(window.bench.base); return 0;");
    page.wait_true("approval.getElementsByClassName('instruction').length === 60");
    page.settle();
    page.eval("await window.bench.calibrate(1); return 0;");
    // Four updates (an error, its end, busy, its end) timed as one span,
    // then four timed in parts, and so on: `runs` of each.
    for (int done = 0; done < 2 * runs; done += 8)
        page.eval("const b = window.bench; const p = b.liveParts; for (let i = " + std::to_string(done) + "; i < "
            + std::to_string(done + 8) + "; i++) { await b.frame(); const s = i % 2 ? b.base : (i % 4 ? b.busy : b.failed);"
            + "const split = (i >> 2) % 2 === 1; if (split) b.liveSplit.push(b.time(s, p)); else b.live.push(b.whole(s));"
            + "await b.frame(); b.fixedLive.push(b.fixedWhole(1));"
            + (each ? "console.log(split ? `live ${i}: script ${p.script.at(-1)} style ${p.style.at(-1)} layout ${p.layout.at(-1)}` : `live ${i}: ${b.live.at(-1)}`);" : "")
            + "} return 0;");
    // A snapshot that changes nothing in a dialog whose rows are all made,
    // at the live updates' pace: the floor under a live update.
    page.eval("window.bench.draw(window.bench.base); return 0;");
    page.settle();
    for (int done = 0; done < runs; done += 10)
        page.eval("const b = window.bench; for (let i = 0; i < 10; i++) { await b.frame(); b.same.push(b.whole(b.base)); "
                  "await b.frame(); b.sameSplit.push(b.time(b.base, b.sameParts)); await b.frame(); } return 0;");
    // The rows after the first frame and the focus in it, one dialog at a
    // time; each of these dialogs replaces one whose rows are all made, as
    // the next approval of a queue does once the user has answered the
    // first ("replace", a full draw timed as above).
    // "shown" runs from the snapshot to the start of the second frame after
    // it: the draw, the frame that paints the new dialog (whose card and
    // shadow are painted anew) and the first slice of rows made after it,
    // which is what the user waits for before the page can show anything
    // else. A span of tens of milliseconds, read plainly.
    page.eval("window.bench.timingRest = true; return 0;");
    for (int done = 0; done < runs / 5; ++done) {
        page.eval(std::string("const b = window.bench; const t0 = performance.now(); b.replace.push(b.time(b.")
            + (done % 2 ? "base" : "other") + "));"
            + "for (let f = 0; f < 2; f++) await new Promise((r) => requestAnimationFrame(r));"
            + "b.shown.push(performance.now() - t0); return 0;");
        page.wait_true("approval.getElementsByClassName('instruction').length === 60");
        page.settle();
    }
    page.eval("window.bench.timingRest = false; return 0;");
    auto result = page.eval(R"(const b = window.bench;
const stats = b.stats;
// A series timed in parts: its sums and each part.
const split = (sums, parts) => ({ sum: stats(sums),
  parts: Object.fromEntries(Object.entries(parts).map(([part, times]) => [part, stats(times)])) });
// The slowest full draws by their place in the series (0 is the first
// timed): a tail of the first few is the script engine warming up.
const slowest = b.full.map((t, i) => [i, t]).sort((x, y) => y[1] - x[1]).slice(0, 6);
return { bytes: )" + core::dump_json((*bytes)[0]) + R"(, slowest, full: stats(b.full), live: stats(b.live), fixedFull: stats(b.fixedFull), fixedLive: stats(b.fixedLive),
  replace: stats(b.replace), shown: stats(b.shown), rest: b.rest.length ? stats(b.rest) : null, focus: b.focus.length ? stats(b.focus) : null, script: stats(b.parts.script), style: stats(b.parts.style), layout: stats(b.parts.layout),
  same: stats(b.same), split: { live: split(b.liveSplit, b.liveParts), same: split(b.sameSplit, b.sameParts) },
  elements: approval.getElementsByTagName('*').length };)");
    if (!result) {
        std::fprintf(stderr, "the measurement failed: %s\n", result.error().c_str());
        return 1;
    }
    const core::Json& r = *result;
    std::printf("approval dialog draw + forced layout, 8 transactions of 30 instructions with logs (%s bytes), %d runs each, %s\n",
        core::dump_json(r["bytes"]).c_str(), runs, clock.c_str());
    for (const char* name : {"full", "live", "same", "script", "style", "layout", "replace", "shown", "rest", "focus"})
        if (r[name].is_object())
            std::printf("  %-6s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  mean %6.2f ms\n", name, r[name]["p50"].get<double>(),
            r[name]["p99"].get<double>(), r[name]["max"].get<double>(), r[name]["mean"].get<double>());
    for (const char* series : {"live", "same"}) {
        const core::Json& sum = r["split"][series]["sum"];
        std::printf("  %s, timed in parts: p50 %.2f ms  p99 %.2f ms  max %.2f ms; the parts (p50/p99/mean ms):", series,
            sum["p50"].get<double>(), sum["p99"].get<double>(), sum["max"].get<double>());
        for (const char* part : {"script", "style", "layout"}) {
            const core::Json& t = r["split"][series]["parts"][part];
            std::printf(" %s %.2f/%.2f/%.2f", part, t["p50"].get<double>(), t["p99"].get<double>(), t["mean"].get<double>());
        }
        std::printf("\n");
    }
    for (const auto& [name, length] : {std::pair{"fixedFull", 8}, std::pair{"fixedLive", 1}}) {
        const core::Json& t = r[name];
        std::printf("  control, fixed work of about %d ms timed as the %s are: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
            length, length == 8 ? "full draws" : "live updates", t["p50"].get<double>(), t["p99"].get<double>(),
            t["max"].get<double>());
    }
    std::printf("  slowest full draws (place in the series: ms):");
    for (const core::Json& run : r["slowest"])
        std::printf(" %d: %.2f", run[0].get<int>(), run[1].get<double>());
    std::printf("\n");
    std::printf("  (%s elements in the dialog)\n  goal: a full draw under 16.7 ms at p99, a live update under 2 ms\n",
        core::dump_json(r["elements"]).c_str());
    // The markup of the settled dialog, its length and a digest of it: a
    // change that should draw the same dialog must print the same.
    page.eval("window.bench.draw(window.bench.other); return 0;");
    page.wait_true("approval.getElementsByClassName('instruction').length === 60");
    page.settle();
    auto markup = page.eval(R"(const m = approval.outerHTML;
let h = 2166136261;
for (let i = 0; i < m.length; i++) h = Math.imul(h ^ m.charCodeAt(i), 16777619) >>> 0;
return [m.length, h.toString(16), approval.getElementsByTagName('*').length];)");
    if (markup)
        std::printf("  settled dialog markup: %s characters, digest %s, %s elements\n", core::dump_json((*markup)[0]).c_str(),
            (*markup)[1].get<std::string>().c_str(), core::dump_json((*markup)[2]).c_str());
    // With VORLEN_TEST_SHOTS, pictures of this dialog and of the new
    // wallet's setup, settled, in light and dark.
    if (std::getenv("VORLEN_TEST_SHOTS")) {
        const core::Json setup_snapshot = testing::chrome_snapshot_with(testing::approval_payload("setup-create"), 0);
        for (const char* theme : {"light", "dark"}) {
            page.set_theme(theme);
            page.eval("window.bench.draw(window.bench.base); return 0;");
            page.wait_true("approval.getElementsByClassName('instruction').length === 60");
            page.shot(std::string("bench-batch-") + theme);
            page.eval("window.__vorlenEmit('chrome:snapshot', " + core::dump_json(setup_snapshot) + "); return 0;");
            page.shot(std::string("bench-setup-") + theme);
        }
    }
    return 0;
}
