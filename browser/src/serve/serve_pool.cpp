#include "browser/src/serve/serve_pool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/request_log.h"
#include "browser/src/profile/history.h"
#include "core/src/site_request.h"
#include "core/src/store.h"

namespace vorlen::browser {

namespace {

core::Json optional_json(const auto& value)
{
    return value ? core::Json(*value) : core::Json(nullptr);
}

std::string_view kind_of(const core::SiteResponse& response)
{
    // No answer is both a route's and a file's, so the order only matters
    // for the last two.
    if (response.route)
        return "program";
    if (response.file)
        return "file";
    if (response.error_kind)
        return "error";
    return "meta";
}

} // namespace

std::string fetch_destination(const char* header)
{
    if (!header)
        return {};
    std::string_view value(header);
    for (char c : value)
        if (c != '\t' && (c < 32 || c > 126))
            return {};
    return std::string(value);
}

std::string_view site_request_type(std::string_view fetch_dest, std::string_view content_type)
{
    struct Destination {
        std::string_view dest;
        std::string_view type;
    };
    static constexpr Destination destinations[] = {
        {"document", "mainFrame"},
        {"frame", "subFrame"},
        {"iframe", "subFrame"},
        {"style", "stylesheet"},
        {"script", "script"},
        {"worker", "script"},
        {"sharedworker", "script"},
        {"serviceworker", "script"},
        {"image", "image"},
        {"font", "font"},
        {"audio", "media"},
        {"video", "media"},
        {"track", "media"},
        {"empty", "xhr"},
    };
    for (const Destination& d : destinations)
        if (d.dest == fetch_dest)
            return d.type;

    const std::string_view media = content_type.substr(0, content_type.find(';'));
    if (media == "text/css")
        return "stylesheet";
    if (media == "text/html")
        return "mainFrame";
    if (media.find("javascript") != std::string_view::npos)
        return "script";
    if (media.starts_with("image/"))
        return "image";
    if (media.starts_with("font/"))
        return "font";
    if (media == "application/json")
        return "xhr";
    return "other";
}

ServedSiteRequest serve_site_job(core::Resolver& resolver, const SiteRequestJob& job, const ServeClocks& clocks)
{
    const auto wall_ms = [&] { return clocks.wall_ms ? clocks.wall_ms() : now_ms(); };
    const uint64_t started_at = wall_ms();
    const auto start = clocks.monotonic->now();

    core::BlobFetchStats stats;
    core::SiteResponse response = core::serve_site_request(resolver, job.uri, stats);

    const double elapsed = std::chrono::duration<double, std::milli>(clocks.monotonic->now() - start).count();
    const std::string content_type = core::find_content_type(response.headers).value_or("");

    std::optional<uint64_t> stored;
    uint64_t blobs = 0;
    std::optional<std::string> encoding;
    if (response.file) {
        stored = response.file->stored;
        blobs = response.file->blob_count;
        encoding = response.file->encoding;
    }
    std::optional<std::string> program;
    std::optional<uint64_t> compute_units;
    if (response.route) {
        program = response.route->program;
        compute_units = response.route->compute_units;
    }
    std::optional<std::string> error;
    if (response.error_kind)
        error = *response.error_kind + ": " + response.error_message;

    core::Json entry = core::Json::object();
    entry["at"] = wall_ms();
    entry["startedAt"] = started_at;
    entry["path"] = request_log_path(job.uri);
    entry["type"] = site_request_type(job.fetch_dest, content_type);
    entry["status"] = response.status;
    entry["ms"] = static_cast<uint64_t>(std::llround(std::max(elapsed, 0.0)));
    entry["bytes"] = static_cast<uint64_t>(response.body.size());
    entry["stored"] = optional_json(stored);
    entry["blobs"] = blobs;
    entry["hits"] = stats.hits;
    entry["misses"] = stats.misses;
    entry["rpcBytes"] = stats.rpc_bytes;
    entry["kind"] = kind_of(response);
    entry["encoding"] = optional_json(encoding);
    entry["program"] = optional_json(program);
    entry["computeUnits"] = optional_json(compute_units);
    entry["error"] = optional_json(error);

    ServedSiteRequest served;
    served.answer = {response.status, std::move(response.headers), std::move(response.body)};
    served.entry = std::move(entry);
    served.started_at_ms = started_at;
    return served;
}

namespace {

// When a request reached the pool, on both of the log's clocks.
struct Arrival {
    uint64_t wall_ms = 0;
    std::chrono::steady_clock::time_point at;
};

Arrival arrival_now(const ServeClocks& clocks)
{
    return {clocks.wall_ms ? clocks.wall_ms() : now_ms(), clocks.monotonic->now()};
}

// A read begun before any request for its URI, with the request that took
// it while it still ran.
struct AheadRead {
    std::optional<ServedSiteRequest> served;
    std::chrono::steady_clock::time_point ended;
    // Answered with an error page: a request that comes later asks again
    // rather than take an old failure.
    bool failed = false;
    std::optional<SiteRequestJob> waiting;
    Arrival arrival;
};

// A read still running, or one that ended well and recently enough to
// answer a request arriving `at`.
bool still_usable(const AheadRead& read, std::chrono::steady_clock::time_point at, std::chrono::milliseconds lifetime)
{
    return !read.served || (!read.failed && at - read.ended <= lifetime);
}

struct QueuedJob {
    SiteRequestJob job;
    // Set for a read ahead, which answers nobody until a request takes it.
    std::shared_ptr<AheadRead> ahead;
};

// The page gets its answer before the log hears of it.
void deliver(SiteRequestJob& job, ServedSiteRequest served, const EventPoster& poster)
{
    if (job.respond)
        job.respond(std::move(served.answer));
    auto record = std::make_unique<RequestLogRecord>(
        RequestLogRecord{std::move(job.webview_name), std::move(served.entry), served.started_at_ms});
    poster.post(UserEvent(RequestLog{std::move(record)}));
}

// Answers a request from a read made before it came. Its log entry starts
// at the request's arrival and lasts as long as the request waited, so the
// page's log shows what the page itself waited for.
void deliver_read(SiteRequestJob job, ServedSiteRequest served, Arrival arrival, const EventPoster& poster,
    const ServeClocks& clocks)
{
    const Arrival now = arrival_now(clocks);
    const double waited = std::chrono::duration<double, std::milli>(now.at - arrival.at).count();
    core::Json& entry = served.entry;
    entry["startedAt"] = arrival.wall_ms;
    entry["at"] = std::max(now.wall_ms, arrival.wall_ms);
    entry["ms"] = static_cast<uint64_t>(std::llround(std::max(waited, 0.0)));
    entry["type"] = site_request_type(job.fetch_dest, core::find_content_type(served.answer.headers).value_or(""));
    served.started_at_ms = arrival.wall_ms;
    deliver(job, std::move(served), poster);
}

} // namespace

// The queue between the scheme handler and the workers. Only one worker
// waits on it at a time while the others wait for the lock; jobs run
// outside the lock, up to one per worker.
struct SiteRequestSender::Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<QueuedJob> jobs;
    // Reads ahead by URI, until a request takes them.
    std::map<std::string, std::shared_ptr<AheadRead>, std::less<>> ahead;
    bool closed = false;
    EventPoster poster;
    ServeClocks clocks;
    std::chrono::milliseconds read_ahead_lifetime = kReadAheadLifetime;
};

