#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlen::core {

// Proxy settings of the JSON-RPC client, read from the environment once.
struct ProxySettings {
    // Empty: no proxy.
    std::string proxy;
    // Comma-separated hosts or domain suffixes that bypass the proxy; "*"
    // means all.
    std::string no_proxy;
};

// The first set of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy; NO_PROXY, else no_proxy.
ProxySettings proxy_settings_from_environment();

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpFailure {
    enum class Stage {
        // No status line arrived: no connection, name resolution, TLS,
        // timeout before the answer, a malformed URL.
        Transport,
        // A status line arrived but the body could not be read to its end
        // (broken connection, timeout, over the size limit).
        Body,
    };
    Stage stage;
    std::string text;
    // The answer's HTTP status when one arrived (a Body failure), else 0.
    long status = 0;
};

// The largest response body an agent reads unless told otherwise.
inline constexpr size_t kMaxResponseBody = 256u << 20;

// How JSON-RPC requests travel: HttpAgent over the network, or whatever a
// test or a fuzz target feeds answers from.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // POSTs a JSON body. Statuses 4xx and 5xx are answers, not failures; a
    // body longer than `body_limit` bytes is a failure of the Body stage.
    virtual std::expected<HttpResponse, HttpFailure> post_json(const std::string& url, const std::string& body,
        size_t body_limit) = 0;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// One request of post_json_together.
struct HttpPost {
    HttpTransport& transport;
    const std::string& url;
    const std::string& body;
    size_t body_limit = kMaxResponseBody;
};

// Sends the requests at once and waits for every answer, given in order.
// Requests through HttpAgents travel together on the calling thread, as one
// would drive them by hand: no thread is woken for a request, so a quorum
// read costs the slowest endpoint's round trip and nothing more. Requests
// through any other transport are asked one after another.
std::vector<HttpResult> post_json_together(std::span<const HttpPost> posts);

// An HTTP client for JSON-RPC: one global timeout per request, redirects (at
// most 10), TLS 1.2+ verified against the system's CA store, the proxy from
// the environment, and idle connections kept for reuse (at most 10 in all,
// 3 per host, 15 seconds each) and a bound on the body it reads. Safe to use
// from many threads at once.
class HttpAgent final : public HttpTransport {
public:
    static std::shared_ptr<HttpAgent> create(long timeout_seconds, ProxySettings proxy,
        size_t max_body = kMaxResponseBody);
    ~HttpAgent() override;

    std::expected<HttpResponse, HttpFailure> post_json(const std::string& url, const std::string& body,
        size_t body_limit = kMaxResponseBody) override;

    size_t idle_connections() const;

    // The agent's state: its idle connections, its settings, its shared DNS
    // and TLS caches (known to its source file only).
    struct Impl;

private:
    friend std::vector<HttpResult> post_json_together(std::span<const HttpPost> posts);
    explicit HttpAgent(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// With the proxy from the environment.
std::shared_ptr<HttpAgent> build_http_agent(long timeout_seconds, size_t max_body = kMaxResponseBody);

// The origin of an absolute URL as a web page sees it:
// "scheme://host[:port]", the port only when it is not the scheme's default;
// "null" for schemes without a tuple origin; none when it does not parse.
std::optional<std::string> url_origin(std::string_view url);

// The origin of an endpoint URL (url_origin): endpoint URLs often carry an
// API key in their user info, path or query, so texts that can reach a page
// name an endpoint by its origin only.
std::string endpoint_origin(std::string_view url);

} // namespace vorlen::core
