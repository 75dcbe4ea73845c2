// The sidebar page's drawing of one snapshot, in WebKit as the browser
// shows it: the site section of a named site with twelve versions and
// eight programs, and the page section with a log of 150 entries (80 rows
// drawn). Each round hands the page a snapshot and forces its style and
// layout; the page's own clock times it. The snapshot is the same again,
// one whose every row is new, or (the page section) one whose log moved on
// by a request, as a loading page's does. Prints the median, p99 and the
// longest round of each, and the mean, for the whole round and for its
// script, style and layout, timed edge-aligned to the page's millisecond
// clock (draw_timing.h; the first line says what the clock measured).
//
//     browser/tests/gui/run-with-display build/browser/sidebar_page_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "draw_timing.h"
#include "sidebar_page_setup.h"
#include "support/gui_ui_page.h"

namespace {

// Builds the two snapshots in the page and times `rounds` draws of each.
constexpr const char* kRounds = R"JS(
  const address = (n) => ('Addr' + n).padEnd(44, 'X');
  const info = {
    url: 'sol://' + address('site') + '.localnet/', cluster: 'localnet', endpoints: ['http://127.0.0.1:8899', 'http://127.0.0.1:8999'],
    site: { address: address('site'), slug: 'gallery', creator: address('c'), authority: address('a'), frozen: false, latestVersion: 12 },
    served: { version: 12, account: address('v12'), pinned: false, publishedSlot: 4211, manifestHash: 'ab'.repeat(32), manifestBlobs: 2 },
    via: { name: 'gallery.sol', domain: address('d'), binding: address('b'), owner: address('o') },
    manifest: { title: 'The Gallery', programs: [address('p0'), address('p1')], connect: ['https://a.example'],
                routes: [{ path: '/api', program: address('p0') }] },
  };
  // The log of a page that has made `made` requests, newest first.
  const movedOn = (made) => Array.from({ length: 150 }, (_, i) => {
    const k = made - i;
    return { at: k, startedAt: k, path: '/assets/file-' + k + '.js', type: 'script', status: k % 40 === 7 ? 404 : 200,
      ms: 3 + (k % 17), bytes: k, stored: 600, blobs: 1, hits: k % 2, misses: 1 - (k % 2), rpcBytes: 600, kind: 'file',
      encoding: 'br', program: null, computeUnits: null, error: null };
  });
  const data = (round) => {
  const versions = Array.from({ length: 12 }, (_, i) => ({ version: 12 - i, account: address('v' + i), lamports: 2000000 + round,
    slot: 5000 - i + round, time: 1700000000 - i * 3600, manifestHash: 'cd'.repeat(32), manifestBytes: 420, files: 30, bytes: 90000,
    diff: i === 11 ? null : { added: ['/a'], removed: [], changed: ['/b', '/c'] } }));
  const programs = Array.from({ length: 8 }, (_, i) => ({ address: address('p' + i), exists: i !== 7, loader: 'upgradeable',
    size: 90000 + round, upgradeable: i % 2 === 0, upgradeAuthority: address('u'), deploySlot: 12, roles: ['declared', 'route /api'] }));
  const log = Array.from({ length: 150 }, (_, i) => ({ at: 1000 + i + round, startedAt: 1000 + i, path: '/assets/file-' + i + '-' + round + '.js',
    type: 'script', status: i % 40 === 7 ? 404 : 200, ms: 3 + ((i + round) % 17), bytes: 1000 + i, stored: 600, blobs: 1, hits: i % 2,
    misses: 1 - (i % 2), rpcBytes: 600, kind: 'file', encoding: 'br', program: null, computeUnits: null, error: null }));
  // A log of a few entries, and one whose bars are mostly short: a slow
  // entry over quick ones.
  const quick = [100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 30].map((ms, i) => ({ ...log[i], ms }));
  return { versions, programs,
           log: KIND === 'moved' ? movedOn(1000 + round) : KIND === 'few' ? log.slice(0, 3) : KIND === 'short' ? quick : log };
  };
  const snapshot = (section, round) => { const { versions, programs, log } = data(round); return {
    section, cluster: 'localnet', endpoint: 'http://127.0.0.1:8899',
    tab: { id: 1, title: 'The Gallery', favicon: null, loading: false, kind: 'sol', url: info.url, display: info.url,
           trust: { kind: 'sol', info },
           page: { started: Date.now(), requests: 150, failed: 4, bytes: 150000, stored: 90000, blobs: 150, hits: 75, misses: 75,
                   rpcBytes: 45000, dynamic: 0, computeUnits: 0, ms: 900, log } },
    site: { status: 'ready', at: 1, data: { versions, storage: null, programs } },
    chain: null, wallet: null, activity: [], programNames: {}, explorer: null, cache: { blobs: 0, bytes: 0 }, rpc: {},
    connect: null, connections: [], vault: {}, recipients: null, receive: null, still: true }; };
  const time = (section, fresh) => {
    // Each round whole, and in its three parts: the script, the style it
    // asks for and the layout.
    const spans = [], parts = { script: [], style: [], layout: [] };
    for (let i = 0; i < ROUNDS + 20; i++) {
      const s = snapshot(section, fresh ? i : 0);
      const span = timedDraw(() => __vorlenEmit('sidebar:snapshot', s), i >= 20 ? parts : null);
      if (i >= 20) spans.push(span);
    }
    const stats = (list) => {
      list.sort((a, b) => a - b);
      const at = (q) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
      return { median: at(0.5), p99: at(0.99), max: list[list.length - 1], mean: list.reduce((a, b) => a + b, 0) / list.length };
    };
    return { rows: document.querySelectorAll('#body .vrow, #body .prow, #body .lrow').length,
             ...stats(spans), script: stats(parts.script), style: stats(parts.style), layout: stats(parts.layout) };
  };
  return time(SECTION, KIND !== 'same');
)JS";

