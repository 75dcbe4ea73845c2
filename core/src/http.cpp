#include "core/src/http.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <curl/curl.h>

#include "core/src/constants.h"

namespace vorlen::core {

namespace {

constexpr size_t kMaxIdle = 10;
constexpr size_t kMaxIdlePerHost = 3;
constexpr auto kIdleLifetime = std::chrono::seconds(15);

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
    if (length >= 5 && std::string_view(data, 5) == "HTTP/") {
        // A new status line (after a redirect, say) starts a new body.
        transfer->got_status = true;
        transfer->body.clear();
    }
    return length;
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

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
    if (const char* proxy = first_env({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}))
        settings.proxy = proxy;
    if (const char* no_proxy = first_env({"NO_PROXY", "no_proxy"}))
        settings.no_proxy = no_proxy;
    return settings;
}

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

std::string endpoint_origin(std::string_view url)
{
    return url_origin(url).value_or("(malformed endpoint URL)");
}

struct HttpAgent::Impl {
    long timeout_seconds = 30;
    ProxySettings proxy;
    size_t max_body = kMaxResponseBody;

    // Easy handles each keep their connection open between requests; an idle
    // handle is an idle connection.
    struct Idle {
        CURL* handle;
        std::string origin;
        std::chrono::steady_clock::time_point since;
    };
    mutable std::mutex mutex;
    std::deque<Idle> idle; // oldest first

    // DNS answers and TLS sessions are shared between the handles.
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    ~Impl()
    {
        for (Idle& entry : idle)
            curl_easy_cleanup(entry.handle);
        if (share)
            curl_share_cleanup(share);
    }

    CURL* take(const std::string& origin)
    {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        while (!idle.empty() && now - idle.front().since > kIdleLifetime) {
            curl_easy_cleanup(idle.front().handle);
            idle.pop_front();
        }
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->origin == origin) {
                CURL* handle = it->handle;
                idle.erase(std::next(it).base());
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* handle, const std::string& origin)
    {
        std::lock_guard lock(mutex);
        size_t same_host = std::count_if(idle.begin(), idle.end(), [&](const Idle& e) { return e.origin == origin; });
        if (same_host >= kMaxIdlePerHost) {
            auto oldest = std::find_if(idle.begin(), idle.end(), [&](const Idle& e) { return e.origin == origin; });
            curl_easy_cleanup(oldest->handle);
            idle.erase(oldest);
        }
        if (idle.size() >= kMaxIdle) {
            curl_easy_cleanup(idle.front().handle);
            idle.pop_front();
        }
        idle.push_back({handle, origin, std::chrono::steady_clock::now()});
    }
};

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
    if (impl->share) {
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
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
    const std::string origin = endpoint_origin(url);
    CURL* handle = m_impl->take(origin);
    if (!handle)
        return std::unexpected(HttpFailure{HttpFailure::Stage::Transport, "could not start an HTTP request"});

    Transfer transfer;
    // The agent's own bound and the caller's, whichever is smaller.
    transfer.max_body = std::min(m_impl->max_body, body_limit);
    char error_text[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "content-type: application/json");
    // No "Expect: 100-continue" round trip before larger bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, m_impl->timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleLifetime.count()));
    // The proxy is always set explicitly, so libcurl never reads the
    // environment on its own: an empty text means no proxy.
    curl_easy_setopt(handle, CURLOPT_PROXY, m_impl->proxy.proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, m_impl->proxy.no_proxy.empty() ? nullptr : m_impl->proxy.no_proxy.c_str());
    // A proxy's "200 Connection established" is not the endpoint's answer:
    // a tunnel that fails after it is still a transport failure.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    if (m_impl->share)
        curl_easy_setopt(handle, CURLOPT_SHARE, m_impl->share);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    if (result == CURLE_OK) {
        m_impl->give_back(handle, origin);
        return HttpResponse{status, std::move(transfer.body)};
    }
    // A failed transfer may leave its connection in any state: drop it.
    curl_easy_cleanup(handle);
    std::string text = error_text[0] ? error_text : curl_easy_strerror(result);
    if (transfer.over_limit)
        return std::unexpected(HttpFailure{HttpFailure::Stage::Body,
            "the response body is larger than " + std::to_string(transfer.max_body) + " bytes", status});
    // The response code counts only the endpoint's own status lines, never a
    // proxy's answer to CONNECT.
    if (transfer.got_status && status > 0)
        return std::unexpected(HttpFailure{HttpFailure::Stage::Body, std::move(text), status});
    return std::unexpected(HttpFailure{HttpFailure::Stage::Transport, std::move(text)});
}

} // namespace vorlen::core
