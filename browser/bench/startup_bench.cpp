// Start-up time of the browser against a bare WebKitGTK program: from exec
// to the third interface page loaded, warm (after one unmeasured run each),
// and the memory (PSS) of the program and all its WebKit processes once the
// pages have settled (two seconds after that point).
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/browser/startup_bench [runs]
//
// The browser probe is the program's own start-up (fresh profile each run)
// that stops at its third UiLoaded event. The bare probe is the least a
// window showing a page takes: one 1360x880 window, a fixed container, one
// web context with its own data directory and one web view loading a small
// page from a custom scheme, stopping when that load finishes. That one
// view is what the browser is measured against: every process the browser
// starts beyond the bare window's one web and one network process counts
// against it. The runs of the two probes alternate, so load that comes and
// goes on the machine falls on both alike.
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

int browser_probe()
{
    int loaded = 0;
    return vorlen::browser::start_browser([&](const vorlen::browser::AppEvent& event) {
        if (const auto* user = std::get_if<vorlen::browser::UserEvent>(&event))
            if (std::holds_alternative<vorlen::browser::UiLoaded>(*user) && ++loaded == 3)
                vorlen::bench::ready();
    });
}

int bare_probe(const std::string& profile)
{
    GtkWidget* fixed = vorlen::bench::bare_window();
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

// One run from exec to "ready", in milliseconds; negative on failure. With
// `memory`, also the memory of the probe's processes once settled.
double measure(const char* self, const char* kind, vorlen::bench::TreeMemory* memory = nullptr)
{
    char pattern[] = "/tmp/vorlen-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return -1;
    const std::string profile = pattern;
    const double ms = vorlen::bench::time_until_ready({self, "--probe", kind, profile}, profile, memory);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    return ms;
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
    const char* kinds[2] = {"vorlen", "bare"};
    for (const char* kind : kinds)
        if (measure(path, kind) < 0) { // warm-up
            std::fprintf(stderr, "startup_bench: the %s probe failed\n", kind);
            return 1;
        }
    for (int i = 0; i < runs; ++i)
        for (int k = 0; k < 2; ++k) {
            vorlen::bench::TreeMemory memory;
            const double ms = measure(path, kinds[k], &memory);
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: the %s probe failed\n", kinds[k]);
                return 1;
            }
            series[k].add(ms, std::move(memory));
        }
    for (int k = 0; k < 2; ++k) {
        vorlen::bench::report_times(kinds[k], series[k].ms);
        vorlen::bench::report_times(std::string(kinds[k]) + ", PSS", series[k].pss_mb, "MB");
        vorlen::bench::report_times(std::string(kinds[k]) + ", anon+shmem", series[k].own_mb, "MB");
        vorlen::bench::report_processes(kinds[k], series[k]);
    }
    vorlen::bench::report_ratios("vorlen / bare", series[0], series[1]);
    return 0;
}