// The snapshots a section is timed with: what the script calls each, what
// the report says, and whether only the page section (the log's) has it.
struct Kind {
    const char* name;
    const char* says;
    bool page_only;
};
constexpr Kind kKinds[] = {
    {"same", "the same snapshot again", false},
    {"new", "every row new", false},
    {"moved", "one request more", true},
};

int run_rounds(vorlen::testing::UiPage& page, int rounds)
{
    for (const char* section : {"site", "page"}) {
        for (const Kind& kind : kKinds) {
            if (kind.page_only && std::string(section) != "page")
                continue;
            // One section and kind an evaluation, so each stays inside the
            // harness's limit for one script on a busy machine.
            const std::string body
                = fmt::format("const ROUNDS = {}; const SECTION = '{}'; const KIND = '{}';", rounds, section, kind.name)
                + vorlen::bench::kTimedDraw + kRounds;
            auto result = page.eval(body);
            if (!result) {
                std::fprintf(stderr, "the rounds failed: %s\n", result.error().c_str());
                return 1;
            }
            const auto& r = *result;
            fmt::print("{} section ({} rows), {}, {} rounds: median {:.2f} ms, p99 {:.2f} ms, longest {:.2f} ms, mean {:.2f} ms\n", section,
                r["rows"].get<int>(), kind.says, rounds,
                r["median"].get<double>(), r["p99"].get<double>(), r["max"].get<double>(), r["mean"].get<double>());
            for (const char* part : {"script", "style", "layout"})
                fmt::print("  {:<6} median {:.2f} ms, p99 {:.2f} ms, longest {:.2f} ms, mean {:.2f} ms\n", part,
                    r[part]["median"].get<double>(), r[part]["p99"].get<double>(), r[part]["max"].get<double>(),
                    r[part]["mean"].get<double>());
        }
        vorlen::bench::keep_picture(page, fmt::format("sidebar-bench-{}", section));
    }
    // And the page section with a log of a few entries and with short bars,
    // for their pictures.
    for (const char* kind : {"few", "short"}) {
        const std::string body = fmt::format("const ROUNDS = 1; const SECTION = 'page'; const KIND = '{}';", kind)
            + vorlen::bench::kTimedDraw + kRounds;
        if (auto drawn = page.eval(body); !drawn) {
            std::fprintf(stderr, "the %s rows failed: %s\n", kind, drawn.error().c_str());
            return 1;
        }
        vorlen::bench::keep_picture(page, fmt::format("sidebar-bench-page-{}", kind));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) { return vorlen::bench::run_on_sidebar_page(argc, argv, run_rounds); }
