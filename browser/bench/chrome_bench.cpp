// The chrome's cost per frame. Natively: `build_chrome_snapshot` and its
// compact dump (what the event loop sends) for a busy window, 60 tabs with
// long titles and a batch of eight transactions waiting for approval.
// Prints p50 and p99 over many builds, of the wall clock and of the thread's
// processor time (which other processes on a busy machine do not inflate);
// the goal is a p99 well under a 16.7 ms frame at 60 Hz.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "core/tests/support/temp_dir.h"
#include "support/chrome_fixtures.h"
#include "support/test_app.h"

namespace {

using namespace vorlen;

struct Figures {
    double p50_us = 0;
    double p99_us = 0;
};

Figures percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double p) { return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

// Wall and thread processor time, in microseconds.
struct Instant {
    double wall = 0;
    double cpu = 0;
    static Instant now()
    {
        timespec wall{};
        timespec cpu{};
        clock_gettime(CLOCK_MONOTONIC, &wall);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {static_cast<double>(wall.tv_sec) * 1e6 + static_cast<double>(wall.tv_nsec) / 1e3,
            static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3};
    }
};

struct Series {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(const Instant& from, const Instant& to)
    {
        wall.push_back(to.wall - from.wall);
        cpu.push_back(to.cpu - from.cpu);
    }
    void print(const char* name) const
    {
        const Figures w = percentiles(wall);
        const Figures c = percentiles(cpu);
        std::printf("  %-22s wall p50 %7.1f us  p99 %7.1f us   cpu p50 %7.1f us  p99 %7.1f us\n", name, w.p50_us,
            w.p99_us, c.p50_us, c.p99_us);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::fill_busy_app(test.app, 60);

    size_t bytes = 0;
    Series build;
    Series total;
    for (int i = 0; i < runs + runs / 10; ++i) {
        const Instant start = Instant::now();
        core::Json snapshot = browser::build_chrome_snapshot(test.app);
        const Instant built = Instant::now();
        const std::string text = core::dump_json(snapshot);
        const Instant dumped = Instant::now();
        bytes = text.size();
        if (i < runs / 10)
            continue; // warm-up
        build.add(start, built);
        total.add(start, dumped);
    }
    std::printf("chrome snapshot, 60 tabs and an 8-transaction review (%zu bytes), %d runs\n", bytes, runs);
    build.print("build");
    total.print("build + compact dump");
    std::printf("  goal: build + dump p99 under 500 us\n");
    return 0;
}
