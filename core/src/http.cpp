/*
 * Posts JSON through libcurl, one request or several at a time, driven from the calling thread.
 * Each request borrows a lane from its agent's idle list or gets a new one, all lanes are driven
 * in one poll loop, and each outcome becomes a response or a failure in the order of the posts. A
 * lane returns to the idle list only after a completed transfer and is closed otherwise. One mutex
 * per agent guards the idle list and the origin cache. Callbacks write into the request records,
 * which must stay at their addresses until the requests are finished.
 */
#include "core/src/http.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <poll.h>

#include <curl/curl.h>

#include "core/src/constants.h"

namespace vorlen::core {

namespace {

constexpr size_t kMaxIdle = 10;
// Counted by origin, so two ports on one host each have their own allowance within the total.
constexpr size_t kMaxIdlePerHost = 3;
constexpr auto kIdleLifetime = std::chrono::seconds(15);

// A variable that is set but empty counts as unset, and the search moves on to the next name.
const char* first_env(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (const char* value = std::getenv(name); value && *value)
            return value;
    }
    return nullptr;
}

void global_init()
{
    // libcurl's global set-up must come before its handles are used; call_once also makes threads
    // that create agents at the same moment wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    size_t max_body = kMaxResponseBody;
    std::string body;
    bool got_status = false;
    bool over_limit = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // The bound is inclusive: with a limit of 10 and 8 bytes held, 2 more are taken, while 3 more
    // stop the transfer. The flag lets finish name the real cause, since libcurl itself reports
    // only a failed write.
    if (transfer->body.size() + length > transfer->max_body) {
        transfer->over_limit = true;
        return 0; // aborts the transfer
    }
    transfer->body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // libcurl passes one header line per call, status lines included, without a terminating zero;
    // hence the length test and the sized view.
    if (length >= 5 && std::string_view(data, 5) == "HTTP/") {
        // A new status line (after a redirect, say) starts a new body.
        transfer->got_status = true;
        transfer->body.clear();
    }
    return length;
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The text belongs to libcurl and is freed with curl_free after copying. A part that is absent,
// such as a port not written in the URL, comes back as empty text.
std::string url_part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

} // namespace

ProxySettings proxy_settings_from_environment()
{
    ProxySettings settings;
    // One proxy serves http and https endpoints alike: the first non-empty variable in this order
    // wins.
    if (const char* proxy = first_env({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}))
        settings.proxy = proxy;
    if (const char* no_proxy = first_env({"NO_PROXY", "no_proxy"}))
        settings.no_proxy = no_proxy;
    return settings;
}

// The result is scheme, host and any port that is not the scheme's default: https on port 443
// loses the port, https on 8899 keeps it. None means that the URL did not parse or has no host.
std::optional<std::string> url_origin(std::string_view url)
{
    CurlUrl parsed(curl_url(), &curl_url_cleanup);
    // Any scheme parses, as a browser's URL parser would; only http(s) and
    // ws(s) have a tuple origin.
    if (!parsed
        || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    const char* default_port = scheme == "http" || scheme == "ws" ? "80"
        : scheme == "https" || scheme == "wss"                    ? "443"
                                                                  : nullptr;
    // This is the text "null", the serialised form of an opaque origin, and not the empty optional
    // used for a malformed URL.
    if (!default_port)
        return std::string("null");
    std::string host = url_part(parsed.get(), CURLUPART_HOST);
    if (host.empty())
        return std::nullopt;
    std::string origin = scheme + "://" + host;
    if (std::string port = url_part(parsed.get(), CURLUPART_PORT); !port.empty() && port != default_port)
        origin += ":" + port;
    return origin;
}

// Path, query and user name are left out of the result, and a malformed URL is replaced by a fixed
// text instead of being repeated.
std::string endpoint_origin(std::string_view url)
{
    return url_origin(url).value_or("(malformed endpoint URL)");
}

namespace {

// An easy handle with a multi handle of its own. Requests are driven
// through the multi interface so that several can travel together on one
// thread; the multi handle holds the connection cache, so the pair kept
// together is one idle connection, reused by the next request to its
// origin.
struct Lane {
    // A lane is copied as two plain pointers and has no destructor, so whoever holds it must
    // either give it back or close it, and do so once.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    void close()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

} // namespace

struct HttpAgent::Impl {
    long timeout_seconds = 30;
    ProxySettings proxy;
    size_t max_body = kMaxResponseBody;

    struct Idle {
        Lane lane;
        std::string origin;
        std::chrono::steady_clock::time_point since;
    };
    // Guards idle and origins. It is mutable because the const idle count locks it too.
    mutable std::mutex mutex;
    std::deque<Idle> idle; // oldest first

    // DNS answers and TLS sessions are shared between the handles.
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own number for it. They are
    // apart from the agent's mutex because libcurl takes them in the middle of transfers.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    // Lanes go first: libcurl refuses to free a share object while easy handles are still attached
    // to it.
    ~Impl()
    {
        for (Idle& entry : idle)
            entry.lane.close();
        if (share)
            curl_share_cleanup(share);
    }

    // Endpoint URLs by origin, so that a request does not parse its URL
    // again: a pool asks the same few URLs all the time.
    std::unordered_map<std::string, std::string> origins;

    std::string origin_of(const std::string& url)
    {
        std::lock_guard lock(mutex);
        if (auto it = origins.find(url); it != origins.end())
            return it->second;
        // A simple bound on memory: the 65th distinct URL empties the map and is then stored as
        // its only entry. The origin is returned by value, so clearing does not disturb earlier
        // callers.
        if (origins.size() >= 64)
            origins.clear();
        return origins.emplace(url, endpoint_origin(url)).first->second;
    }

    Lane take(const std::string& origin)
    {
        {
            std::lock_guard lock(mutex);
            const auto now = std::chrono::steady_clock::now();
            // The oldest entry is at the front, so the sweep can stop at the first one that is
            // still fresh.
            while (!idle.empty() && now - idle.front().since > kIdleLifetime) {
                idle.front().lane.close();
                idle.pop_front();
            }
            // Searched from the newest end, where the connection is least likely to have been
            // closed by the server.
            for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
                if (it->origin == origin) {
                    Lane lane = it->lane;
                    // A reverse iterator's base lies one element past the one it refers to, so
                    // stepping once more before taking the base gives the matched entry itself.
                    idle.erase(std::next(it).base());
                    return lane;
                }
            }
        }
        // New handles are made outside the lock, so other threads need not wait. If either one
        // fails, both are released and the caller sees a null easy handle.
        Lane lane{curl_easy_init(), curl_multi_init()};
        if (!lane.easy || !lane.multi)
            lane.close();
        return lane;
    }

    void give_back(Lane lane, const std::string& origin)
    {
        std::lock_guard lock(mutex);
        size_t same_host = std::count_if(idle.begin(), idle.end(), [&](const Idle& e) { return e.origin == origin; });
        // The limit per origin is applied before the total. With 10 idle lanes, 3 of them to this
        // origin, the oldest of those 3 goes, 9 remain, and no other origin loses a lane.
        if (same_host >= kMaxIdlePerHost) {
            auto oldest = std::find_if(idle.begin(), idle.end(), [&](const Idle& e) { return e.origin == origin; });
            oldest->lane.close();
            idle.erase(oldest);
        }
        if (idle.size() >= kMaxIdle) {
            idle.front().lane.close();
            idle.pop_front();
        }
        idle.push_back({lane, origin, std::chrono::steady_clock::now()});
    }

    void set_options(CURL* handle, const std::string& url, const std::string& body, curl_slist* headers) const
    {
        // Clears what the previous request set, while live connections, which are the reason for
        // keeping the lane, survive.
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the body must outlive the transfer. The
        // explicit size on the next line means it need not end at a zero byte.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        // libcurl copies string options like this one, so the temporary may go at the end of the
        // statement.
        curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
        // This limits the whole transfer, connecting included, and not just a silent spell.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout_seconds);
        // Keeps libcurl from using signals for timeouts, which would not work in a program with
        // several threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // This is the lowest version accepted; newer ones may still be negotiated.
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to match the host name, while the line above checks its chain
        // of trust.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        // Gives libcurl the same age limit as the idle list, so it does not reuse a connection
        // that has waited longer.
        curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleLifetime.count()));
        // The proxy is always set explicitly, so libcurl never reads the
        // environment on its own: an empty text means no proxy.
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy.no_proxy.empty() ? nullptr : proxy.no_proxy.c_str());
        // A proxy's "200 Connection established" is not the endpoint's
        // answer: a tunnel that fails after it is still a transport failure.
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (share)
            curl_easy_setopt(handle, CURLOPT_SHARE, share);
    }
};

