// From an approval queued to its dialog on screen, in the browser's own
// window (run it under browser/tests/gui/run-with-display): the App queues
// the approval, its chrome snapshot is built and emitted on the next timer,
// the chrome draws the dialog. A MutationObserver in the chrome notes the
// wall-clock time at which the dialog's title appears, and the animation
// frame after it; the program notes when it queued and when the snapshot
// was built. Two payloads: the new wallet's setup and a transaction review
// of about 30 KB. Each approval is rejected and the dialog gone before the
// next. The goal: drawn within two frames (33 ms) of the queueing.
// Each run is also split into its stages: the timer (queued to the
// snapshot built), the way to the page (built to the page's first script
// after it, a mark the program sends just before the snapshot), the page's
// handling (that mark to the dialog's title in the document) and the wait
// for the page's next frame; the slowest 5 % of the runs are shown by
// stage, so a tail is put down to the stage it comes from. The page's
// handling is split too: the snapshot script's compilation (the mark to its
// JSON.parse), the JSON.parse, the snapshot's drawing before the dialog's,
// the dialog's build, the rest of the drawing, and the wait for the
// mutation observer.
// Nothing asks the page anything while a run is measured: the page sends
// its marks itself once the frame has come, so no question of the program
// lands in the page's or the main loop's way, as none would in use. Each
// run starts as an approval comes in use, long after the last one went:
// the overlay released and the chrome back at its own height.
// With "trace", it also tells where the main thread spent the time between
// the queueing and the snapshot's build: waiting in the main loop's poll,
// in the window's frames (and of them, drawing the chrome's web view), in
// the chrome's resize, or elsewhere, and how many times the window began
// to paint meanwhile.
// A run whose dialog has not shown 30 s after its queueing says which step
// never came and where the native side stands (the queue, the overlay, the
// chrome's height), then waits a minute more to tell a late dialog from one
// that never shows.
// With JSC_logGC set in the environment, each run's bounds go to standard
// error too, among the collections the script engine logs there.
// With "trace", it also tells for the frame after the dialog when the
// window's first frame after the build began and how long it lasted, and
// with VORLEN_BENCH_TIMELINE set each run's marks among the window's frames
// and the chrome's draws.
// With "emit", it tells instead what a snapshot costs on its way into the
// page before any drawing: its size, its script's making, the round trips
// of its script with and without the JSON.parse and of the same JSON text
// handed to a function as its argument, and, sent as a run sends it, the
// page's time from the mark to the script's JSON.parse on a page with no
// dialog to open, with the chrome at its own height and 16 ms after it was
// stretched as for a dialog.
//   approval_latency_bench [runs] [trace|emit]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/dialog_reply_fields.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "browser/src/shell/shell.h"
#include "browser/src/shell/ui_scripts.h"
#include "support/approval_fixtures.h"
#include "support/gui_window.h"
#include "support/gui_window_input.h"
#include "support/loop_waits.h"

namespace {

using namespace vorlen;
using namespace std::chrono_literals;

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The review fixture grown to about `bytes` of JSON with more instructions
// of the same kind, as a long swap route reads.
core::Json large_review(size_t bytes)
{
    core::Json payload = testing::approval_payload("transaction");
    core::Json& instructions = payload["analysis"]["instructions"];
    const core::Json pattern = instructions.back();
    for (int index = static_cast<int>(instructions.size()) + 1; core::dump_json(payload).size() < bytes; ++index) {
        core::Json more = pattern;
        more["index"] = index;
        more["summary"] = "Swap 0.4 SOL for USDC in pool SOL/USDC, hop " + std::to_string(index);
        instructions.push_back(std::move(more));
    }
    return payload;
}

// What the main thread did, as spans of wall-clock time.
enum class Doing { Poll, Frame, FrameLayout, FramePaint, AfterPaint, ChromeDraw, OtherDraw, ChromeResize, Build, Count };
constexpr const char* kDoing[] = {"poll (idle)", "frames", "of them update and layout", "of them paint",
    "of them after-paint", "of them chrome draw", "of them other views' draw", "chrome resize", "snapshot build"};

struct Trace {
    struct Span {
        Doing what;
        double from;
        double to;
    };
    std::vector<Span> spans;
    std::array<double, size_t(Doing::Count)> open{};
    bool on = false;

