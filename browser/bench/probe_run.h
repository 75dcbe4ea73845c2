#pragma once

// Times a probe program from exec to the lines it prints ("ready", and
// "painted" for its first frame on screen), for the benchmarks that compare
// the browser with a bare WebKitGTK program.

#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/support/process_table.h"

namespace vorlen::bench {

// Set in a probe's environment when its memory is measured after "ready".
inline constexpr const char* kHoldVariable = "VORLEN_BENCH_HOLD";

namespace detail {

// What a probe has told its measurer, and whether it watches for its
// window's first painted text as well.
struct ProbeLines {
    bool ready = false;
    bool painted = false;
    bool watching = false;
};

inline ProbeLines& probe_lines()
{
    static ProbeLines lines;
    return lines;
}

// Prints one of the probe's lines, once. Tearing the window down is not
// part of a measurement: the probe ends once it has told all it measures,
// unless its memory is to be read (its page then settles until the
// measurer ends it).
inline void tell(const char* line, bool& told)
{
    if (std::exchange(told, true))
        return;
    std::fputs(line, stdout);
    std::fflush(stdout);
    const ProbeLines& lines = probe_lines();
    if (lines.ready && (lines.painted || !lines.watching) && !std::getenv(kHoldVariable))
        ::_exit(0);
}

// Whether a part of the window, read back from the X server, shows text:
// two of its pixels far apart in brightness. Until its page draws, a part
// is one colour (the window's background or the view's), light or dark.
inline bool shows_text(GdkWindow* window, const GdkRectangle& part)
{
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, part.x, part.y, part.width, part.height);
    if (!pixels)
        return false;
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guint8* data = gdk_pixbuf_read_pixels(pixels);
    int darkest = 3 * 255;
    int lightest = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
            const guint8* p = data + y * stride + x * channels;
            const int sum = p[0] + p[1] + p[2];
            darkest = std::min(darkest, sum);
            lightest = std::max(lightest, sum);
        }
    g_object_unref(pixels);
    return lightest - darkest > 300;
}

} // namespace detail

// The probe's end of start-up: the measurement stops at this line.
inline void ready()
{
    detail::tell("ready\n", detail::probe_lines().ready);
}

// What a person sees of start-up: after each frame the window paints, the
// `parts` (window coordinates) are read back from the X server, and the
// first frame in which every part shows text prints "painted". The probe
// then ends after both lines.
inline void watch_first_paint(GtkWidget* window, std::vector<GdkRectangle> parts)
{
    detail::probe_lines().watching = true;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock) {
        std::fputs("probe: the window has no frame clock\n", stderr);
        ::_exit(1);
    }
    struct Watch {
        GtkWidget* window;
        std::vector<GdkRectangle> parts;
    };
    g_signal_connect_data(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frames, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        GdkWindow* drawn = gtk_widget_get_window(watch->window);
        if (!drawn)
            return;
        for (const GdkRectangle& part : watch->parts)
            if (!detail::shows_text(drawn, part))
                return;
        // Reading the screen back once a frame would weigh on the page
        // settling after it, whose memory may still be read.
        g_signal_handlers_disconnect_by_data(frames, data);
        detail::tell("painted\n", detail::probe_lines().painted);
    }),
        new Watch{window, std::move(parts)}, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
        GConnectFlags(0));
}

// The memory of a process tree: the proportional set size of the root and
// all its descendants (WebKit's web and network processes), in MB; what the
// processes share is divided among them, so the sum is what the tree costs
// the machine. Also by command name: how many processes and their sum.
//
// The PSS of mapped files (the libraries, above all WebKit's and the GL
// driver's) is divided among every process on the machine that maps them,
// inside the tree or not: it falls while other WebKit programs run and
// rises when the tree is alone. The anonymous and shared-memory parts
// (heaps, JS, tiles, the buffers the web processes paint into) belong to
// the tree alone, so they are counted apart; they are the figure that holds
// still under other load.
struct TreeMemory {
    double pss_mb = 0;
    double anon_mb = 0;
    double shmem_mb = 0;
    double file_mb = 0;
    std::map<std::string, std::pair<int, double>> by_command;

    double own_mb() const { return anon_mb + shmem_mb; }
};

