/*
 * Sends JSON-RPC calls over HTTP in rounds and sorts each answer into a result, a failure or a
 * retry. The single-call and single-method forms both wrap their arguments for rpc_calls_together,
 * which posts all open requests at once, passes each response to judge and repeats the round for
 * those told to retry. Statistics belong to the client, are guarded by its own mutex and change
 * once per finished call, so attempts that are retried do not count as errors.
 */
#include "core/src/rpc.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::core {

namespace {

// Doubled after each attempt: 400, 800, 1600, 3200 and 6400 ms, so a call using 5 retries waits
// 12.4 seconds in all, besides the requests themselves.
constexpr std::chrono::milliseconds kFirstBackoff{400};

// Takes the message by value because it is lower-cased in place. "Rate limit exceeded" thus
// matches "rate limit", wherever the phrase stands in the text.
bool is_retryable_message(std::string message)
{
    for (char& c : message)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view phrase : {"rate limit", "too many requests", "node is behind", "timed out"}) {
        if (message.find(phrase) != std::string::npos)
            return true;
    }
    return false;
}

std::string request_body(uint64_t id, std::string_view method, const Json& params)
{
    Json request;
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = std::string(method);
    request["params"] = params;
    return dump_json_pretty(request);
}

} // namespace

RpcAnswerLimits rpc_answer_limits(std::string_view method)
{
    return method == "getMultipleAccounts" ? kAccountListAnswer : kRecordAnswer;
}

RpcClient::RpcClient(std::string url, std::shared_ptr<HttpTransport> transport, uint32_t retry_limit, Clock& clock)
    : m_url(std::move(url))
    , m_transport(std::move(transport))
    , m_retry_limit(retry_limit)
    , m_clock(clock)
{
}

// Returns a copy made under the lock, so the counters and the last error in one snapshot belong
// together.
RpcStats RpcClient::stats_snapshot() const
{
    std::lock_guard lock(m_stats_mutex);
    return m_stats;
}

void RpcClient::record_success(std::string_view method, double ms)
{
    std::lock_guard lock(m_stats_mutex);
    ++m_stats.calls;
    m_stats.total_ms += ms;
    m_stats.last_ms = ms;
    ++m_stats.methods[std::string(method)];
}

void RpcClient::record_failure(const std::string& message)
{
    std::lock_guard lock(m_stats_mutex);
    ++m_stats.errors;
    m_stats.last_error = message;
}

// What one answer means for its call: the call's end (a result or a
// failure), or a retry after the back-off.
struct RpcClient::Outcome {
    // Empty means ask again. A set value ends the call even when it holds an error, so the outer
    // optional must be tested before the inner Result.
    std::optional<Result<Json>> result;
};

RpcClient::Outcome RpcClient::judge(std::string_view method, const HttpResult& response, bool may_retry,
    std::chrono::steady_clock::time_point started)
{
    const RpcAnswerLimits limits = rpc_answer_limits(method);
    // Records the message before the error is moved into the outcome, since it cannot be relied on
    // afterwards.
    auto failure = [&](CoreError error) -> Outcome {
        record_failure(error.message());
        return Outcome{std::unexpected(std::move(error))};
    };
    // A 429 asks for a retry whatever its body holds, even one cut off.
    const long status = response ? response->status : response.error().status;
    // With no retry left, a 429 goes through the checks below like any other answer, so a JSON
    // error in its body still supplies the message.
    if (status == 429 && may_retry)
        return {};
    if (!response) {
        // A transport failure may be retried. A failure at another stage ends the call at once,
        // even with attempts left.
        if (response.error().stage == HttpFailure::Stage::Transport) {
            if (may_retry)
                return {};
            return failure(make_core_error(ErrorKind::RpcError,
                fmt::format("{} unreachable: {}", endpoint_origin(m_url), response.error().text)));
        }
        return failure(make_core_error(ErrorKind::RpcError,
            fmt::format("{}: {} answered with something that is not JSON ({})", method, endpoint_origin(m_url),
                response.error().text)));
    }
    // This bounds the memory of the parsed document. The size of the text was already limited by
    // the body limit given with the post.
    auto body = parse_json(response->body, limits.memory);
    if (!body)
        return failure(make_core_error(ErrorKind::RpcError,
            fmt::format("{}: {} answered with something that is not JSON ({})", method, endpoint_origin(m_url),
                body.error())));

    // Some nodes send "error": null beside a result, and that counts as no error.
    if (body->is_object() && body->contains("error") && !(*body)["error"].is_null()) {
        const Json& error = (*body)["error"];
        std::string message = "unknown error";
        if (error.is_object() && error.contains("message") && error["message"].is_string())
            message = error["message"].get<std::string>();
        if (may_retry && is_retryable_message(message))
            return {};
        CoreError failed = make_core_error(ErrorKind::RpcError, fmt::format("{}: {}", method, message));
        // The node's extra data travels with the error because the message text does not include
        // it.
        if (error.is_object() && error.contains("data"))
            failed.set_data(error["data"]);
        return failure(std::move(failed));
    }

    // An answer without a result member, or one that is not an object, such as [], is a success
    // holding null. Callers have to check the shape of what they get.
    Json result = (body->is_object() && body->contains("result")) ? std::move((*body)["result"]) : Json();
    // The time runs from the start of the whole call, so it includes earlier attempts, the
    // back-offs between them and the wait for the slowest answer of the round.
    const std::chrono::duration<double, std::milli> elapsed = m_clock.now() - started;
    record_success(method, elapsed.count());
    return Outcome{std::move(result)};
}

