#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlen::browser {

struct App;
struct Environment;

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
    ApprovalArmed = 10,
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

// Asks for the session file 500 ms after the last of a series of tab
// changes: unlike `schedule_timer` this postpones a pending save. Automation
// runs never write the session.
void schedule_session_save(App& app);

// True in automation mode unless VORLEN_MOTION is set (even empty), so
// automated runs jump to the end of every animation; otherwise the
// desktop's choice.
bool motion_reduced(App& app);
bool motion_reduced(App& app, const Environment& environment);

// The timers that have fallen due, taken out of the App's list in the order
// they run: by kind, and signature watches by activity number.
std::vector<AppTimer> take_due_timers(App& app);

// The App's next deadline; none without timers.
std::optional<std::chrono::steady_clock::time_point> next_deadline(const App& app);

} // namespace vorlen::browser