namespace {

// One request on its way: the lane it travels in, the sockets and the
// timer libcurl asked us to watch for it, and what came back.
struct InFlight {
    HttpAgent::Impl* agent = nullptr;
    // Its distance from the start of the posts is also the index of the answer.
    const HttpPost* post = nullptr;
    std::string origin;
    Lane lane;
    Transfer transfer;
    // Starts out empty, so finish can tell whether libcurl wrote a detailed message.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    std::vector<std::pair<curl_socket_t, short>> sockets;
    // Empty when libcurl has cancelled its timer.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool done = false;
    CURLcode result = CURLE_OK;
};

int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*)
{
    // The pointer is null once finish has detached the request, because libcurl may still report
    // sockets of a lane that has gone idle.
    if (!user)
        return 0;
    auto& sockets = static_cast<InFlight*>(user)->sockets;
    // Removing before adding leaves one entry per socket, holding the latest wishes.
    // CURL_POLL_INOUT has both bits set, so it passes both tests below.
    std::erase_if(sockets, [&](const auto& watched) { return watched.first == socket; });
    if (what != CURL_POLL_REMOVE) {
        short events = 0;
        if (what & CURL_POLL_IN)
            events |= POLLIN;
        if (what & CURL_POLL_OUT)
            events |= POLLOUT;
        sockets.emplace_back(socket, events);
    }
    return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user)
{
    if (!user)
        return 0;
    auto& deadline = static_cast<InFlight*>(user)->deadline;
    // A negative value cancels the timer. Zero asks for action at once, which makes the deadline
    // now and so due on the loop's next turn.
    if (timeout_ms < 0)
        deadline.reset();
    else
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
}