    void begin(Doing what) { open[size_t(what)] = wall_ms(); }
    void end(Doing what)
    {
        if (on && open[size_t(what)] > 0)
            spans.push_back({what, open[size_t(what)], wall_ms()});
        open[size_t(what)] = 0;
    }
    // The time of each kind of span within [from, to].
    std::array<double, size_t(Doing::Count)> within(double from, double to) const
    {
        std::array<double, size_t(Doing::Count)> sums{};
        for (const Span& span : spans)
            sums[size_t(span.what)] += std::max(0.0, std::min(span.to, to) - std::max(span.from, from));
        return sums;
    }
    // The first span of one kind begun at `from` or later.
    std::optional<Span> first_from(Doing what, double from) const
    {
        std::optional<Span> first;
        for (const Span& span : spans)
            if (span.what == what && span.from >= from && (!first || span.from < first->from))
                first = span;
        return first;
    }
    // How many spans of one kind began within [from, to].
    int begun(Doing what, double from, double to) const
    {
        return int(std::ranges::count_if(
            spans, [&](const Span& span) { return span.what == what && span.from >= from && span.from <= to; }));
    }
};

Trace g_trace;
GPollFunc g_poll_before = nullptr;

gint traced_poll(GPollFD* fds, guint count, gint timeout)
{
    g_trace.begin(Doing::Poll);
    const gint result = g_poll_before(fds, count, timeout);
    g_trace.end(Doing::Poll);
    return result;
}

GtkWidget* find_named(GtkWidget* widget, const char* name)
{
    if (g_strcmp0(gtk_widget_get_name(widget), name) == 0)
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = find_named(GTK_WIDGET(child->data), name);
    g_list_free(children);
    return found;
}

// The name of the first tab's web view ("tab-" and its id).
std::string first_tab_name(GtkWidget* widget)
{
    const char* name = gtk_widget_get_name(widget);
    if (name && g_str_has_prefix(name, "tab-"))
        return name;
    if (!GTK_IS_CONTAINER(widget))
        return {};
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    std::string found;
    for (GList* child = children; child && found.empty(); child = child->next)
        found = first_tab_name(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// Notes the time the view spends drawing as `what`.
void trace_draw(GtkWidget* view, Doing what)
{
    if (!view)
        return;
    gpointer data = GINT_TO_POINTER(int(what));
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
        g_trace.begin(Doing(GPOINTER_TO_INT(d)));
        return FALSE;
    }), data);
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
        g_trace.end(Doing(GPOINTER_TO_INT(d)));
        return FALSE;
    }), data);
}

void start_tracing(GtkWidget* window)
{
    g_poll_before = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, traced_poll);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_trace.begin(Doing::Frame); }), nullptr);
    g_signal_connect_after(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_trace.end(Doing::Frame); }), nullptr);
    // The toolkit's own handlers of these phases were connected first, so
    // these run as each phase ends.
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_trace.begin(Doing::FrameLayout); }), nullptr);
    g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
        g_trace.end(Doing::FrameLayout);
        g_trace.begin(Doing::FramePaint);
    }), nullptr);
    g_signal_connect(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_trace.end(Doing::FramePaint); }), nullptr);
    // An emission hook runs before every handler of the phase.
    g_signal_add_emission_hook(g_signal_lookup("after-paint", GDK_TYPE_FRAME_CLOCK), 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
            g_trace.begin(Doing::AfterPaint);
            return TRUE;
        },
        nullptr, nullptr);
    g_signal_connect_after(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { g_trace.end(Doing::AfterPaint); }), nullptr);
    for (const std::string& name : {std::string("sidebar"), std::string("handle"), first_tab_name(window)})
        trace_draw(find_named(window, name.c_str()), Doing::OtherDraw);
    GtkWidget* chrome = find_named(window, "chrome");
    if (!chrome)
        return;
    trace_draw(chrome, Doing::ChromeDraw);
    g_signal_connect(chrome, "size-allocate",
        G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer) { g_trace.begin(Doing::ChromeResize); }), nullptr);
    g_signal_connect_after(chrome, "size-allocate",
        G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer) { g_trace.end(Doing::ChromeResize); }), nullptr);
}

