#pragma once

#include <chrono>
#include <cstdint>

namespace vorlen::browser {

struct App;

// What an App timer does when it falls due; the values order due timers.
enum class TimerKind : uint64_t {
    ChromeSnapshot = 0,
    SidebarSnapshot = 1,
    SessionSave = 2,
    StoreSave = 3,
    WalletRefresh = 4,
    ChainMetrics = 5,
    AnimationStep = 6,
    OverlayRelease = 7,
    IdleLock = 8,
    SignatureWatch = 9,
};

struct AppTimer {
    std::chrono::steady_clock::time_point deadline;
    TimerKind kind = TimerKind::ChromeSnapshot;
    // The activity number of a signature watch; unused by the other kinds.
    uint64_t payload = 0;
};

// Asks for `kind` after the delay. A pending timer of the kind (of the kind
// and payload for signature watches) keeps the earlier of the two
// deadlines and its payload, so a burst of requests is served once and no
// request waits past its own deadline.
void schedule_timer(App& app, std::chrono::nanoseconds delay, TimerKind kind, uint64_t payload = 0);
void schedule_timer(App& app, uint64_t seconds, uint32_t nanoseconds, TimerKind kind, uint64_t payload = 0);

} // namespace vorlen::browser
