#pragma once

// What the page benchmarks say of their clock (draw_timing.h) in their
// header line: the step of performance.now() measured in the page, and
// whether spans are edge-aligned; then two checks of the method. Spins
// from an edge to the edge one, two and three ticks later (a known length,
// to within one read) are timed as a span and their error given, the mean
// and the largest. And a fixed piece of work is timed a hundred times
// edge-aligned and a hundred times by plain readings begun at scattered
// points of a tick, whose mean is then the true mean: the two means agree
// when the method does.
//
// VORLEN_BENCH_CLOCK=coarse times every span by plain readings instead, as
// the benchmarks did before, for comparing figures. Call clock_note() once
// the page has loaded and before anything is timed.

#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "draw_timing.h"
#include "support/gui_ui_page.h"

namespace vorlen::bench {

inline constexpr const char* kClockCheck = R"JS(
const known = [];
for (const ticks of [1, 2, 3])
  for (let r = 0; r < 5; r++) {
    const start = clockEdge();
    // Half a tick below the edge: the clock's values are not whole numbers
    // of ticks exactly.
    while (performance.now() < start + (ticks - 0.5) * clockTick);
    const [end] = clockMark();
    known.push(end - start - ticks * clockTick);
  }
let sink = 0;
const work = () => { let x = 0; for (let i = 0; i < 100000; i++) x += Math.sqrt(i); return x; };
for (let i = 0; i < 20; i++) sink += work();
const aligned = [];
const plain = [];
for (let r = 0; r < 100; r++) {
  const t0 = clockEdge();
  sink += work();
  const [t1] = clockMark();
  aligned.push(t1 - t0);
  const skip = Math.random() * clockTickReads;
  for (let i = 0; i < skip; i++) performance.now();
  const p0 = performance.now();
  sink += work();
  plain.push(performance.now() - p0);
}
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
return { tick: clockTick, edgeAligned, readsPerMs: clockTickReads / clockTick, knownMean: mean(known),
  knownMost: Math.max(...known.map(Math.abs)), aligned: mean(aligned), plain: mean(plain), done: sink > 0 };
)JS";

// "clock grain 1.000 ms, edge-aligned (...)" as measured in `page`.
inline std::string clock_note(testing::UiPage& page)
{
    const char* clock = std::getenv("VORLEN_BENCH_CLOCK");
    if (clock && std::string_view(clock) == "coarse")
        (void)page.eval("window.drawClockPlain = true; return 0;");
    const auto check = page.eval(std::string(kTimedDraw) + kClockCheck);
    if (!check)
        return "clock unknown (" + check.error() + ")";
    const core::Json& c = *check;
    const std::string grain = fmt::format("clock grain {:.3f} ms", c["tick"].get<double>());
    if (c["edgeAligned"] != true)
        return grain + ", plain readings";
    return fmt::format("{}, edge-aligned ({:.0f} reads/ms; spins of 1-3 ticks measured off by {:.1f} us on average, "
                       "{:.1f} us at most; a fixed task {:.3f} ms edge-aligned, {:.3f} ms by plain readings)",
        grain, c["readsPerMs"].get<double>(), c["knownMean"].get<double>() * 1000, c["knownMost"].get<double>() * 1000,
        c["aligned"].get<double>(), c["plain"].get<double>());
}

} // namespace vorlen::bench
