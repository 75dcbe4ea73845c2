#pragma once

#include <functional>
#include <memory>

namespace vorlen::browser {

// Locks the wallet with the session: when the computer is about to sleep
// (logind's PrepareForSleep on the system bus), when logind locks this
// process's own session, and when the screen saver turns on (the
// freedesktop and GNOME ScreenSaver's ActiveChanged on the session bus).
// While the wallet is unlocked it holds a logind "delay" inhibitor for
// sleep, closed once the wallet is locked, so the lock comes before the
// sleep. Buses are only joined where they already exist, and without
// blocking: without a bus or a service nothing happens.
class SessionLock {
public:
    // `lock` runs on the main thread.
    explicit SessionLock(std::function<void()> lock);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // Follows the wallet's published state.
    void wallet_unlocked(bool unlocked);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vorlen::browser
