#pragma once

#include <bitset>
#include <chrono>
#include <functional>

#include "browser/src/app/events.h"

namespace vorlen::browser {

// Returns the free pages of every heap arena to the system.
void trim_free_heap();

// Gives the heap's free memory back to the system once start-up has
// settled. Start-up's reads, parses and buffers, on the main thread and on
// each serving worker (every thread allocates from an arena of its own),
// leave free pages that the allocator otherwise keeps for later. Runs
// once, from the main loop, `delay` after all three interface pages first
// loaded; nothing runs once the object is gone.
class SettledTrim {
public:
    explicit SettledTrim(
        std::chrono::milliseconds delay = std::chrono::seconds(1), std::function<void()> trim = trim_free_heap);
    ~SettledTrim();
    SettledTrim(const SettledTrim&) = delete;
    SettledTrim& operator=(const SettledTrim&) = delete;

    // Sees every event the App is given.
    void saw(const AppEvent& event);

private:
    std::chrono::milliseconds m_delay;
    std::function<void()> m_trim;
    // The interface pages that have loaded, by `UiWebviewId`.
    std::bitset<3> m_loaded;
    bool m_scheduled = false;
    unsigned m_source = 0;
};

} // namespace vorlen::browser