void collect(InFlight& request)
{
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(request.lane.multi, &pending)) {
        if (message->msg == CURLMSG_DONE) {
            request.done = true;
            request.result = message->data.result;
        }
    }
}

// Each action is followed by collect, so the done flag is current as soon as this returns.
void act(InFlight& request, curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(request.lane.multi, socket, events, &running);
    collect(request);
}

// Drives every started request to its end on this thread.
void drive(std::vector<InFlight>& requests)
{
    std::vector<pollfd> fds;
    std::vector<InFlight*> owners;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        for (InFlight& request : requests) {
            // This also starts a transfer: adding the easy handle makes libcurl ask for a timer,
            // and its expiry here causes the first action.
            if (!request.done && request.deadline && *request.deadline <= now) {
                // Cleared before acting, because the action may set a new timer through on_timer,
                // and clearing afterwards would lose it.
                request.deadline.reset();
                act(request, CURL_SOCKET_TIMEOUT, 0);
            }
        }
        // Rebuilt on each turn, since an action can change the watched sockets. owners[i] is the
        // request behind fds[i], so the two lists must grow together.
        fds.clear();
        owners.clear();
        std::optional<std::chrono::steady_clock::time_point> wake;
        bool pending = false;
        for (InFlight& request : requests) {
            if (request.done)
                continue;
            pending = true;
            for (const auto& [socket, events] : request.sockets) {
                fds.push_back({socket, events, 0});
                owners.push_back(&request);
            }
            // libcurl keeps a timer while a transfer runs (its own timeout
            // at the latest); a second is only a guard against a lost one.
            if (!request.deadline)
                request.deadline = now + std::chrono::seconds(1);
            if (!wake || *request.deadline < *wake)
                wake = request.deadline;
        }
        if (!pending)
            return;
        now = std::chrono::steady_clock::now();
        // The earliest deadline may have passed since the check at the top, and ppoll rejects a
        // negative time.
        const auto wait = std::max(*wake - now, std::chrono::steady_clock::duration::zero());
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        // A wait of 1.5 seconds is 1,500,000,000 ns, which splits into 1 second and 500,000,000
        // ns.
        const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
        // With no sockets to watch yet, this simply sleeps until the earliest deadline.
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready <= 0)
            continue; // a timeout or a signal: the timers are checked above
        for (size_t i = 0; i < fds.size(); ++i) {
            // An earlier socket in this same pass may have finished the request, after which its
            // other entries are stale.
            if (fds[i].revents == 0 || owners[i]->done)
                continue;
            int events = 0;
            if (fds[i].revents & POLLIN)
                events |= CURL_CSELECT_IN;
            if (fds[i].revents & POLLOUT)
                events |= CURL_CSELECT_OUT;
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                events |= CURL_CSELECT_ERR;
            act(*owners[i], fds[i].fd, events);
        }
    }
}