Result<Json> rpc_call(RpcClient& client, std::string_view method, Json params)
{
    // One client gives exactly one result, so front() has an element. The params live in this
    // frame until the call returns, which the pointer in the request needs.
    RpcClient* const clients[] = {&client};
    return std::move(rpc_call_together(clients, method, params).front());
}

std::vector<Result<Json>> rpc_call_together(std::span<RpcClient* const> clients, std::string_view method,
    const Json& params)
{
    std::vector<RpcRequest> requests;
    requests.reserve(clients.size());
    for (RpcClient* client : clients)
        requests.push_back({client, method, &params});
    return rpc_calls_together(requests);
}

std::vector<Result<Json>> rpc_calls_together(std::span<const RpcRequest> requests)
{
    std::vector<std::optional<Result<Json>>> results(requests.size());
    std::vector<std::chrono::steady_clock::time_point> started;
    for (const RpcRequest& request : requests)
        started.push_back(request.client->m_clock.now());
    // Holds the indexes of the requests still open, so results land in the caller's order
    // whichever round they finish in.
    std::vector<size_t> asking(requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
        asking[i] = i;

    std::vector<std::string> bodies;
    std::vector<HttpPost> posts;
    for (uint32_t attempt = 0; !asking.empty(); ++attempt) {
        bodies.clear();
        posts.clear();
        bodies.reserve(asking.size()); // the posts keep references into it
        // A retry is a new request with a fresh id from its client's counter, so the bodies are
        // rebuilt in each round.
        for (size_t i : asking)
            bodies.push_back(request_body(requests[i].client->next_id(), requests[i].method, *requests[i].params));
        for (size_t k = 0; k < asking.size(); ++k) {
            const RpcRequest& request = requests[asking[k]];
            posts.push_back(HttpPost{*request.client->m_transport, request.client->m_url, bodies[k],
                rpc_answer_limits(request.method).body});
        }
        // The responses follow the order of asking, not of requests: with requests 0 and 2 open,
        // responses[1] answers request 2.
        std::vector<HttpResult> responses = post_json_together(posts);

        std::vector<size_t> retry;
        for (size_t k = 0; k < asking.size(); ++k) {
            const size_t i = asking[k];
            RpcClient& client = *requests[i].client;
            // Attempts count from 0, so a limit of 5 allows six posts: attempts 0 to 4 may ask for
            // a retry and attempt 5 must end the call.
            RpcClient::Outcome outcome
                = client.judge(requests[i].method, responses[k], attempt < client.m_retry_limit, started[i]);
            if (outcome.result)
                results[i] = std::move(*outcome.result);
            else
                retry.push_back(i);
        }
        asking = std::move(retry);
        // Every call still asking is at the same attempt: one back-off
        // serves them all, on the first one's clock.
        if (!asking.empty())
            requests[asking.front()].client->m_clock.sleep_for(kFirstBackoff * (int64_t{1} << attempt));
    }

    std::vector<Result<Json>> out;
    out.reserve(results.size());
    // Each slot is filled by now, because an index leaves asking only with a result and judge must
    // give one once retries are used up.
    for (auto& result : results)
        out.push_back(std::move(*result));
    return out;
}

Json rpc_stats_json(const RpcStats& stats, std::string_view endpoint, bool with_methods)
{
    // JSON has no form for NaN or infinity, so these become null, as does a duration that was not
    // measured yet.
    auto finite_or_null = [](std::optional<double> value) {
        return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
    };
    Json record;
    record["endpoint"] = std::string(endpoint);
    record["calls"] = stats.calls;
    record["errors"] = stats.errors;
    record["totalMs"] = finite_or_null(stats.total_ms);
    record["lastMs"] = finite_or_null(stats.last_ms);
    record["lastError"] = stats.last_error ? Json(*stats.last_error) : Json(nullptr);
    if (with_methods) {
        // Starts as an object so that a client without successful calls shows {} rather than null.
        Json methods = Json::object();
        for (const auto& [name, count] : stats.methods)
            methods[name] = count;
        record["methods"] = std::move(methods);
    }
    return record;
}

} // namespace vorlen::core
