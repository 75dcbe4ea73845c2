// The sidebar's wallet section in WebKit as the browser shows it: a wallet
// of 200 tokens, 50 activities and 8 recent transactions drawn from a
// snapshot (the same snapshot again, and one whose every row is new), and
// keystrokes in the send panel's recipient field, typed through the field's
// editing as real keys are, while a snapshot arrives every 60 ms, then the
// keys that change what the recipient check's area shows from a page at
// rest: the first key typed while the recent recipients are shown, and a
// key typed while a check's answer is shown. The recipient keys are typed
// again with their input event stopped before the page sees them, which
// leaves WebKit's own work for each key, and the page's share is given as
// the difference.
// Each snapshot is drawn in a task of its own after a frame, as the browser
// hands them over. The page's own clock times each round, edge-aligned to
// its millisecond steps (draw_timing.h; the first line says what the clock
// measured); prints the median, p99, the longest and the mean, of each draw
// whole and of its script, style and layout (draw_timing.h), the keys that
// add or take away the recipient check's line apart, and the means of a
// key's parts.
//
//     browser/tests/gui/run-with-display build/browser/sidebar_wallet_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "draw_timing.h"
#include "sidebar_page_setup.h"
#include "support/gui_ui_page.h"

namespace {

constexpr const char* kSnapshot = R"JS(
  const address = (n) => ('Addr' + n).padEnd(44, 'X');
  const signature = (n) => ('Sig' + n).padEnd(88, 'Y');
  const snapshot = (round) => {
    const tokens = Array.from({ length: 200 }, (_, i) => ({ account: address('t' + i), program: 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA',
      mint: address('m' + i), amount: String(1000000 + i + round), decimals: 6, ui: String((1000000 + i + round) / 1e6),
      delegate: i % 25 === 0 ? address('d') : null, delegated: i % 25 === 0 ? '5000' : null, frozen: i % 50 === 3,
      native: false, closeAuthority: null, lamports: 2039280, name: 'Token number ' + i, symbol: 'T' + i,
      ...(i % 40 === 5 ? { suspicious: 'Looks like a scam airdrop' } : {}) }));
    const activity = Array.from({ length: 50 }, (_, i) => ({ kind: i % 3 ? 'send' : 'connect', label: 'Entry ' + i, approved: i % 7 !== 0,
      cluster: 'localnet', programs: [{ address: address('p'), name: 'System', declared: true }], delta: String(-1000 * (i + round)),
      signature: signature(i), status: 'confirmed', at: 1700000000000 + i, seq: i }));
    const signatures = Array.from({ length: 8 }, (_, i) => ({ signature: signature('h' + i), slot: 100 + i, time: 1700000000 + i,
      status: 'finalized', error: null, kind: 'send', title: 'Sent 1 SOL to ' + address('c' + i).slice(0, 8), counterparty: address('c' + i),
      amounts: ['\u22121 SOL'] }));
    return {
      section: 'wallet', cluster: 'localnet', endpoint: 'http://127.0.0.1:8899', tab: null, site: null, chain: null,
      wallet: { cluster: 'localnet', address: address('me'), balance: 2500000000 + round, signatures,
                holdings: { tokens, collectibles: [], empty: [], emptyRent: 0 }, balances: {} },
      activity, programNames: {}, explorer: null, cache: { blobs: 0, bytes: 0 }, rpc: {}, connect: null, connections: [],
      vault: { state: 'unlocked', source: 'profile', address: address('me'), autoLockMinutes: 15,
               accounts: [{ address: address('me'), label: 'Main', kind: 'derived', index: 0, active: true }], active: 0,
               hasPhrase: true, backedUp: true },
      recipients: [], receive: null, still: true };
  };
  const summary = (spans) => {
    spans.sort((a, b) => a - b);
    const at = (q) => spans[Math.min(spans.length - 1, Math.floor(q * spans.length))];
    return { median: at(0.5), p99: at(0.99), max: spans[spans.length - 1], mean: spans.reduce((a, b) => a + b, 0) / spans.length };
  };
)JS";

