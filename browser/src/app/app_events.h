#pragma once

#include "browser/src/app/event_loop.h"
#include "browser/src/app/events.h"

namespace vorlen::browser {

struct App;

// The App's one entry for events, on the main thread: acts on the event,
// then (but for a close request) runs the timers that have fallen due, and
// returns when the loop should call again.
WakeUp handle_app_event(App& app, AppEvent event);

// A deadline came without an event: runs the due timers.
WakeUp handle_app_wake(App& app);

// The loop's handler over both.
EventLoop::Handler app_event_handler(App& app);

} // namespace vorlen::browser
