#pragma once

// Times a probe program from exec to the line "ready" it prints, for the
// benchmarks that compare the browser with a bare WebKitGTK program.

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorlen::bench {

// A probe's end: the measurement stops at this line; tearing the window
// down is not part of it.
[[noreturn]] inline void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    ::_exit(0);
}

// The bare probe's window as the browser's: 1360x880 around a fixed
// container, which it returns.
inline GtkWidget* bare_window()
{
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show_all(window);
    return fixed;
}

// A web context whose data lives in `directory`, as the browser's do.
inline WebKitWebContext* bare_context(const std::string& directory)
{
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", directory.c_str(),
        "base-cache-directory", (directory + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

// Runs `arguments` (the program first) with VORLEN_PROFILE set to
// `profile`; the milliseconds from exec to its "ready" line, negative on
// failure.
inline double time_until_ready(std::vector<std::string> arguments, const std::string& profile)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    // A child must not inherit (and later write) lines still buffered here.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::setenv("VORLEN_PROFILE", profile.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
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
    ::waitpid(child, nullptr, 0);
    // The probe's web processes end on their own; give them a moment so
    // runs do not overlap.
    ::usleep(200 * 1000);
    if (out != "ready\n")
        return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// One line: the least, median and most of the times.
inline void report_times(const std::string& name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%-24s runs %zu  min %.0f ms  median %.0f ms  max %.0f ms  (", name.c_str(), n, times.front(), median,
        times.back());
    for (size_t i = 0; i < n; ++i)
        std::printf("%s%.0f", i ? " " : "", times[i]);
    std::printf(")\n");
}

} // namespace vorlen::bench