// One batch of draws; the spans gather in the page between batches, so
// each evaluation stays inside the harness's limit for one script on a busy
// machine. The first 20 draws of a kind are not counted.
constexpr const char* kDraws = R"JS(
  // Each draw whole, and in its three parts: the script, the style it asks
  // for and the layout.
  const kinds = ['whole', 'script', 'style', 'layout'];
  window.spans = window.spans || { whole: [], script: [], style: [], layout: [] };
  // Snapshots reach the page as the browser sends them: one a task, with
  // the page's frame drawn between them, never a run of draws in one task.
  for (let i = 0; i < BATCH; i++) {
    await nextFrame();
    const s = snapshot(FRESH ? START + i : 0);
    const counted = START + i >= 20;
    const whole = timedDraw(() => __vorlenEmit('sidebar:snapshot', s), counted ? window.spans : null);
    if (counted) window.spans.whole.push(whole);
  }
  if (!LAST) return null;
  const spans = window.spans;
  window.spans = null;
  const parts = {};
  for (const kind of kinds) parts[kind] = summary(spans[kind]);
  return { rows: document.querySelectorAll('#body .token-row, #body .act-row, #body .hist-row').length, ...parts };
)JS";

// A key as the user types it: through the focused field's editing, as a
// real key goes (the field's inner editor, its selection and caret, the
// input event the edit fires), never by setting the field's value, which
// skips all of that. `text` is the field's text after the key: one
// character more types that character at the caret at the end, one less
// deletes the character before it (Backspace), anything else selects the
// whole text and types it over, or deletes it for an empty text.
constexpr const char* kTyping = R"JS(
  const typeInto = (field, text) => {
    if (document.activeElement !== field) field.focus();
    const now = field.value;
    if (now === text) return;
    const end = now.length;
    const toEnd = () => {
      if (field.selectionStart !== end || field.selectionEnd !== end) field.setSelectionRange(end, end);
    };
    let done;
    if (text.length === end + 1 && text.startsWith(now)) {
      toEnd();
      done = document.execCommand('insertText', false, text.slice(end));
    } else if (text.length + 1 === end && now.startsWith(text)) {
      toEnd();
      done = document.execCommand('delete');
    } else {
      field.select();
      done = text ? document.execCommand('insertText', false, text) : document.execCommand('delete');
    }
    if (!done || field.value !== text)
      throw new Error(`the field did not take the key: ${JSON.stringify(field.value)} for ${JSON.stringify(text)}`);
  };
)JS";

// Snapshots every 60 ms on a timer; a keystroke every 23 ms between them,
// each timed from the key's edit to the style and layout it leaves. The
// keys go in blocks of 40, one block with the page's input handler, the
// next with the key's input event stopped before it reaches the field, so
// the page neither sees nor answers it: what is left is WebKit's own work
// for the key in that field (the edit, its events, the style and layout the
// edit alone leaves). Both kinds run through the same feed and the same
// sequence of keys, interleaved, so the page's share of a key is the
// difference of the two; the first figures are of the handled keys alone.
constexpr const char* kKeys = R"JS(
  __vorlenEmit('sidebar:snapshot', snapshot(0));
  document.querySelector('[data-panel="send"]').click();
  const to = document.getElementById('send-to');
  to.focus();
  let round = 0;
  const feed = setInterval(() => __vorlenEmit('sidebar:snapshot', snapshot(++round)), 60);
  let stopped = false;
  const stop = (event) => { if (stopped && event.target === to) event.stopImmediatePropagation(); };
  window.addEventListener('input', stop, true);
  // Each kind's keys, and apart the keys that empty the field and the
  // first key after (which add or take away the check's line).
  // Each kind's parts of a key: its script (the field's edit and its input
  // event), style and layout.
  const kindOf = () => ({ spans: [], line: [], parts: { script: [], style: [], layout: [] } });
  const kinds = { handled: kindOf(), stopped: kindOf() };
  const slowest = [];
  // The handled keys typed before the page drew a frame after the last.
  let framed = true;
  let unframed = 0;
  for (let i = 0, n = 0; n < ROUNDS; i++) {
    stopped = Math.floor(i / 40) % 2 === 1;
    const kind = stopped ? kinds.stopped : kinds.handled;
    await new Promise((r) => setTimeout(r, 23));
    if (!framed && !stopped) unframed++;
    const span = timedDraw(() => typeInto(to, i % 40 === 39 ? '' : to.value + 'abcdefghij'[i % 10]), kind.parts);
    framed = false;
    requestAnimationFrame(() => { framed = true; });
    kind.spans.push(span);
    if (i % 40 === 39 || i % 40 === 0) kind.line.push(span);
    if (stopped) continue;
    slowest.push([span, n]);
    n++;
  }
  clearInterval(feed);
  window.removeEventListener('input', stop, true);
  slowest.sort((a, b) => b[0] - a[0]);
  const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
  const means = (p) => ({ script: mean(p.script), style: mean(p.style), layout: mean(p.layout) });
  return { snapshots: round, ...summary(kinds.handled.spans), line: summary(kinds.handled.line), unframed,
           stopped: { count: kinds.stopped.spans.length, ...summary(kinds.stopped.spans), line: summary(kinds.stopped.line) },
           parts: means(kinds.handled.parts), bare: means(kinds.stopped.parts),
           slowest: slowest.slice(0, 5).map(([span, i]) => `${span.toFixed(2)}@${i}`).join(' ') };
)JS";

