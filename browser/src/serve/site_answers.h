#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "browser/src/serve/serve_pool.h"

struct _GMainContext;
struct _GSource;

namespace vorlen::browser {

// Carries serve workers' answers to the main thread, where WebKit may be
// called. It has its own queue and GLib source rather than the App's event
// queue: the App's source is not dispatched again while it runs a nested
// loop (the context menu), and pages must keep loading meanwhile.
class SiteAnswerQueue {
public:
    // Runs on the main context's thread with each answer, in arrival order.
    using Handler = std::function<void(uint64_t request, SiteAnswer answer)>;

    explicit SiteAnswerQueue(Handler handler, _GMainContext* context = nullptr);
    ~SiteAnswerQueue();
    SiteAnswerQueue(const SiteAnswerQueue&) = delete;
    SiteAnswerQueue& operator=(const SiteAnswerQueue&) = delete;

    // A responder for one request, usable from any thread. After the queue
    // is gone its answer is dropped where it was given.
    SiteResponder responder(uint64_t request) const;

    struct Channel;

private:
    friend struct SiteAnswerSource;
    void dispatch();

    Handler m_handler;
    std::shared_ptr<Channel> m_channel;
    _GSource* m_source = nullptr;
};

} // namespace vorlen::browser
