#pragma once

// The timing of one draw of an interface page, shared by the page
// benchmarks: a script for the page that defines `timedDraw(draw, into)`,
// `timedWhole(draw)`, `forceLayout()`, `nextFrame()`, `fixedWork(ms)` and
// `drawStats(times)`, and the clock helpers `clockEdge()` and
// `clockMark()`. timedDraw runs `draw` (the script part), then brings the
// document's style up to date (the style part), then lays it out (the
// layout part), and returns the three together. With `into`, the parts
// are pushed to its `script`, `style` and `layout` lists.
//
// timedWhole times the same as one span: `draw` and the style and layout
// it needs, from one edge to one mark. The parts cost something of their
// own that the one span has not: the style part restyles an element of
// its own (below), and each part is an estimate of its own, three marks
// in all. Where a few tenths of a millisecond matter, a series times its
// draws both ways, alternately, so both meet the same conditions.
//
// The clock. WebKit floors performance.now() to whole milliseconds (it
// steps in 20 microseconds only in a cross-origin isolated document, which
// a page of a custom scheme cannot be: the web process that isolation
// needs is started only for a response that went through the network
// process). A span read as the difference of two floored readings is off
// by up to a millisecond either way, so each span is timed edge-aligned:
//   - it starts on an edge of the clock: clockEdge() reads the clock until
//     its value changes and returns the new value, so the span begins
//     within one read of the instant the clock shows;
//   - it ends with clockMark(), which reads the clock until its value
//     changes, counting the reads, then goes on reading through the whole
//     tick after, counting again: the end lay the first count's share of
//     a tick before that edge. The count of the whole tick is taken right
//     there, by the same loop, so the script engine's tiers (a loop runs
//     several times faster once compiled) and the machine's load weigh on
//     both counts alike. clockMark() returns that end and the edge after
//     the whole tick, where the next span starts.
// The parts of a draw are spans of their own, each from the edge the last
// one's mark ended on, so the spins are in none of them. The estimate is
// as good as the speed of the reads is steady over the two counts: a read
// is some tens of nanoseconds; the thread taken away during the first
// count makes the span too long, during the second too short. The benchmarks print a check of the method against spins
// of known length (page_clock.h). On a clock finer than a tenth of a
// millisecond, or with `window.drawClockPlain` set before the script runs,
// spans are plain differences of readings instead.
//
// The style part changes a property of a hidden element of its own and
// reads it back: that element's style is then out of date, so WebKit
// restyles everything that is, the whole document, and lays nothing out.
// Neither of the other ways is a style step: a computed value read from
// an element of the page whose own style stands is answered without any
// restyle (the style work then falls to the layout), and the document's
// animations are listed only after a layout (the layout falls to the
// style part).
//
// The layout part asks for the root element's box, which WebKit answers
// after laying out all that needs it. A size of the body is not the same:
// WebKit lays out only when the body's own size may have changed, which a
// fixed box (a dialog over the page) never changes, so its layout would
// be left to the next frame, outside the timing. `forceLayout()` is that
// step alone.
//
// The control. `fixedWork(ms)` is a loop of arithmetic, with no document
// and no allocation in it, sized by `await fixedCalibrate(ms)` to take
// about `ms` on this machine. Timed by timedDraw at the same places as a
// series' draws, its spread is what the machine adds to any span of that
// length: a tail the control shares is not the page's.

