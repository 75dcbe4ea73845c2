#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/src/app/event_loop.h"
#include "core/src/bytes.h"
#include "core/src/clock.h"
#include "core/src/json.h"
#include "core/src/site_response.h"

namespace vorlen::core {
class Resolver;
}

namespace vorlen::browser {

// How many sol:// requests are served at once; later ones wait their turn
// in arrival order.
inline constexpr size_t kServeWorkers = 8;

// How long after its end a read ahead may still answer the first request
// for its URI. The launch page's first request comes once WebKit has
// started, which on a busy machine takes seconds.
inline constexpr std::chrono::milliseconds kReadAheadLifetime{30'000};

// The answer to one sol:// request as WebKit gets it. The body is shared
// with the core's file cache, never copied.
struct SiteAnswer {
    uint16_t status = 200;
    core::HeaderList headers;
    core::SharedBytes body;
};

// Answers a request once, from a serve worker. It must not touch WebKit:
// the shell's responder only queues the answer for the main thread.
using SiteResponder = std::move_only_function<void(SiteAnswer)>;

// One queued sol:// request. It holds copies only, never WebKit's request.
struct SiteRequestJob {
    // "tab-" and the tab id of the requesting web view.
    std::string webview_name;
    // The whole URI, query included.
    std::string uri;
    // The request's "sec-fetch-dest" header as `fetch_destination` keeps it.
    std::string fetch_dest;
    SiteResponder respond;
};

// The clocks of the request log: wall-clock milliseconds for `at` and
// `startedAt`, the monotonic clock for `ms`.
struct ServeClocks {
    core::Clock* monotonic = &core::system_clock();
    // Empty for the system's clock.
    std::function<uint64_t()> wall_ms;
};

// A request header value as the log may use it: visible ASCII and tabs
// only, else nothing.
std::string fetch_destination(const char* header);

// The kind of resource a request is, from its fetch destination, else from
// the part of the content type before ";" (as it stands, case-sensitive).
std::string_view site_request_type(std::string_view fetch_dest, std::string_view content_type);

// One served request: the answer for WebKit and the log entry.
struct ServedSiteRequest {
    SiteAnswer answer;
    core::Json entry;
    uint64_t started_at_ms = 0;
};

// Serves one request through the core and describes it for the tab's
// request log. Never fails: the core answers failures with its error page.
ServedSiteRequest serve_site_job(core::Resolver& resolver, const SiteRequestJob& job, const ServeClocks& clocks = {});

// The sending end of the serve pool's queue. Any thread may send; the pool's
// workers end once every sender is gone and the queue is empty.
class SiteRequestSender {
public:
    struct Channel;
    explicit SiteRequestSender(std::shared_ptr<Channel> channel);
    ~SiteRequestSender();
    SiteRequestSender(const SiteRequestSender&) = delete;
    SiteRequestSender& operator=(const SiteRequestSender&) = delete;

    // Queues the job for the next free worker; returns at once. The first
    // request for a URI read ahead takes that read instead, answered at once
    // when it has ended, else as soon as it ends.
    void send(SiteRequestJob job) const;

    // Serves `uri` on a worker now, before anything asks for it: the page a
    // launch opens is read while the window and WebKit start. A read that
    // ended in an error page is dropped as it ends, one that no request took
    // when its lifetime ends (the main loop's timer, no thread waits for
    // it): the request is then served anew. A URI already being read ahead
    // is not read again.
    void read_ahead(std::string uri) const;

    // Drops every read ahead, ended or running: the page it was for has
    // gone elsewhere, and no request will take it.
    void drop_reads_ahead() const;

    // How many reads ahead are kept for a request to take.
    size_t reads_ahead() const;

private:
    std::shared_ptr<Channel> m_channel;
};

struct ServePoolSettings {
    std::shared_ptr<core::Resolver> resolver;
    // Where each request's log entry goes, after its answer.
    EventPoster poster;
    size_t workers = kServeWorkers;
    ServeClocks clocks = {};
    std::chrono::milliseconds read_ahead_lifetime = kReadAheadLifetime;
};

// Starts the workers (detached: they outlive nothing but their queue) and
// returns the queue's sending end. A worker the system will not start
// stops the program.
std::shared_ptr<SiteRequestSender> start_serve_pool(ServePoolSettings settings);

} // namespace vorlen::browser