namespace {

// Forgets the read of `uri` when it is still the one kept; the channel's
// lock is held.
void forget_read(SiteRequestSender::Channel& channel, const std::string& uri, const AheadRead* read)
{
    if (auto found = channel.ahead.find(uri); found != channel.ahead.end() && found->second.get() == read)
        channel.ahead.erase(found);
}

// A read that ended well and that no request took is dropped, body and
// all, once its lifetime is over: a timer of the main loop, which may be
// set from any thread, does it, so no thread sleeps until then.
void drop_when_lifetime_ends(
    const std::shared_ptr<SiteRequestSender::Channel>& channel, std::string uri, const std::shared_ptr<AheadRead>& read)
{
    struct Expiry {
        std::weak_ptr<SiteRequestSender::Channel> channel;
        std::string uri;
        std::weak_ptr<AheadRead> read;
    };
    const auto ms = std::max<int64_t>(channel->read_ahead_lifetime.count(), 0);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::min<int64_t>(ms, G_MAXUINT)),
        +[](gpointer data) -> gboolean {
            const Expiry& expiry = *static_cast<Expiry*>(data);
            auto channel = expiry.channel.lock();
            auto read = expiry.read.lock();
            if (channel && read) {
                std::lock_guard lock(channel->mutex);
                forget_read(*channel, expiry.uri, read.get());
            }
            return G_SOURCE_REMOVE;
        },
        new Expiry{channel, std::move(uri), read}, +[](gpointer data) { delete static_cast<Expiry*>(data); });
}

} // namespace

SiteRequestSender::SiteRequestSender(std::shared_ptr<Channel> channel)
    : m_channel(std::move(channel))
{
}

