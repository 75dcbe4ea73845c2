#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace vorlen::bench {

// Calls per second of work on `threads` threads over about `seconds`.
// `make_work` is called once on each thread and returns what that thread
// calls again and again (so each thread can keep a state of its own).
template <class MakeWork>
double per_second(int threads, double seconds, MakeWork make_work)
{
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            auto work = make_work();
            // Counted apart and summed once at the end: a counter shared by
            // every call would itself keep the threads waiting on each other.
            uint64_t calls = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                work();
                ++calls;
            }
            done.fetch_add(calls, std::memory_order_relaxed);
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    workers.clear();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(done.load()) / elapsed.count();
}

} // namespace vorlen::bench