// Ends one request whose transfer is done. The status is read first; then the lane is detached
// from the request record, which goes away when post_json_together returns while the lane may live
// on in the idle list.
HttpResult finish(InFlight& request)
{
    CURL* handle = request.lane.easy;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An easy handle must leave its multi handle before it can be added again or freed. The
    // connection stays in the multi handle's cache.
    curl_multi_remove_handle(request.lane.multi, handle);
    curl_multi_setopt(request.lane.multi, CURLMOPT_SOCKETDATA, nullptr);
    curl_multi_setopt(request.lane.multi, CURLMOPT_TIMERDATA, nullptr);
    // The handle lets go of the header list before the list is freed.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(request.headers);
    request.headers = nullptr;

    // OK means that an HTTP answer arrived in full, whatever its status: a 500 is returned as a
    // response too.
    if (request.result == CURLE_OK) {
        request.agent->give_back(request.lane, request.origin);
        return HttpResponse{status, std::move(request.transfer.body)};
    }
    // A failed transfer may leave its connection in any state: drop it.
    request.lane.close();
    std::string text = request.error_text[0] ? request.error_text : curl_easy_strerror(request.result);
    // Tested before the general case below, which would also match once a status line has been
    // seen but would carry libcurl's less helpful text.
    if (request.transfer.over_limit)
        return std::unexpected(HttpFailure{HttpFailure::Stage::Body,
            "the response body is larger than " + std::to_string(request.transfer.max_body) + " bytes", status});
    // The response code counts only the endpoint's own status lines, never a
    // proxy's answer to CONNECT.
    if (request.transfer.got_status && status > 0)
        return std::unexpected(HttpFailure{HttpFailure::Stage::Body, std::move(text), status});
    // No answer from the endpoint was seen, so this failure carries no status.
    return std::unexpected(HttpFailure{HttpFailure::Stage::Transport, std::move(text)});
}

} // namespace

HttpAgent::HttpAgent(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

HttpAgent::~HttpAgent() = default;

std::shared_ptr<HttpAgent> HttpAgent::create(long timeout_seconds, ProxySettings proxy, size_t max_body)
{
    global_init();
    auto impl = std::make_unique<Impl>();
    impl->timeout_seconds = timeout_seconds;
    impl->proxy = std::move(proxy);
    impl->max_body = max_body;
    impl->share = curl_share_init();
    // Without a share object the agent still works; its handles then just do not share DNS answers
    // and TLS sessions.
    if (impl->share) {
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // The callbacks get this raw pointer. It stays valid when the unique_ptr is moved below,
        // since the object itself does not move.
        curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
        curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                static_cast<Impl*>(user)->share_locks[data].lock();
            });
        curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<Impl*>(user)->share_locks[data].unlock();
        });
    }
    return std::shared_ptr<HttpAgent>(new HttpAgent(std::move(impl)));
}

std::shared_ptr<HttpAgent> build_http_agent(long timeout_seconds, size_t max_body)
{
    return HttpAgent::create(timeout_seconds, proxy_settings_from_environment(), max_body);
}