struct Figures {
    std::vector<double> queueing;
    std::vector<double> built;
    std::vector<double> received;
    std::vector<double> drawn;
    std::vector<double> framed;
    // Per run, the page's handling split at the page's marks (received,
    // JSON.parse called, parsed, the dialog's drawing begun, the dialog
    // built, the snapshot handled, the observer called).
    std::vector<std::array<double, 6>> page;
    // Per run, the window's first paint after the snapshot's build: its
    // start and end (trace only).
    std::vector<double> paint_from;
    std::vector<double> paint_to;
    // Per run, the time of each kind of span between the queueing call's
    // end and the snapshot's build, and that stretch's length.
    std::vector<std::array<double, size_t(Doing::Count)>> spent;
    std::vector<double> stretch;
    // Per run, the window paints of the chrome begun in that stretch.
    std::vector<double> paints;
};

double percentile(std::vector<double> values, double share)
{
    std::ranges::sort(values);
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

// The runs by stage: the timer (queued to built), the way to the page
// (built to received), the page's handling (received to drawn) and the
// wait for the next frame (drawn to framed); the p50 and p99 of each, then
// the slowest 5 % of the runs by the dialog's arrival, each split.
void print_stages(const Figures& f)
{
    constexpr size_t kStages = 4;
    constexpr const char* kStage[kStages] = {"timer", "to the page", "in the page", "to the frame"};
    const size_t n = f.drawn.size();
    auto split = [&](size_t i) {
        return std::array<double, kStages>{
            f.built[i], f.received[i] - f.built[i], f.drawn[i] - f.received[i], f.framed[i] - f.drawn[i]};
    };
    std::array<std::vector<double>, kStages> stages;
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < kStages; ++k)
            stages[k].push_back(split(i)[k]);
    std::printf("    stages p50/p99:");
    for (size_t k = 0; k < kStages; ++k)
        std::printf(" %s %.2f/%.2f;", kStage[k], percentile(stages[k], 0.5), percentile(stages[k], 0.99));
    std::printf("\n");
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::ranges::sort(order, std::greater{}, [&](size_t i) { return f.drawn[i]; });
    const size_t slow = std::max<size_t>(1, n / 20);
    std::array<double, kStages> sums{};
    std::printf("    slowest %zu by dialog in the page, drawn = timer + to the page + in the page, then to the frame:\n     ", slow);
    for (size_t r = 0; r < slow; ++r) {
        const auto parts = split(order[r]);
        for (size_t k = 0; k < kStages; ++k)
            sums[k] += parts[k];
        std::printf(" %.1f=%.1f+%.1f+%.1f,+%.1f;", f.drawn[order[r]], parts[0], parts[1], parts[2], parts[3]);
    }
    std::printf("\n    their means:");
    for (size_t k = 0; k < kStages; ++k)
        std::printf(" %s %.2f;", kStage[k], sums[k] / double(slow));
    std::printf("\n");

    // The page's handling split. The page's clock counts whole
    // milliseconds, so a mean over many runs says more than one run does.
    constexpr size_t kParts = 6;
    constexpr const char* kPart[kParts]
        = {"compile", "JSON.parse", "drawing before the dialog", "dialog build", "drawing after it", "to the observer"};
    if (f.page.size() != n)
        return;
    auto means = [&](auto&& runs) {
        std::array<double, kParts> sum{};
        size_t count = 0;
        for (size_t i : runs) {
            for (size_t k = 0; k < kParts; ++k)
                sum[k] += f.page[i][k];
            ++count;
        }
        for (double& value : sum)
            value /= double(std::max<size_t>(count, 1));
        return sum;
    };
    const auto all = means(std::views::iota(size_t(0), n));
    const auto slowest = means(std::views::take(order, slow));
    std::printf("    in the page, split (means of all runs | of the slowest %zu):", slow);
    for (size_t k = 0; k < kParts; ++k)
        std::printf(" %s %.2f | %.2f;", kPart[k], all[k], slowest[k]);
    std::printf("\n");
    std::printf("    in the page, split p50/p99:");
    for (size_t k = 0; k < kParts; ++k) {
        std::vector<double> each;
        for (size_t i = 0; i < n; ++i)
            each.push_back(f.page[i][k]);
        std::printf(" %s %.0f/%.0f;", kPart[k], percentile(each, 0.5), percentile(each, 0.99));
    }
    std::printf("\n");
    if (f.paint_from.size() == n) {
        // What the frame after the dialog waits for: the window's first
        // paint after the snapshot (the chrome's frames are done only once
        // the window has painted them).
        std::vector<double> from_drawn, to_framed, length;
        for (size_t i = 0; i < n; ++i) {
            from_drawn.push_back(f.paint_from[i] - f.drawn[i]);
            to_framed.push_back(f.framed[i] - f.paint_to[i]);
            length.push_back(f.paint_to[i] - f.paint_from[i]);
        }
        std::printf("    the window's first paint after the build: begins after the dialog is in the page p50 %.2f p99 %.2f;"
                    " lasts p50 %.2f p99 %.2f; its end to the page's frame p50 %.2f p99 %.2f\n",
            percentile(from_drawn, 0.5), percentile(from_drawn, 0.99), percentile(length, 0.5), percentile(length, 0.99),
            percentile(to_framed, 0.5), percentile(to_framed, 0.99));
    }
}

