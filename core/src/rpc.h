#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/clock.h"
#include "core/src/error.h"
#include "core/src/http.h"

namespace vorlen::core {

// Statistics of one endpoint, shown in the sidebar.
struct RpcStats {
    uint64_t calls = 0;  // calls that succeeded
    uint64_t errors = 0; // calls that failed after their retries
    double total_ms = 0; // summed durations of the successful calls
    std::optional<double> last_ms;
    std::optional<std::string> last_error;
    std::map<std::string, uint64_t> methods; // successful calls by method
};

struct RpcRequest;

inline constexpr uint32_t kPoolRetryLimit = 5;
inline constexpr long kPoolTimeoutSeconds = 30;

// One JSON-RPC endpoint. Shared between the pool, callers and worker
// threads; safe to call from any thread.
class RpcClient {
public:
    RpcClient(std::string url, std::shared_ptr<HttpTransport> transport, uint32_t retry_limit,
        Clock& clock = system_clock());

    const std::string& url() const { return m_url; }
    uint32_t retry_limit() const { return m_retry_limit; }
    RpcStats stats_snapshot() const;

private:
    friend std::vector<Result<nlohmann::ordered_json>> rpc_calls_together(std::span<const RpcRequest> requests);

    // The end of a call that got `response`, or none for a retry.
    struct Outcome;
    Outcome judge(std::string_view method, const HttpResult& response, bool may_retry,
        std::chrono::steady_clock::time_point started);
    uint64_t next_id() { return m_next_id.fetch_add(1, std::memory_order_relaxed) + 1; }
    void record_success(std::string_view method, double ms);
    void record_failure(const std::string& message);

    std::string m_url;
    std::shared_ptr<HttpTransport> m_transport;
    uint32_t m_retry_limit;
    Clock& m_clock;
    std::atomic<uint64_t> m_next_id{0};
    mutable std::mutex m_stats_mutex;
    RpcStats m_stats;
};

// What one answer may take: the bytes of its body and the memory of the
// parsed document. Each is sized by the largest answer the method can
// legally give, so a hostile endpoint can make us hold no more than an honest
// one can.
struct RpcAnswerLimits {
    size_t body;
    size_t memory;
};

// Account lists ("getMultipleAccounts"): 100 accounts, each up to 10 MiB on
// chain (a blob of a site, say), meet the general body cap of 256 MiB; their
// data is base64 text, which takes about its own size once parsed.
inline constexpr RpcAnswerLimits kAccountListAnswer{kMaxResponseBody, kMaxResponseBody + (64u << 20)};
// Every other method answers a few records (a signature, a balance, a
// thousand signature records, one transaction with its logs, a wallet's
// token accounts): 16 MiB of text is far beyond the largest of them.
inline constexpr RpcAnswerLimits kRecordAnswer{16u << 20, 64u << 20};

RpcAnswerLimits rpc_answer_limits(std::string_view method);

// The clients of one cluster in configured order; the first is the
// primary. Never empty.
using RpcPool = std::vector<std::shared_ptr<RpcClient>>;

// Sends one JSON-RPC 2.0 request and returns the answer's `result`.
// Transport failures, HTTP 429 and the node's own "rate limit", "too many
// requests", "node is behind" and "timed out" errors are retried with
// back-off (400 ms doubling) up to the client's retry limit. Every failure
// is an RpcError; texts name the endpoint by its origin only.
[[nodiscard]] Result<nlohmann::ordered_json> rpc_call(RpcClient& client, std::string_view method,
    nlohmann::ordered_json params);

// rpc_call on several clients at once, each answer as rpc_call gives it.
// Every attempt goes to the clients still asking together, through
// post_json_together: no thread is started or woken for a client.
[[nodiscard]] std::vector<Result<nlohmann::ordered_json>> rpc_call_together(std::span<RpcClient* const> clients,
    std::string_view method, const nlohmann::ordered_json& params);

// One call of rpc_calls_together.
struct RpcRequest {
    RpcClient* client;
    std::string_view method;
    const nlohmann::ordered_json* params;
};

// Several calls at once, of any methods and clients, each answer as rpc_call
// gives it, in order. Calls that do not depend on one another's answers
// cost one round trip together instead of one each.
[[nodiscard]] std::vector<Result<nlohmann::ordered_json>> rpc_calls_together(std::span<const RpcRequest> requests);

// {endpoint, calls, errors, totalMs, lastMs, lastError[, methods]}
nlohmann::ordered_json rpc_stats_json(const RpcStats& stats, std::string_view endpoint, bool with_methods);

} // namespace vorlen::core