size_t HttpAgent::idle_connections() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->idle.size();
}

std::expected<HttpResponse, HttpFailure> HttpAgent::post_json(const std::string& url, const std::string& body,
    size_t body_limit)
{
    const HttpPost post{*this, url, body, body_limit};
    // One post gives one answer, so front exists.
    return std::move(post_json_together(std::span(&post, 1)).front());
}

// Sets up every request before any is driven, then waits for them all, so the slowest one sets the
// time. The posts and their bodies must stay in place until this returns. An empty span gives an
// empty result.
std::vector<HttpResult> post_json_together(std::span<const HttpPost> posts)
{
    std::vector<std::optional<HttpResult>> answers(posts.size());
    // Reserved up front: libcurl's callbacks keep pointers into it.
    std::vector<InFlight> requests;
    requests.reserve(posts.size());
    for (size_t i = 0; i < posts.size(); ++i) {
        const HttpPost& post = posts[i];
        auto* agent = dynamic_cast<HttpAgent*>(&post.transport);
        if (!agent) {
            // Another kind of transport is called directly and runs to its end here, before the
            // prepared requests are driven.
            answers[i] = post.transport.post_json(post.url, post.body, post.body_limit);
            continue;
        }
        HttpAgent::Impl& impl = *agent->m_impl;
        std::string origin = impl.origin_of(post.url);
        Lane lane = impl.take(origin);
        // One test is enough, because take clears both handles when either is missing.
        if (!lane.easy) {
            answers[i] = std::unexpected(HttpFailure{HttpFailure::Stage::Transport, "could not start an HTTP request"});
            continue;
        }
        InFlight& request = requests.emplace_back();
        request.agent = &impl;
        request.post = &post;
        request.origin = std::move(origin);
        request.lane = lane;
        // The agent's own bound and the caller's, whichever is smaller.
        request.transfer.max_body = std::min(impl.max_body, post.body_limit);
        request.headers = curl_slist_append(request.headers, "content-type: application/json");
        // No "Expect: 100-continue" round trip before larger bodies.
        request.headers = curl_slist_append(request.headers, "Expect:");
        // This comes before the callback options below, since it resets the easy handle and would
        // wipe them.
        impl.set_options(lane.easy, post.url, post.body, request.headers);
        curl_easy_setopt(lane.easy, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(lane.easy, CURLOPT_WRITEDATA, &request.transfer);
        curl_easy_setopt(lane.easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(lane.easy, CURLOPT_HEADERDATA, &request.transfer);
        curl_easy_setopt(lane.easy, CURLOPT_ERRORBUFFER, request.error_text);
        // The multi callbacks must be in place before the handle is added, as adding it already
        // calls on_timer.
        curl_multi_setopt(lane.multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
        curl_multi_setopt(lane.multi, CURLMOPT_SOCKETDATA, &request);
        curl_multi_setopt(lane.multi, CURLMOPT_TIMERFUNCTION, &on_timer);
        curl_multi_setopt(lane.multi, CURLMOPT_TIMERDATA, &request);
        if (CURLMcode added = curl_multi_add_handle(lane.multi, lane.easy); added != CURLM_OK) {
            // Marked as done so that drive passes over it. finish then closes the lane and reports
            // a transport failure with this text.
            request.done = true;
            request.result = CURLE_FAILED_INIT;
            std::snprintf(request.error_text, sizeof request.error_text, "%s", curl_multi_strerror(added));
        }
    }
    drive(requests);
    // Answers return to the position of their post. If posts 0 and 2 use HTTP and post 1 another
    // transport, the second request's pointer lies 2 past the start and fills answer 2.
    for (InFlight& request : requests)
        answers[static_cast<size_t>(request.post - posts.data())] = finish(request);

    std::vector<HttpResult> out;
    out.reserve(answers.size());
    // Each slot is filled by now: by another transport, by a failed start, or by finish.
    for (auto& answer : answers)
        out.push_back(std::move(*answer));
    return out;
}

} // namespace vorlen::core