class Bench {
public:
    Bench()
    {
        browser::App& app = w.app();
        testing::fill_interface_slots(app);
        app.slots.answer_approval = [](browser::App&, uint64_t, bool, std::optional<browser::DialogReplyFields>) { };
        // The page's marks come as a message of their own once the frame
        // after the dialog has come.
        auto dispatch = std::move(app.slots.dispatch_ui_send);
        app.slots.dispatch_ui_send
            = [this, dispatch = std::move(dispatch)](browser::App& a, browser::UiWebviewId from, std::string body, uint64_t load) {
                  if (from == browser::UiWebviewId::Chrome && body.find("\"bench:marks\"") != std::string::npos) {
                      if (auto message = core::parse_json(body))
                          m_marks = core::json_member(*message, "data");
                      return;
                  }
                  dispatch(a, from, std::move(body), load);
              };
        // The time the snapshot that carries the approval is built; it is
        // emitted right after.
        auto build = std::move(app.slots.build_chrome_snapshot);
        app.slots.build_chrome_snapshot = [this, build = std::move(build)](browser::App& a) {
            if (!a.approvals.empty() && !m_built)
                m_build_start = wall_ms();
            g_trace.begin(Doing::Build);
            auto snapshot = build(a);
            g_trace.end(Doing::Build);
            if (!a.approvals.empty() && !m_built) {
                m_built = wall_ms();
                // Sent before the snapshot, so it runs in the page just
                // before it: when the snapshot's script reached the page.
                a.shell->eval_ui_script(browser::UiWebviewId::Chrome,
                    "window.__marks.received = window.__marks.received || performance.timeOrigin + performance.now()");
            }
            return snapshot;
        };
        browser::open_tab(app, "data:text/html,<body style=\"background:rgb(200,200,200)\">", true);
    }

    void trace() { start_tracing(w.shell().window()); }

