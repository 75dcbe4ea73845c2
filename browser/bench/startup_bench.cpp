// Start-up time of the browser against a bare WebKitGTK program: from exec
// to the third interface page loaded, warm (after one unmeasured run each).
//
//     xvfb-run -a -s "-screen 0 1600x1000x24" build/browser/startup_bench [runs]
//
// The browser probe is the program's own start-up (fresh profile each run)
// that stops at its third UiLoaded event. The bare probe makes what the
// browser makes before that point: one 1360x880 window, a fixed container,
// two web contexts with their own data directories, three web views on the
// first context loading a custom scheme that answers 404, and stops when the
// three loads finish.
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

namespace {

[[noreturn]] void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // The measurement ends here; tearing the window down is not part of it.
    ::_exit(0);
}

int browser_probe()
{
    int loaded = 0;
    return vorlen::browser::start_browser([&](const vorlen::browser::AppEvent& event) {
        if (const auto* user = std::get_if<vorlen::browser::UserEvent>(&event))
            if (std::holds_alternative<vorlen::browser::UiLoaded>(*user) && ++loaded == 3)
                ready();
    });
}

WebKitWebContext* bare_context(const std::string& directory)
{
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", directory.c_str(),
        "base-cache-directory", (directory + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

int bare_probe(const std::string& profile)
{
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show_all(window);
    WebKitWebContext* ui = bare_context(profile + "/webview-ui");
    WebKitWebContext* tabs = bare_context(profile + "/webview");
    (void)tabs;
    webkit_web_context_register_uri_scheme(
        ui, "bare",
        +[](WebKitURISchemeRequest* request, gpointer) {
            GInputStream* body = g_memory_input_stream_new_from_data("not found", 9, nullptr);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, 9);
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response, "text/plain");
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(body);
        },
        nullptr, nullptr);
    static int loaded = 0;
    for (const char* page : {"sidebar", "handle", "chrome"}) {
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ui, nullptr));
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
            if (event == WEBKIT_LOAD_FINISHED && ++loaded == 3)
                ready();
        }),
            nullptr);
        gtk_fixed_put(GTK_FIXED(fixed), GTK_WIDGET(view), 0, 0);
        gtk_widget_set_size_request(GTK_WIDGET(view), 400, 300);
        gtk_widget_show(GTK_WIDGET(view));
        webkit_web_view_load_uri(view, (std::string("bare://app/") + page + "/index.html").c_str());
    }
    gtk_main();
    return 1;
}

// One run from exec to "ready", in milliseconds; negative on failure.
double measure(const char* self, const char* kind)
{
    char pattern[] = "/tmp/vorlen-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return -1;
    const std::string profile = pattern;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::setenv("VORLEN_PROFILE", profile.c_str(), 1);
        ::execl(self, self, "--probe", kind, profile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[64];
    ssize_t n = 0;
    while (out.find('\n') == std::string::npos && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    const auto end = std::chrono::steady_clock::now();
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Web processes of the probe end on their own; give them a moment so
    // runs do not overlap.
    ::usleep(200 * 1000);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    if (out != "ready\n")
        return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(const char* name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const double median
        = times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("%-8s runs %zu  min %.0f ms  median %.0f ms  max %.0f ms  (", name, times.size(), times.front(),
        median, times.back());
    for (size_t i = 0; i < times.size(); ++i)
        std::printf("%s%.0f", i ? " " : "", times[i]);
    std::printf(")\n");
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
    for (const char* kind : {"vorlen", "bare"}) {
        if (measure(path, kind) < 0) { // warm-up
            std::fprintf(stderr, "startup_bench: the %s probe failed\n", kind);
            return 1;
        }
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const double ms = measure(path, kind);
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: the %s probe failed\n", kind);
                return 1;
            }
            times.push_back(ms);
        }
        report(kind, std::move(times));
    }
    return 0;
}
