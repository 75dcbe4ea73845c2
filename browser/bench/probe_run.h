#pragma once

// Times a probe program from exec to the line "ready" it prints, for the
// benchmarks that compare the browser with a bare WebKitGTK program.

#include <gtk/gtk.h>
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

// A probe's end: the measurement stops at this line; tearing the window
// down is not part of it. A probe whose memory is measured goes on running
// (its page settling) until the measurer ends it.
inline void ready()
{
    static bool told = false;
    if (std::exchange(told, true))
        return;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (!std::getenv(kHoldVariable))
        ::_exit(0);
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

// Runs `arguments` (the program first) with VORLEN_PROFILE set to
// `profile`; the milliseconds from exec to its "ready" line, negative on
// failure. With `memory`, the probe is left running for its page to settle
// and the memory of its process tree is read before it is ended.
inline double time_until_ready(
    std::vector<std::string> arguments, const std::string& profile, TreeMemory* memory = nullptr)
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
    std::string out;
    char buffer[64];
    ssize_t n = 0;
    while (out.find('\n') == std::string::npos && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    const auto end = std::chrono::steady_clock::now();
    if (memory) {
        ::usleep(static_cast<useconds_t>(settle_ms()) * 1000);
        *memory = tree_memory(child);
        ::kill(child, SIGTERM);
    }
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    // The probe's web processes end on their own; give them a moment so
    // runs do not overlap.
    ::usleep(200 * 1000);
    // A probe left running may write more after its first line.
    if (!out.starts_with("ready\n"))
        return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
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
