#pragma once

namespace vorlen::browser {

struct App;

// Re-arms the idle-lock timer at the deadline of the published wallet
// snapshot; a locked or unencrypted wallet leaves no idle-lock timer.
// Reads the snapshot only, so it never waits for a job holding the wallet.
void rearm_idle_lock(App& app);

// The idle-lock timer's action. Tries the wallet without waiting: when a
// job holds it the check comes again in a second; a wallet past its
// deadline is locked, and the change reported through `on_wallet_changed`.
void run_idle_lock(App& app);

// Whether the wallet is encrypted and locked, from the state it last
// published: the main thread never waits for a job's scrypt or network time.
bool wallet_published_locked(const App& app);

// Locks the wallet now, as "wallet:lock" and the session's lock ask: the
// guard is only tried, and while a job holds it the lock is tried again
// every 100 ms, off the main thread's time.
void lock_wallet_now(App& app);

// After any change of the wallet: re-arm the idle lock and redraw what
// shows the wallet.
void on_wallet_changed(App& app);

} // namespace vorlen::browser
