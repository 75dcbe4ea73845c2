#include "browser/src/app/event_loop.h"

#include <deque>
#include <mutex>

#include <glib.h>

namespace vorlen::browser {

namespace detail {

struct EventChannel {
    explicit EventChannel(GMainContext* main_context)
        : context(g_main_context_ref(main_context))
    {
    }
    ~EventChannel() { g_main_context_unref(context); }

    bool empty()
    {
        std::lock_guard lock(mutex);
        return events.empty();
    }

    std::mutex mutex;
    std::deque<AppEvent> events;
    bool closed = false;
    GMainContext* const context;
};

} // namespace detail

bool EventPoster::post(AppEvent event) const
{
    if (!m_channel)
        return false;
    bool was_empty = false;
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->closed)
            return false;
        was_empty = m_channel->events.empty();
        m_channel->events.push_back(std::move(event));
    }
    // Only the first event of a batch needs to wake the context: until the
    // queue is empty again the source reports itself ready on every turn.
    if (was_empty)
        g_main_context_wakeup(m_channel->context);
    return true;
}

// The GSource of the loop: GLib asks it whether events wait, and dispatches
// it when they do or when its ready time (the App's next deadline) arrives.
struct EventSourceAccess {
    struct Source {
        GSource base;
        EventLoop* loop;
    };

    static bool ready(GSource* source)
    {
        EventLoop& loop = *reinterpret_cast<Source*>(source)->loop;
        return loop.m_handler && !loop.m_channel->empty();
    }
    static gboolean prepare(GSource* source, gint* timeout)
    {
        *timeout = -1;
        return ready(source);
    }
    static gboolean check(GSource* source) { return ready(source); }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        reinterpret_cast<Source*>(source)->loop->dispatch();
        return G_SOURCE_CONTINUE;
    }

    static GSourceFuncs funcs;
};

GSourceFuncs EventSourceAccess::funcs = {
    EventSourceAccess::prepare, EventSourceAccess::check, EventSourceAccess::dispatch, nullptr, nullptr, nullptr};

namespace {

// Events handled per dispatch before the source yields to the context's
// other sources (input, drawing), so a flood of posts cannot freeze the
// window.
constexpr int kBatch = 64;

} // namespace

EventLoop::EventLoop(Handler handler, core::Clock& clock, GMainContext* context)
    : m_handler(std::move(handler))
    , m_clock(clock)
    , m_context(context ? context : g_main_context_default())
    , m_channel(std::make_shared<detail::EventChannel>(m_context))
{
    m_source = g_source_new(&EventSourceAccess::funcs, sizeof(EventSourceAccess::Source));
    reinterpret_cast<EventSourceAccess::Source*>(m_source)->loop = this;
    g_source_set_name(m_source, "vorlen events");
    g_source_set_priority(m_source, G_PRIORITY_DEFAULT);
    g_source_attach(m_source, m_context);
}

EventLoop::~EventLoop()
{
    std::deque<AppEvent> dropped;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->closed = true;
        dropped.swap(m_channel->events);
    }
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

EventPoster EventLoop::poster() const { return EventPoster(m_channel); }

void EventLoop::set_handler(Handler handler)
{
    m_handler = std::move(handler);
    // Events may be waiting for it.
    g_main_context_wakeup(m_context);
}

void EventLoop::wake_now() { g_source_set_ready_time(m_source, 0); }

void EventLoop::dispatch()
{
    if (m_exit_status)
        return;
    if (!m_handler) {
        // Nothing can be handled yet; `set_handler` wakes the loop.
        g_source_set_ready_time(m_source, -1);
        return;
    }
    bool handled = false;
    for (int i = 0; i < kBatch; ++i) {
        std::optional<AppEvent> event;
        {
            std::lock_guard lock(m_channel->mutex);
            if (m_channel->events.empty())
                break;
            event.emplace(std::move(m_channel->events.front()));
            m_channel->events.pop_front();
        }
        handled = true;
        apply(m_handler(std::move(event)));
        if (m_exit_status)
            return;
    }
    if (!handled) {
        // The deadline came without an event.
        g_source_set_ready_time(m_source, -1);
        apply(m_handler(std::nullopt));
    }
}

void EventLoop::apply(const WakeUp& wake)
{
    if (const auto* at = std::get_if<WakeAt>(&wake)) {
        const auto remaining = at->deadline - m_clock.now();
        if (remaining <= std::chrono::steady_clock::duration::zero()) {
            g_source_set_ready_time(m_source, 0);
            return;
        }
        // Rounded up, so the source never wakes before the deadline.
        const auto micros = std::chrono::ceil<std::chrono::microseconds>(remaining).count();
        g_source_set_ready_time(m_source, g_get_monotonic_time() + micros);
    } else if (std::holds_alternative<WaitForEvent>(wake)) {
        g_source_set_ready_time(m_source, -1);
    } else {
        end(std::get<ExitLoop>(wake).status);
    }
}

void EventLoop::end(int status)
{
    m_exit_status = status;
    std::deque<AppEvent> dropped;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->closed = true;
        dropped.swap(m_channel->events);
    }
    g_source_set_ready_time(m_source, -1);
    if (m_loop)
        g_main_loop_quit(m_loop);
}

int EventLoop::run()
{
    if (!m_exit_status) {
        m_loop = g_main_loop_new(m_context, FALSE);
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
    }
    return m_exit_status.value_or(0);
}

} // namespace vorlen::browser