    bool ready()
    {
        if (!testing::run_until([&] { return w.ui_loaded() >= 3; }, 60s))
            return false;
        if (!holds("document.querySelectorAll('#tabs .tab').length === 1"))
            return false;
        // The observer notes the first time a dialog title shows after the
        // marks were cleared, and the frame after it, then sends the marks.
        // On the way, the snapshot's handling is marked: its JSON.parse
        // called and returned, the dialog's drawing begun (its first look
        // at the window's height), the dialog shown once built, and the
        // snapshot's listeners done (a listener added after the chrome's).
        eval(R"((() => {
          const now = () => performance.timeOrigin + performance.now();
          window.__marks = { received: null, compiled: null, parsed: null, dialog: null, built: null, handled: null,
            drawn: null, framed: null };
          const after = (name, before) => {
            const marks = window.__marks;
            if (marks.received !== null && marks[before] !== null && marks[name] === null) marks[name] = now();
          };
          const parse = JSON.parse;
          JSON.parse = function (text, reviver) {
            after('compiled', 'received');
            const value = parse.call(JSON, text, reviver);
            after('parsed', 'compiled');
            return value;
          };
          const height = Object.getOwnPropertyDescriptor(window, 'innerHeight');
          if (height && height.get && height.configurable) {
            Object.defineProperty(window, 'innerHeight', {
              configurable: true, enumerable: height.enumerable,
              get() { after('dialog', 'parsed'); return height.get.call(window); },
            });
          }
          const hidden = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'hidden');
          Object.defineProperty(approval, 'hidden', {
            configurable: true,
            get() { return hidden.get.call(this); },
            set(value) { if (value === false) after('built', 'parsed'); hidden.set.call(this, value); },
          });
          vorlen.on('chrome:snapshot', () => after('handled', 'parsed'));
          const seen = () => !approval.hidden && approval.querySelector('.title');
          new MutationObserver(() => {
            const marks = window.__marks;
            if (marks.drawn !== null || !seen()) return;
            marks.drawn = now();
            requestAnimationFrame(() => {
              marks.framed = now();
              vorlen.send('bench:marks', marks);
            });
          }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
          return 1;
        })())");
        return true;
    }

    // Waits until the chrome is back at its own height, the overlay
    // released, as it is when an approval comes in use.
    bool settled()
    {
        if (!testing::run_until([&] { return !w.app().overlay; }, 30s))
            return false;
        if (!holds("innerHeight <= 240"))
            return false;
        // What the shrinking left to paint is painted.
        testing::run_until([] { return false; }, 50ms);
        return true;
    }

    std::optional<Figures> measure(const core::Json& payload, int runs)
    {
        Figures figures;
        for (int run = 0; run < runs; ++run) {
            eval("Object.keys(window.__marks).forEach((name) => { window.__marks[name] = null; }), 1");
            m_marks.reset();
            browser::Approval approval;
            approval.payload = payload;
            approval.id = w.app().take_id();
            approval.payload["id"] = approval.id;
            approval.callbacks.push_back(browser::noop_approval_callback());
            const uint64_t id = approval.id;
            m_built.reset();
            m_build_start.reset();
            g_trace.spans.clear();
            g_trace.on = true;
            // Beside the script engine's own log of its collections (the web
            // process writes to the same standard error), each run's bounds.
            if (m_log_runs)
                std::fprintf(stderr, "run %d queued\n", run);
            const double queued = wall_ms();
            browser::queue_approval(w.app(), std::move(approval));
            const double queued_at_end = wall_ms();
            w.loop().wake_now();
            if (!testing::run_until([&] { return m_marks.has_value(); }, 30s)) {
                // Which step never came, for the one that looks into it.
                std::fprintf(stderr, "run %d: built %s, marks %s, dialog %s, native: %zu queued, overlay %s, chrome %d px high\n",
                    run, m_built ? "yes" : "no", core::dump_json(eval("window.__marks")).c_str(),
                    core::dump_json(eval("({ hidden: approval.hidden, scrim: scrim.hidden, height: innerHeight })")).c_str(),
                    w.app().approvals.size(), w.app().overlay ? "on" : "off", chrome_height());
                // Late or lost: a dialog that comes after the wait was only
                // slow; one that never comes leaves its request waiting.
                const bool later = testing::run_until([&] { return m_marks.has_value(); }, 60s);
                const core::Json drawn = later ? core::json_member(*m_marks, "drawn") : core::Json();
                if (later && drawn.is_number())
                    std::fprintf(stderr, "run %d: the dialog showed late, %.0f ms after the queueing\n", run,
                        drawn.get<double>() - queued);
                else
                    std::fprintf(stderr, "run %d: the dialog still had not shown 90 s after the queueing\n", run);
                return std::nullopt;
            }
            g_trace.on = false;
            const core::Json marks = *m_marks;
            if (m_build_start) {
                figures.spent.push_back(g_trace.within(queued_at_end, *m_build_start));
                figures.stretch.push_back(*m_build_start - queued_at_end);
                figures.paints.push_back(g_trace.begun(Doing::ChromeDraw, queued, *m_build_start));
            }
            figures.queueing.push_back(queued_at_end - queued);
            figures.built.push_back(m_built.value_or(queued) - queued);
            // A run whose snapshot was built before the approval's (none
            // here) has no mark: it counts as reached at once.
            figures.received.push_back(
                marks["received"].is_number() ? marks["received"].get<double>() - queued : figures.built.back());
            figures.drawn.push_back(marks["drawn"].get<double>() - queued);
            figures.framed.push_back(marks["framed"].get<double>() - queued);
            // The page's marks in order; one that did not come (no dialog
            // drawn, no height read) counts as the one before it.
            std::array<double, 7> at{};
            const char* kMarks[] = {"received", "compiled", "parsed", "dialog", "built", "handled", "drawn"};
            for (size_t k = 0; k < at.size(); ++k) {
                const core::Json& mark = core::json_member(marks, kMarks[k]);
                at[k] = mark.is_number() ? mark.get<double>() : k > 0 ? at[k - 1] : figures.received.back() + queued;
            }
            std::array<double, 6> parts{};
            for (size_t k = 0; k < parts.size(); ++k)
                parts[k] = at[k + 1] - at[k];
            figures.page.push_back(parts);
            if (m_log_runs)
                std::fprintf(stderr, "run %d drawn %.1f: in the page %.1f, to the frame %.1f\n", run,
                    figures.drawn.back(), figures.drawn.back() - figures.received.back(),
                    figures.framed.back() - figures.drawn.back());
            if (m_timeline) {
                // The run's marks and the window's frames and the chrome's
                // draws among them, in milliseconds from the queueing.
                std::fprintf(stderr, "run %d: built %.1f received %.1f drawn %.1f framed %.1f |", run,
                    figures.built.back(), figures.received.back(), figures.drawn.back(), figures.framed.back());
                for (const Trace::Span& span : g_trace.spans)
                    if (span.what == Doing::Frame || span.what == Doing::ChromeDraw || span.what == Doing::ChromeResize)
                        std::fprintf(stderr, " %s %.1f-%.1f", span.what == Doing::Frame ? "frame" : span.what == Doing::ChromeDraw ? "chrome" : "resize",
                            span.from - queued, span.to - queued);
                std::fprintf(stderr, "\n");
            }
            if (m_built) {
                if (auto paint = g_trace.first_from(Doing::Frame, *m_built)) {
                    figures.paint_from.push_back(paint->from - queued);
                    figures.paint_to.push_back(paint->to - queued);
                }
            }
            browser::finish_approval(w.app(), id, false);
            w.loop().wake_now();
            if (!holds("approval.hidden && scrim.hidden") || !settled()) {
                std::fprintf(stderr, "run %d: the dialog did not go\n", run);
                return std::nullopt;
            }
        }
        return figures;
    }

    // What the chrome snapshot of `payload` costs on its way into the page,
    // apart from drawing it: its script's size and making, then round trips
    // to the chrome's page of a script that does nothing, of the snapshot's
    // script with its JSON.parse skipped, and of the whole script, sent on
    // a channel no listener hears. Alternated, `reps` each; medians.
    void emit_costs(const char* name, const core::Json& payload, int reps)
    {
        browser::Approval approval;
        approval.payload = payload;
        approval.id = w.app().take_id();
        w.app().approvals.push_back(std::move(approval));
        const core::Json snapshot = browser::build_chrome_snapshot(w.app());
        w.app().approvals.clear();
        std::vector<double> making;
        std::string script;
        for (int i = 0; i < reps; ++i) {
            const double from = wall_ms();
            script = browser::emit_script("bench:nobody", snapshot);
            making.push_back(wall_ms() - from);
        }
        auto* view = WEBKIT_WEB_VIEW(find_named(w.shell().window(), "chrome"));
        if (!view)
            return;
        auto round_trip = [&](const std::string& text) {
            struct Done {
                bool done = false;
            } done;
            const double from = wall_ms();
            webkit_web_view_evaluate_javascript(view, text.c_str(), gssize(text.size()), nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                        g_object_unref(value);
                    static_cast<Done*>(data)->done = true;
                },
                &done);
            testing::run_until([&] { return done.done; }, 30s);
            return wall_ms() - from;
        };
        // The same function with the JSON text as its argument, which the
        // page's script engine takes as a string without reading it as code.
        const std::string json = core::dump_json(snapshot);
        auto called = [&]() {
            struct Done {
                bool done = false;
            } done;
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&builder, "{sv}", "c", g_variant_new_string("bench:nobody"));
            g_variant_builder_add(&builder, "{sv}", "t", g_variant_new_string(json.c_str()));
            const double from = wall_ms();
            webkit_web_view_call_async_javascript_function(view, "window.__vorlenEmit(c, JSON.parse(t));", -1,
                g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    if (JSCValue* value
                        = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                        g_object_unref(value);
                    static_cast<Done*>(data)->done = true;
                },
                &done);
            testing::run_until([&] { return done.done; }, 30s);
            return wall_ms() - from;
        };
        // Each script differs from the last, as snapshots do: the engine
        // keeps the code of a script it has read, and finds it again for
        // the same text.
        std::array<std::vector<double>, 4> trips;
        for (int i = 0; i < reps; ++i) {
            const std::string unique = "/*" + std::to_string(i) + "*/";
            const std::array<std::string, 3> scripts{
                unique + "void 0", unique + "0 && " + script + ", void 0", unique + script + ", void 0"};
            for (size_t k = 0; k < scripts.size(); ++k)
                trips[k].push_back(round_trip(scripts[k]));
            trips[3].push_back(called());
        }
        std::printf("%-6s snapshot JSON %zu bytes, script %zu bytes made in p50 %.2f ms; round trips p50: nothing %.2f, "
                    "the script unparsed %.2f, the whole script %.2f, the JSON text as an argument %.2f ms\n",
            name, json.size(), script.size(), percentile(making, 0.5), percentile(trips[0], 0.5),
            percentile(trips[1], 0.5), percentile(trips[2], 0.5), percentile(trips[3], 0.5));
        // As a run sends them: the mark, then at once the snapshot's
        // script; the page's clock from the one to the script's JSON.parse.
        // Once on a chrome at its own height, once 16 ms after it was
        // stretched over the window as for a dialog.
        for (const bool stretched : {false, true}) {
            double compiled = 0;
            int counted = 0;
            for (int i = 0; i < reps; ++i) {
                eval("Object.keys(window.__marks).forEach((name) => { window.__marks[name] = null; }), 1");
                if (stretched) {
                    w.app().overlay = true;
                    browser::layout_webviews(w.app());
                    testing::run_until([] { return false; }, 16ms);
                }
                w.app().shell->eval_ui_script(browser::UiWebviewId::Chrome,
                    "window.__marks.received = performance.timeOrigin + performance.now()");
                w.app().shell->eval_ui_script(browser::UiWebviewId::Chrome, "/*" + std::to_string(i) + "*/" + script);
                w.shell().frame_hold().release();
                const core::Json marks = eval("window.__marks");
                const core::Json& from = core::json_member(marks, "received");
                const core::Json& to = core::json_member(marks, "compiled");
                if (from.is_number() && to.is_number()) {
                    compiled += to.get<double>() - from.get<double>();
                    ++counted;
                }
                if (stretched) {
                    w.app().overlay = false;
                    browser::layout_webviews(w.app());
                    holds("innerHeight <= 240");
                    testing::run_until([] { return false; }, 50ms);
                }
            }
            std::printf("%-6s sent as a run sends it, %s, the mark to the script's JSON.parse: mean %.2f ms over %d\n",
                name, stretched ? "16 ms after the stretch" : "the chrome at its own height", compiled / std::max(counted, 1),
                counted);
        }
    }

