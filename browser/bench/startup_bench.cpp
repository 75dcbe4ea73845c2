// Start-up time of the browser against a bare WebKitGTK program, warm
// (after one unmeasured run each), two ways: from exec to the third
// interface page loaded, and from exec to the first frame on screen that
// shows the pages' text; and the memory (PSS) of the program and all its
// WebKit processes once the pages have settled (two seconds after the
// load).
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/browser/startup_bench [runs]
//
// The browser probe is the program's own start-up (fresh profile each run):
// its load ends at its third UiLoaded event, its frame when the address
// field and the sidebar's title show text. The bare probe is the least a
// window showing a page takes: one 1360x880 window, a fixed container, one
// web context with its own data directory and one web view loading a small
// page from a custom scheme; its load ends when that load finishes, its
// frame when the page's line shows. That one view is what the browser is
// measured against: every process the browser starts beyond the bare
// window's one web and one network process counts against it. The runs of
// the two probes alternate, so load that comes and goes on the machine
// falls on both alike.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/src/shell/startup.h"
#include "probe_run.h"

namespace {

// Where each probe's window shows text once drawn: the browser's address
// field and the sidebar's title (both written from the App's first
// snapshot), the bare page's one line.
const GdkRectangle browser_text[] = {{280, 50, 200, 20}, {1000, 92, 200, 22}};
const GdkRectangle bare_text[] = {{0, 96, 140, 24}};

GtkWidget* browser_window()
{
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_TOPLEVEL
            && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

int browser_probe()
{
    int loaded = 0;
    bool watching = false;
    return vorlen::browser::start_browser([&](const vorlen::browser::AppEvent& event) {
        // The first event comes as the loop starts: the window is up.
        if (!std::exchange(watching, true)) {
            GtkWidget* window = browser_window();
            if (!window) {
                std::fputs("startup_bench: no browser window\n", stderr);
                ::_exit(1);
            }
            vorlen::bench::watch_first_paint(window, {std::begin(browser_text), std::end(browser_text)});
        }
        if (const auto* user = std::get_if<vorlen::browser::UserEvent>(&event))
            if (std::holds_alternative<vorlen::browser::UiLoaded>(*user) && ++loaded == 3)
                vorlen::bench::ready();
    });
}

int bare_probe(const std::string& profile)
{
    GtkWidget* fixed = vorlen::bench::bare_window();
    vorlen::bench::watch_first_paint(gtk_widget_get_toplevel(fixed), {std::begin(bare_text), std::end(bare_text)});
    WebKitWebContext* context = vorlen::bench::bare_context(profile + "/webview");
    webkit_web_context_register_uri_scheme(
        context, "bare",
        +[](WebKitURISchemeRequest* request, gpointer) {
            static constexpr char page[] = "<!doctype html><title>bare</title><p>bare window";
            GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof page - 1);
            webkit_uri_scheme_response_set_content_type(response, "text/html");
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(body);
        },
        nullptr, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_FINISHED)
            vorlen::bench::ready();
    }),
        nullptr);
    gtk_fixed_put(GTK_FIXED(fixed), GTK_WIDGET(view), 0, 84);
    gtk_widget_set_size_request(GTK_WIDGET(view), 1360, 796);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_main();
    return 1;
}

// One run from exec to "ready" and to "painted"; negative on failure.
// With `memory`, also the memory of the probe's processes once settled.
vorlen::bench::ProbeTimes measure(const char* self, const char* kind, vorlen::bench::TreeMemory* memory = nullptr)
{
    char pattern[] = "/tmp/vorlen-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return {};
    const std::string profile = pattern;
    const auto times = vorlen::bench::time_probe({self, "--probe", kind, profile}, profile, memory, true);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    return times;
}

bool measured(const vorlen::bench::ProbeTimes& times, const char* kind)
{
    if (times.ready_ms < 0)
        std::fprintf(stderr, "startup_bench: the %s probe failed\n", kind);
    else if (times.painted_ms < 0)
        std::fprintf(stderr, "startup_bench: the %s probe's window never showed its text\n", kind);
    return times.ready_ms >= 0 && times.painted_ms >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--probe")
        return std::string(argv[2]) == "bare" ? bare_probe(argv[3]) : browser_probe();
    if (!std::getenv("DISPLAY")) {
        std::fputs("startup_bench: run under an X server (xvfb-run)\n", stderr);
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* self = "/proc/self/exe";
    char path[4096];
    const ssize_t length = ::readlink(self, path, sizeof path - 1);
    if (length <= 0)
        return 2;
    path[length] = '\0';
    vorlen::bench::ProbeSeries series[2];
    std::vector<double> painted[2];
    const char* kinds[2] = {"vorlen", "bare"};
    for (const char* kind : kinds)
        if (!measured(measure(path, kind), kind)) // warm-up
            return 1;
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 2; ++k) {
            vorlen::bench::TreeMemory memory;
            const auto times = measure(path, kinds[k], &memory);
            if (!measured(times, kinds[k]))
                return 1;
            series[k].add(times.ready_ms, std::move(memory));
            painted[k].push_back(times.painted_ms);
        }
    for (int k = 0; k < 2; ++k) {
        vorlen::bench::report_times(kinds[k], series[k].ms);
        vorlen::bench::report_times(std::string(kinds[k]) + ", on screen", painted[k]);
        vorlen::bench::report_times(std::string(kinds[k]) + ", PSS", series[k].pss_mb, "MB");
        vorlen::bench::report_times(std::string(kinds[k]) + ", anon+shmem", series[k].own_mb, "MB");
        vorlen::bench::report_processes(kinds[k], series[k]);
    }
    vorlen::bench::report_ratios("vorlen / bare", series[0], series[1]);
    std::printf("%-24s time min %.2fx  median %.2fx\n", "vorlen / bare, on screen",
        *std::min_element(painted[0].begin(), painted[0].end()) / *std::min_element(painted[1].begin(), painted[1].end()),
        vorlen::bench::median_of(painted[0]) / vorlen::bench::median_of(painted[1]));
    return 0;
}