inline TreeMemory tree_memory(pid_t root)
{
    std::map<pid_t, std::vector<testing::ProcessStat>> children;
    for (testing::ProcessStat& process : testing::process_table())
        children[process.parent].push_back(std::move(process));
    TreeMemory memory;
    // Each process with the name its memory is counted under.
    std::vector<std::pair<pid_t, std::string>> pending{{root, "(program)"}};
    while (!pending.empty()) {
        const auto [pid, command] = pending.back();
        pending.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        double mb = 0;
        const std::pair<const char*, double*> parts[] = {
            {"Pss_Anon:", &memory.anon_mb}, {"Pss_Shmem:", &memory.shmem_mb}, {"Pss_File:", &memory.file_mb}};
        for (std::string line; std::getline(rollup, line);) {
            if (line.starts_with("Pss:"))
                mb += std::atof(line.c_str() + 4) / 1024;
            for (const auto& [field, sum] : parts)
                if (line.starts_with(field))
                    *sum += std::atof(line.c_str() + std::strlen(field)) / 1024;
        }
        auto& [count, sum] = memory.by_command[command];
        ++count;
        sum += mb;
        memory.pss_mb += mb;
        for (const testing::ProcessStat& child : children[pid])
            pending.emplace_back(child.pid, child.name);
    }
    return memory;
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

// How long a probe's page is left to settle after "ready" before its
// memory is read: VORLEN_BENCH_SETTLE_MS, else two seconds.
inline int settle_ms()
{
    const char* told = std::getenv("VORLEN_BENCH_SETTLE_MS");
    const int ms = told ? std::atoi(told) : 0;
    return ms > 0 ? ms : 2000;
}

// A probe run's times from exec, in milliseconds; negative for a line that
// did not come.
struct ProbeTimes {
    double ready_ms = -1;
    double painted_ms = -1;
};

// Runs `arguments` (the program first) with VORLEN_PROFILE set to
// `profile`, and times its "ready" line and, with `painted`, its "painted"
// line (in either order). With `memory`, the probe is left running for its
// page to settle and the memory of its process tree is read before it is
// ended. A probe that has not told all within a minute is ended.
inline ProbeTimes time_probe(
    std::vector<std::string> arguments, const std::string& profile, TreeMemory* memory, bool painted)
{
    ProbeTimes times;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return times;
    // A child must not inherit (and later write) lines still buffered here.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::setenv("VORLEN_PROFILE", profile.c_str(), 1);
        if (memory)
            ::setenv(kHoldVariable, "1", 1);
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    const auto since_start = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::string out;
    const auto told = [&] { return times.ready_ms >= 0 && (!painted || times.painted_ms >= 0); };
    while (!told() && since_start() < 60'000) {
        pollfd wait{pipe_fds[0], POLLIN, 0};
        if (::poll(&wait, 1, 1000) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = out.find('\n')) != std::string::npos; out.erase(0, end + 1)) {
            const std::string line = out.substr(0, end);
            double* slot = line == "ready" ? &times.ready_ms : line == "painted" ? &times.painted_ms : nullptr;
            if (slot && *slot < 0)
                *slot = since_start();
        }
    }
    if (memory && told()) {
        ::usleep(static_cast<useconds_t>(settle_ms()) * 1000);
        *memory = tree_memory(child);
    }
    ::kill(child, SIGTERM);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    // The probe's web processes end on their own; give them a moment so
    // runs do not overlap.
    ::usleep(200 * 1000);
    return times;
}

// The milliseconds from exec to the probe's "ready" line, negative on
// failure.
inline double time_until_ready(
    std::vector<std::string> arguments, const std::string& profile, TreeMemory* memory = nullptr)
{
    return time_probe(std::move(arguments), profile, memory, false).ready_ms;
}

inline double median_of(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One line: the least, median and most of the values (times in ms unless
// `unit` says otherwise).
inline void report_times(const std::string& name, std::vector<double> times, const char* unit = "ms")
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = median_of(times);
    std::printf("%-24s runs %zu  min %.0f %s  median %.0f %s  max %.0f %s  (", name.c_str(), n, times.front(), unit,
        median, unit, times.back(), unit);
    for (size_t i = 0; i < n; ++i)
        std::printf("%s%.0f", i ? " " : "", times[i]);
    std::printf(")\n");
}

// One probe's series: exec to "ready", and the tree's memory once settled.
struct ProbeSeries {
    std::vector<double> ms;
    std::vector<double> pss_mb;
    std::vector<double> own_mb;
    // The last run's memory by process.
    TreeMemory last;

    void add(double run_ms, TreeMemory memory)
    {
        ms.push_back(run_ms);
        pss_mb.push_back(memory.pss_mb);
        own_mb.push_back(memory.own_mb());
        last = std::move(memory);
    }
};

// The memory of a series' last run by process and by kind, on one line.
inline void report_processes(const std::string& name, const ProbeSeries& series)
{
    std::printf("%-24s last run's PSS by process:", name.c_str());
    for (const auto& [command, use] : series.last.by_command)
        std::printf("  %s %dx %.0f MB", command.c_str(), use.first, use.second);
    std::printf("  (anon %.0f, shmem %.0f, files %.0f MB)\n", series.last.anon_mb, series.last.shmem_mb,
        series.last.file_mb);
}

// The browser's least and median times and its median memory over the bare
// program's.
inline void report_ratios(const std::string& name, const ProbeSeries& browser, const ProbeSeries& bare)
{
    const auto least = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
    std::printf("%-24s time min %.2fx  median %.2fx   PSS median %.0f MB / %.0f MB = %.2fx   anon+shmem median "
                "%.0f MB / %.0f MB = %.2fx\n",
        name.c_str(), least(browser.ms) / least(bare.ms), median_of(browser.ms) / median_of(bare.ms),
        median_of(browser.pss_mb), median_of(bare.pss_mb), median_of(browser.pss_mb) / median_of(bare.pss_mb),
        median_of(browser.own_mb), median_of(bare.own_mb), median_of(browser.own_mb) / median_of(bare.own_mb));
}

} // namespace vorlen::bench