namespace vorlen::bench {

inline constexpr const char* kTimedDraw = R"JS(
window.drawProbe ??= Object.assign(document.documentElement.appendChild(document.createElement('div')), { hidden: true });
let drawTurn = 0;
const forceLayout = () => document.documentElement.getBoundingClientRect();
// The clock's step: the smallest nonzero step of performance.now() over a
// spin of 30 ms, measured once a page.
window.drawClockTick ??= (() => {
  let tick = Infinity;
  let last = performance.now();
  const start = last;
  while (last - start < 30) {
    const now = performance.now();
    if (now > last) { tick = Math.min(tick, now - last); last = now; }
  }
  return tick;
})();
const clockTick = window.drawClockTick;
const edgeAligned = clockTick > 0.1 && !window.drawClockPlain;
// Reads the clock until it shows another value than `was`: [the reads
// that showed `was`, the new value]. The one loop for every count and every
// evaluation of this script, run through 64 ticks as the page first
// defines it, so that the script engine has compiled it fully before any
// count is used.
if (!window.drawClockSpin) {
  window.drawClockSpin = (was) => {
    let reads = 0;
    let now;
    while ((now = performance.now()) === was) reads++;
    return [reads, now];
  };
  let edge = performance.now();
  for (let k = 0; k < 64; k++) edge = window.drawClockSpin(edge)[1];
}
const clockSpin = window.drawClockSpin;
const clockEdge = () => {
  const was = performance.now();
  return edgeAligned ? clockSpin(was)[1] : was;
};
// The reads in the last whole tick a mark counted.
let clockTickReads = 0;
// [when it was called, the edge where the next span may start]
const clockMark = () => {
  const was = performance.now();
  if (!edgeAligned) return [was, was];
  const [reads, edge] = clockSpin(was);
  const [tickReads, next] = clockSpin(edge);
  clockTickReads = tickReads;
  // The call was within the tick that ended at `edge`: a whole tick with
  // the thread taken away counts too few reads, never more than a tick back.
  return [edge - Math.min(1, (reads + 1) / Math.max(1, tickReads)) * clockTick, next];
};
const timedDraw = (draw, into) => {
  const t0 = clockEdge();
  draw();
  const [t1, s1] = clockMark();
  window.drawProbe.style.setProperty('--turn', String(++drawTurn));
  getComputedStyle(window.drawProbe).getPropertyValue('--turn');
  const [t2, s2] = clockMark();
  forceLayout();
  const [t3] = clockMark();
  const script = Math.max(0, t1 - t0);
  const style = Math.max(0, t2 - s1);
  const layout = Math.max(0, t3 - s2);
  if (into) { into.script.push(script); into.style.push(style); into.layout.push(layout); }
  return script + style + layout;
};
const timedWhole = (draw) => {
  const t0 = clockEdge();
  draw();
  forceLayout();
  return Math.max(0, clockMark()[0] - t0);
};
// Resolves once the page has rendered a frame: a task queued from the
// frame's own callbacks runs after its style, layout, observers and paint.
// The task goes through the page's setTimeout as it stood when this script
// ran, so a benchmark may wrap setTimeout afterwards to time the page's own
// tasks without timing this one.
const frameTimeout = window.setTimeout.bind(window);
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => frameTimeout(r, 0)));
// The control's work (see the head of this file).
const fixedSpin = (count) => { let x = 0; for (let k = 0; k < count; k++) x += Math.sqrt(k); return x; };
let fixedPerMs = 0;
// Sizes the work anew for pieces of `ms` under the conditions of a
// series: each piece timed as a draw is and each after a frame, so the
// page's compositing threads are as busy around it as around the draws (a
// long run in one piece would hold the frames back and measure a quiet
// machine; the longer a piece, the more of their work it meets). The
// median speed of fifteen pieces. Called before each control series, so
// the control's median is about `ms`.
const fixedCalibrate = async (ms) => {
  let count = 1e5;
  for (let t0 = performance.now(); ; count *= 2, t0 = performance.now()) {
    window.fixedSink = fixedSpin(count);
    if (performance.now() - t0 >= 20) break;
  }
  // A first guess, refined twice in pieces of the length asked for.
  fixedPerMs = count / 20;
  for (let round = 0; round < 2; round++) {
    const rates = [];
    for (let r = 0; r < 15; r++) {
      await nextFrame();
      const into = { script: [], style: [], layout: [] };
      const pieceCount = Math.round(ms * fixedPerMs);
      timedDraw(() => { window.fixedSink = fixedSpin(pieceCount); }, into);
      rates.push(pieceCount / Math.max(0.01, into.script[0]));
    }
    fixedPerMs = rates.sort((a, b) => a - b)[7];
  }
};
const fixedWork = (ms) => {
  window.fixedSink = fixedSpin(Math.round(ms * fixedPerMs));
};
// The median, p99, longest and mean of a list of times (sorted in place).
const drawStats = (times) => {
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.floor(p * (times.length - 1))];
  return { p50: at(0.5), p99: at(0.99), max: times[times.length - 1], mean: times.reduce((a, b) => a + b, 0) / times.length };
};
)JS";

} // namespace vorlen::bench