// The keys that change what the check's area shows, each typed into a page
// at rest (two frames drawn since the last change) and timed as above: the
// first key while the recent recipients are shown under an empty field, and
// a key typed while a check's answer is shown. The answer is given through
// the bridge's own settling, as the browser gives it; every request asked so
// far is settled with it, and the page draws only the newest's.
constexpr const char* kCheckKeys = R"JS(
  const rest = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const timedKey = (to, text) => timedDraw(() => typeInto(to, text));
  const s = snapshot(0);
  s.recipients = [address('r1'), address('r2'), address('r3')];
  const recents = [];
  for (let i = 0; i < ROUNDS; i++) {
    // The field emptied and left, so the panel is drawn again with the
    // recent recipients under it; then the field is typed in again.
    typeInto(document.getElementById('send-to'), '');
    document.activeElement.blur();
    __vorlenEmit('sidebar:snapshot', s);
    const to = document.getElementById('send-to');
    to.focus();
    await rest();
    recents.push(timedKey(to, 'a'));
  }
  const answer = { input: 'alice.sol', address: address('alice'), name: 'alice.sol', own: null, blockers: [],
    warnings: ['This address has never been used. Check it with whoever gave it to you.'],
    notes: ["You've sent to this address before."] };
  const answered = [];
  const to = document.getElementById('send-to');
  for (let i = 0; i < ANSWERED; i++) {
    typeInto(to, 'alice.sol');
    // The check goes out once the typing pauses.
    await sleep(400);
    for (let id = 1; id <= 4000; id++) __vorlenSettle(id, true, answer);
    await rest();
    if (!document.querySelector('#send-check .check-line')) throw new Error('no answer is shown');
    answered.push(timedKey(to, 'alice.so'));
  }
  return { recents: summary(recents), answered: summary(answered) };
)JS";

