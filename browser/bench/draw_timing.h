#pragma once

// The timing of one draw of an interface page, shared by the page
// benchmarks: a script for the page that defines `timedDraw(draw, into)`,
// `forceLayout()`, `nextFrame()` and `drawStats(times)`. timedDraw runs
// `draw` (the script part), then brings the document's style up to date
// (the style part), then lays it out (the layout part), each on the
// page's own clock, and returns the three together. With `into`, the parts are pushed to its `script`,
// `style` and `layout` lists.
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

namespace vorlen::bench {

inline constexpr const char* kTimedDraw = R"JS(
window.drawProbe ??= Object.assign(document.documentElement.appendChild(document.createElement('div')), { hidden: true });
let drawTurn = 0;
const forceLayout = () => document.documentElement.getBoundingClientRect();
const timedDraw = (draw, into) => {
  const t0 = performance.now();
  draw();
  const t1 = performance.now();
  window.drawProbe.style.setProperty('--turn', String(++drawTurn));
  getComputedStyle(window.drawProbe).getPropertyValue('--turn');
  const t2 = performance.now();
  forceLayout();
  const t3 = performance.now();
  if (into) { into.script.push(t1 - t0); into.style.push(t2 - t1); into.layout.push(t3 - t2); }
  return t3 - t0;
};
// Resolves once the page has rendered a frame: a task queued from the
// frame's own callbacks runs after its style, layout, observers and paint.
// The task goes through the page's setTimeout as it stood when this script
// ran, so a benchmark may wrap setTimeout afterwards to time the page's own
// tasks without timing this one.
const frameTimeout = window.setTimeout.bind(window);
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => frameTimeout(r, 0)));
// The median, p99, longest and mean of a list of times (sorted in place).
const drawStats = (times) => {
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.floor(p * (times.length - 1))];
  return { p50: at(0.5), p99: at(0.99), max: times[times.length - 1], mean: times.reduce((a, b) => a + b, 0) / times.length };
};
)JS";

} // namespace vorlen::bench
