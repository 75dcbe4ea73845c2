// Throughput and latency of the event queue: 8 threads post events that the
// main thread handles through the one GLib source. Prints events per second
// and the post-to-handle latency (p50, p99), first with the posters going
// flat out, then with each posting at a steady pace.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "browser/src/app/event_loop.h"

namespace {

using namespace vorlen::browser;
using Clock = std::chrono::steady_clock;

constexpr int kPosters = 8;

struct Figures {
    double events_per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
};

Figures run(int per_poster, std::chrono::microseconds pace)
{
    const int total = kPosters * per_poster;
    std::vector<int64_t> latencies;
    latencies.reserve(total);
    Clock::time_point first_post;
    Clock::time_point last_handled;

    // The post instant travels as the task number.
    EventLoop loop([&](std::optional<AppEvent> event) -> WakeUp {
        if (!event)
            return WaitForEvent{};
        const auto now = Clock::now();
        const auto& done = std::get<TaskDone>(std::get<UserEvent>(*event));
        latencies.push_back(now.time_since_epoch().count() - static_cast<int64_t>(done.id));
        if (static_cast<int>(latencies.size()) == total) {
            last_handled = now;
            return ExitLoop{0};
        }
        return WaitForEvent{};
    });

    first_post = Clock::now();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([poster = loop.poster(), per_poster, pace] {
            auto next = Clock::now();
            for (int i = 0; i < per_poster; ++i) {
                if (pace.count() > 0) {
                    next += pace;
                    std::this_thread::sleep_until(next);
                }
                const auto id = static_cast<TaskId>(Clock::now().time_since_epoch().count());
                poster.post(UserEvent(TaskDone{id, nullptr}));
            }
        });
    }
    loop.run();
    for (auto& poster : posters)
        poster.join();

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return static_cast<double>(latencies[static_cast<size_t>(p * (latencies.size() - 1))]) / 1000.0;
    };
    const double seconds = std::chrono::duration<double>(last_handled - first_post).count();
    return {total / seconds, percentile(0.50), percentile(0.99)};
}

void print(const char* name, const Figures& f)
{
    std::printf("%-34s %12.0f events/s   p50 %9.1f us   p99 %9.1f us\n", name, f.events_per_second, f.p50_us, f.p99_us);
}

} // namespace

int main()
{
    run(10'000, {}); // warm-up
    print("8 posters, flat out (8 x 200000)", run(200'000, {}));
    print("8 posters, 1 event / 100 us each", run(20'000, std::chrono::microseconds(100)));
    print("8 posters, 1 event / 1 ms each", run(2'000, std::chrono::milliseconds(1)));
    return 0;
}