SiteRequestSender::~SiteRequestSender()
{
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->closed = true;
    }
    m_channel->ready.notify_all();
}

void SiteRequestSender::send(SiteRequestJob job) const
{
    Channel& channel = *m_channel;
    const Arrival arrival = arrival_now(channel.clocks);
    std::shared_ptr<AheadRead> read;
    {
        std::lock_guard lock(channel.mutex);
        // A read nobody took in time is not kept (nor its body).
        std::erase_if(channel.ahead, [&](const auto& named) {
            return !still_usable(*named.second, arrival.at, channel.read_ahead_lifetime);
        });
        if (auto found = channel.ahead.find(job.uri); found != channel.ahead.end()) {
            read = std::move(found->second);
            channel.ahead.erase(found);
            if (!read->served) {
                // The worker reading it answers this request when it ends.
                read->waiting = std::move(job);
                read->arrival = arrival;
                return;
            }
        }
        if (!read)
            channel.jobs.push_back({std::move(job), nullptr});
    }
    if (read) {
        deliver_read(std::move(job), std::move(*read->served), arrival, channel.poster, channel.clocks);
        return;
    }
    channel.ready.notify_one();
}

void SiteRequestSender::read_ahead(std::string uri) const
{
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->ahead.contains(uri))
            return;
        auto read = std::make_shared<AheadRead>();
        m_channel->ahead.emplace(uri, read);
        SiteRequestJob job;
        job.uri = std::move(uri);
        m_channel->jobs.push_back({std::move(job), std::move(read)});
    }
    m_channel->ready.notify_one();
}

void SiteRequestSender::drop_reads_ahead() const
{
    // The bodies go outside the lock.
    std::map<std::string, std::shared_ptr<AheadRead>, std::less<>> dropped;
    std::lock_guard lock(m_channel->mutex);
    dropped.swap(m_channel->ahead);
}

size_t SiteRequestSender::reads_ahead() const
{
    std::lock_guard lock(m_channel->mutex);
    return m_channel->ahead.size();
}

namespace {

struct Worker {
    std::shared_ptr<SiteRequestSender::Channel> channel;
    std::shared_ptr<core::Resolver> resolver;

    // Takes jobs until the queue is closed and empty.
    void run() const
    {
        const EventPoster& poster = channel->poster;
        const ServeClocks& clocks = channel->clocks;
        for (;;) {
            QueuedJob queued;
            {
                std::unique_lock lock(channel->mutex);
                channel->ready.wait(lock, [&] { return channel->closed || !channel->jobs.empty(); });
                if (channel->jobs.empty())
                    return;
                queued = std::move(channel->jobs.front());
                channel->jobs.pop_front();
            }
            ServedSiteRequest served = serve_site_job(*resolver, queued.job, clocks);
            if (!queued.ahead) {
                deliver(queued.job, std::move(served), poster);
                continue;
            }
            std::optional<SiteRequestJob> waiting;
            Arrival arrival;
            bool kept = false;
            {
                std::lock_guard lock(channel->mutex);
                AheadRead& read = *queued.ahead;
                if (read.waiting) {
                    waiting = std::move(read.waiting);
                    arrival = read.arrival;
                } else {
                    const auto error = served.entry.find("error");
                    read.failed = error != served.entry.end() && !error->is_null();
                    read.served = std::move(served);
                    read.ended = clocks.monotonic->now();
                    // No request takes an old failure: it goes now.
                    if (read.failed)
                        forget_read(*channel, queued.job.uri, &read);
                    else
                        kept = channel->ahead.contains(queued.job.uri);
                }
            }
            if (waiting)
                deliver_read(std::move(*waiting), std::move(served), arrival, poster, clocks);
            else if (kept)
                drop_when_lifetime_ends(channel, queued.job.uri, queued.ahead);
            // The read's body, when dropped, goes with the job here.
            queued.ahead.reset();
        }
    }
};

} // namespace

std::shared_ptr<SiteRequestSender> start_serve_pool(ServePoolSettings settings)
{
    auto channel = std::make_shared<SiteRequestSender::Channel>();
    channel->poster = settings.poster;
    channel->clocks = settings.clocks;
    channel->read_ahead_lifetime = settings.read_ahead_lifetime;
    for (size_t i = 0; i < settings.workers; ++i) {
        Worker worker{channel, settings.resolver};
        try {
            std::thread([worker = std::move(worker)] { worker.run(); }).detach();
        } catch (const std::system_error&) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
    }
    return std::make_shared<SiteRequestSender>(std::move(channel));
}

} // namespace vorlen::browser
