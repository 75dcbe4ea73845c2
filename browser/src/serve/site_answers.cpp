/*
 * Hands answers from any thread to a handler run by a GLib main context. A responder appends its
 * answer to a locked queue and wakes the context if the queue was empty; the context then finds
 * the custom source ready and dispatches a batch to the handler. Responders share ownership of the
 * channel, not of the queue object, so they may outlive it and then drop their answers.
 */
#include "browser/src/serve/site_answers.h"

#include <deque>
#include <mutex>
#include <utility>

#include <glib.h>

namespace vorlen::browser {

struct SiteAnswerQueue::Channel {
    explicit Channel(GMainContext* main_context)
        : context(g_main_context_ref(main_context))
    {
    }
    ~Channel() { g_main_context_unref(context); }

    bool waiting()
    {
        std::lock_guard lock(mutex);
        return !answers.empty();
    }

    std::mutex mutex;
    std::deque<std::pair<uint64_t, SiteAnswer>> answers;
    bool closed = false;
    // The channel holds its own reference because a responder wakes the context after releasing
    // the lock, when the queue object may already be gone.
    GMainContext* const context;
};

// GLib allocates this struct by size and hands it back as a GSource pointer, so `base` must stay
// the first member and no constructor runs for the others.
struct SiteAnswerSource {
    GSource base;
    SiteAnswerQueue* queue;

    static gboolean prepare(GSource* source, gint* timeout)
    {
        *timeout = -1;
        return reinterpret_cast<SiteAnswerSource*>(source)->queue->m_channel->waiting();
    }
    static gboolean check(GSource* source)
    {
        return reinterpret_cast<SiteAnswerSource*>(source)->queue->m_channel->waiting();
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        reinterpret_cast<SiteAnswerSource*>(source)->queue->dispatch();
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs funcs;
};

GSourceFuncs SiteAnswerSource::funcs
    = {SiteAnswerSource::prepare, SiteAnswerSource::check, SiteAnswerSource::dispatch, nullptr, nullptr, nullptr};

SiteAnswerQueue::SiteAnswerQueue(Handler handler, GMainContext* context)
    : m_handler(std::move(handler))
    , m_channel(std::make_shared<Channel>(context ? context : g_main_context_default()))
{
    m_source = g_source_new(&SiteAnswerSource::funcs, sizeof(SiteAnswerSource));
    // Set before the source is attached, since prepare and check follow this pointer.
    reinterpret_cast<SiteAnswerSource*>(m_source)->queue = this;
    g_source_set_name(m_source, "vorlen site answers");
    g_source_set_priority(m_source, G_PRIORITY_DEFAULT);
    g_source_attach(m_source, m_channel->context);
}

SiteAnswerQueue::~SiteAnswerQueue()
{
    // Declared outside the locked block so that the undelivered bodies are freed after the mutex
    // is released.
    std::deque<std::pair<uint64_t, SiteAnswer>> dropped;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->closed = true;
        dropped.swap(m_channel->answers);
    }
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

SiteResponder SiteAnswerQueue::responder(uint64_t request) const
{
    return [channel = m_channel, request](SiteAnswer answer) {
        bool was_empty = false;
        {
            std::lock_guard lock(channel->mutex);
            if (channel->closed)
                return;
            was_empty = channel->answers.empty();
            channel->answers.emplace_back(request, std::move(answer));
        }
        // Until the queue is empty again the source is ready on every turn;
        // only the first answer of a batch has to wake the context.
        if (was_empty)
            g_main_context_wakeup(channel->context);
    };
}

void SiteAnswerQueue::dispatch()
{
    // A bounded batch, so a burst of answers cannot keep input and drawing
    // waiting.
    constexpr int kBatch = 32;
    // With 40 answers queued, one turn handles 32; prepare then reports the remaining 8 as ready
    // for the next.
    for (int i = 0; i < kBatch; ++i) {
        std::optional<std::pair<uint64_t, SiteAnswer>> next;
        {
            std::lock_guard lock(m_channel->mutex);
            if (m_channel->answers.empty())
                return;
            next.emplace(std::move(m_channel->answers.front()));
            m_channel->answers.pop_front();
        }
        // The handler runs without the lock, so workers can keep queueing and the handler may
        // itself use a responder without deadlock.
        if (m_handler)
            m_handler(next->first, std::move(next->second));
    }
}

} // namespace vorlen::browser