private:
    // The chrome view's height as the window allocates it.
    int chrome_height()
    {
        GtkWidget* chrome = find_named(w.shell().window(), "chrome");
        return chrome ? gtk_widget_get_allocated_height(chrome) : -1;
    }
    core::Json eval(const std::string& expression)
    {
        // Shared with the answer: one that comes after the wait has ended
        // writes into it, not into a frame that is gone.
        auto text = std::make_shared<std::optional<std::string>>();
        w.app().shell->eval_ui_with_result(
            browser::UiWebviewId::Chrome, expression, [text](std::string t) { *text = std::move(t); });
        testing::run_until([&] { return text->has_value(); }, 30s);
        return *text ? core::parse_json(**text).value_or(core::Json()) : core::Json();
    }
    bool holds(const std::string& expression)
    {
        return testing::run_until([&] { return eval("!!(" + expression + ")") == true; }, 30s);
    }

    testing::GuiWindow w;
    std::optional<double> m_built;
    std::optional<double> m_build_start;
    std::optional<core::Json> m_marks;
    const bool m_log_runs = std::getenv("JSC_logGC") != nullptr;
    // With "trace" and VORLEN_BENCH_TIMELINE set, each run's course.
    const bool m_timeline = std::getenv("VORLEN_BENCH_TIMELINE") != nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;
    const bool tracing = argc > 2 && std::string(argv[2]) == "trace";
    const bool emitting = argc > 2 && std::string(argv[2]) == "emit";
    Bench bench;
    if (!bench.ready()) {
        std::fprintf(stderr, "the chrome did not load\n");
        return 1;
    }
    if (tracing)
        bench.trace();
    const core::Json review = large_review(30 * 1024);
    const std::vector<std::pair<const char*, core::Json>> payloads{
        {"setup", testing::approval_payload("setup-create")},
        {"review", review},
    };
    if (emitting) {
        for (const auto& [name, payload] : payloads)
            bench.emit_costs(name, payload, runs);
        return 0;
    }
    std::printf("%d runs each, after 5 to warm up; milliseconds from queueing\n", runs);
    for (const auto& [name, payload] : payloads) {
        if (!bench.measure(payload, 5)) {
            std::fprintf(stderr, "%s: the dialog did not show\n", name);
            return 1;
        }
        const auto figures = bench.measure(payload, runs);
        if (!figures) {
            std::fprintf(stderr, "%s: the dialog did not show\n", name);
            return 1;
        }
        std::printf("%-6s (%5zu bytes): queueing call p50 %6.2f p99 %6.2f | snapshot built p50 %6.2f p99 %6.2f | "
                    "dialog in the page p50 %6.2f p99 %6.2f | next frame p50 %6.2f p99 %6.2f\n",
            name, core::dump_json(payload).size(), percentile(figures->queueing, 0.5), percentile(figures->queueing, 0.99),
            percentile(figures->built, 0.5), percentile(figures->built, 0.99),
            percentile(figures->drawn, 0.5), percentile(figures->drawn, 0.99), percentile(figures->framed, 0.5),
            percentile(figures->framed, 0.99));
        print_stages(*figures);
        if (tracing && !figures->stretch.empty()) {
            // The stretch from the queueing call's end to the build, split;
            // the runs sorted by that stretch, the median and the slowest.
            std::vector<size_t> order(figures->stretch.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::ranges::sort(order, {}, [&](size_t i) { return figures->stretch[i]; });
            for (const auto& [label, at] : {std::pair{"median run", order[order.size() / 2]},
                     std::pair{"p99 run", order[std::min(order.size() - 1, order.size() * 99 / 100)]},
                     std::pair{"slowest", order.back()}}) {
                std::printf("    %-10s queued→build %6.2f ms:", label, figures->stretch[at]);
                for (size_t k = 0; k < size_t(Doing::Count); ++k)
                    std::printf(" %s %.2f;", kDoing[k], figures->spent[at][k]);
                std::printf("\n");
            }
            std::array<std::vector<double>, size_t(Doing::Count)> each;
            for (const auto& spent : figures->spent)
                for (size_t k = 0; k < each.size(); ++k)
                    each[k].push_back(spent[k]);
            std::printf("    chrome paints begun between the queueing and the build: p50 %.0f, p99 %.0f, most %.0f\n",
                percentile(figures->paints, 0.5), percentile(figures->paints, 0.99), percentile(figures->paints, 1.0));
            std::printf("    per kind p50/p99:");
            for (size_t k = 0; k < each.size(); ++k)
                std::printf(" %s %.2f/%.2f;", kDoing[k], percentile(each[k], 0.5), percentile(each[k], 0.99));
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