int run_rounds(vorlen::testing::UiPage& page, int rounds)
{
    constexpr int kBatch = 10;
    for (const bool fresh : {false, true}) {
        vorlen::core::Json r;
        for (int start = 0; start < rounds + 20; start += kBatch) {
            const bool last = start + kBatch >= rounds + 20;
            auto result = page.eval(fmt::format("const BATCH = {}; const START = {}; const FRESH = {}; const LAST = {};",
                                        std::min(kBatch, rounds + 20 - start), start, fresh, last)
                + vorlen::bench::kTimedDraw + kSnapshot + kDraws);
            if (!result) {
                std::fprintf(stderr, "the rounds failed: %s\n", result.error().c_str());
                return 1;
            }
            r = *result;
        }
        fmt::print("wallet section ({} rows), {}, {} rounds:\n", r["rows"].get<int>(),
            fresh ? "every row new" : "the same snapshot again", rounds);
        for (const char* part : {"whole", "script", "style", "layout"})
            fmt::print("  {:<6} median {:.2f} ms, p99 {:.2f} ms, longest {:.2f} ms, mean {:.2f} ms\n", part,
                r[part]["median"].get<double>(), r[part]["p99"].get<double>(), r[part]["max"].get<double>(),
                r[part]["mean"].get<double>());
    }
    vorlen::bench::keep_picture(page, "sidebar-bench-wallet");
    auto keys = page.eval(fmt::format("const ROUNDS = {};", rounds) + vorlen::bench::kTimedDraw + kSnapshot + kTyping + kKeys);
    if (!keys) {
        std::fprintf(stderr, "the keystrokes failed: %s\n", keys.error().c_str());
        return 1;
    }
    fmt::print("recipient keystroke with {} snapshots arriving every 60 ms, {} keys: median {:.3f} ms, p99 {:.3f} ms, "
               "longest {:.3f} ms, mean {:.3f} ms\n",
        (*keys)["snapshots"].get<int>(), rounds, (*keys)["median"].get<double>(), (*keys)["p99"].get<double>(),
        (*keys)["max"].get<double>(), (*keys)["mean"].get<double>());
    fmt::print("  keys that add or take away the check's line: median {:.3f} ms, longest {:.3f} ms; slowest keys (ms@key): {}\n",
        (*keys)["line"]["median"].get<double>(), (*keys)["line"]["max"].get<double>(), (*keys)["slowest"].get<std::string>());
    fmt::print("  means of a key's parts: script {:.3f} ms, style {:.3f} ms, layout {:.3f} ms; keys typed before a frame "
               "was drawn after the last: {}\n",
        (*keys)["parts"]["script"].get<double>(), (*keys)["parts"]["style"].get<double>(),
        (*keys)["parts"]["layout"].get<double>(), (*keys)["unframed"].get<int>());
    const auto& stopped = (*keys)["stopped"];
    fmt::print("the same keys with the input event stopped before the page sees it (WebKit's own work), {} keys: "
               "median {:.3f} ms, p99 {:.3f} ms, longest {:.3f} ms, mean {:.3f} ms\n",
        stopped["count"].get<int>(), stopped["median"].get<double>(), stopped["p99"].get<double>(), stopped["max"].get<double>(),
        stopped["mean"].get<double>());
    fmt::print("  of them the keys at the check's line: median {:.3f} ms, longest {:.3f} ms; means of the parts: script {:.3f} ms, "
               "style {:.3f} ms, layout {:.3f} ms\n",
        stopped["line"]["median"].get<double>(), stopped["line"]["max"].get<double>(), (*keys)["bare"]["script"].get<double>(),
        (*keys)["bare"]["style"].get<double>(), (*keys)["bare"]["layout"].get<double>());
    fmt::print("  the page's share of a key (handled less stopped): median {:+.3f} ms, p99 {:+.3f} ms, mean {:+.3f} ms; "
               "at the check's line: median {:+.3f} ms\n",
        (*keys)["median"].get<double>() - stopped["median"].get<double>(),
        (*keys)["p99"].get<double>() - stopped["p99"].get<double>(), (*keys)["mean"].get<double>() - stopped["mean"].get<double>(),
        (*keys)["line"]["median"].get<double>() - stopped["line"]["median"].get<double>());
    const int answered = std::max(10, rounds / 5);
    auto check = page.eval(fmt::format("const ROUNDS = {}; const ANSWERED = {};", rounds, answered) + vorlen::bench::kTimedDraw
        + kSnapshot + kTyping + kCheckKeys);
    if (!check) {
        std::fprintf(stderr, "the check's keys failed: %s\n", check.error().c_str());
        return 1;
    }
    for (const auto& [name, label, count] : {std::tuple{"recents", "first key with the recent recipients shown", rounds},
             std::tuple{"answered", "key while a check's answer is shown", answered}}) {
        const auto& r = (*check)[name];
        fmt::print("{}, {} keys: median {:.3f} ms, p99 {:.3f} ms, longest {:.3f} ms, mean {:.3f} ms\n", label, count,
            r["median"].get<double>(), r["p99"].get<double>(), r["max"].get<double>(), r["mean"].get<double>());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) { return vorlen::bench::run_on_sidebar_page(argc, argv, run_rounds); }
