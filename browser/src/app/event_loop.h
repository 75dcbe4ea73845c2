#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "browser/src/app/events.h"
#include "core/src/clock.h"

struct _GMainContext;
struct _GSource;
struct _GMainLoop;

namespace vorlen::browser {

namespace detail {
struct EventChannel;
}

// The sending end of the event loop: a cheap, copyable handle that posts
// from any thread. Events are handled on the main thread one at a time, and
// the events of one poster in the order it posted them.
class EventPoster {
public:
    EventPoster() = default;

    // False when the event was dropped: the loop has ended (or this poster
    // was never connected), and the event with whatever it carries is
    // destroyed on the calling thread without running.
    bool post(AppEvent event) const;
    bool post(UserEvent event) const { return post(AppEvent(std::move(event))); }
    bool post(WindowEvent event) const { return post(AppEvent(std::move(event))); }

private:
    friend class EventLoop;
    explicit EventPoster(std::shared_ptr<detail::EventChannel> channel)
        : m_channel(std::move(channel))
    {
    }

    std::shared_ptr<detail::EventChannel> m_channel;
};

// The receiving end: one GSource on a GLib main context (the default one
// unless told), so the window toolkit's own events and ours share one loop.
// A post wakes the context; the source hands each event to the handler,
// then sleeps until the deadline the handler returns. Everything but
// posting happens on the thread that owns the context.
//
// GLib never dispatches a source while it is already dispatching, so a
// handler that runs a nested loop (a popup menu) is not re-entered: events
// posted meanwhile wait until it returns.
class EventLoop {
public:
    // Called with an event, or with none when the last deadline arrived.
    using Handler = std::move_only_function<WakeUp(std::optional<AppEvent>)>;

    // Deadlines are read on `clock`, the App's monotonic clock. Without a
    // handler, events wait in the queue until one is set: start-up hands the
    // poster to the window's signal handlers before the App exists.
    explicit EventLoop(Handler handler = {}, core::Clock& clock = core::system_clock(), _GMainContext* context = nullptr);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    EventPoster poster() const;

    // Main thread only, and not from within the handler.
    void set_handler(Handler handler);

    // Runs the main context until the handler asks to exit, and returns the
    // handler's status. Posts after that are dropped.
    int run();

    // The exit status once the handler asked to exit.
    std::optional<int> exit_status() const { return m_exit_status; }

    // Ask for a handler call without an event at once, as if a deadline had
    // passed; for the first pass after start-up.
    void wake_now();

private:
    friend struct EventSourceAccess;
    // One dispatch of the source: a bounded batch of events, or the deadline.
    void dispatch();
    void apply(const WakeUp& wake);
    void end(int status);

    Handler m_handler;
    core::Clock& m_clock;
    _GMainContext* m_context;
    std::shared_ptr<detail::EventChannel> m_channel;
    _GSource* m_source = nullptr;
    _GMainLoop* m_loop = nullptr;
    std::optional<int> m_exit_status;
};

} // namespace vorlen::browser
