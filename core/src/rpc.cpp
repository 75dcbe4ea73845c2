#include "core/src/rpc.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::core {

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{400};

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

Result<Json> rpc_call(RpcClient& client, std::string_view method, Json params)
{
    const auto started = client.m_clock.now();
    const RpcAnswerLimits limits = rpc_answer_limits(method);
    auto finish_failure = [&](CoreError error) -> Result<Json> {
        client.record_failure(error.message());
        return std::unexpected(std::move(error));
    };

    for (uint32_t attempt = 0;; ++attempt) {
        const bool may_retry = attempt < client.m_retry_limit;
        auto backoff = [&] { client.m_clock.sleep_for(kFirstBackoff * (int64_t{1} << attempt)); };

        auto response = client.m_transport->post_json(
            client.m_url, request_body(client.next_id(), method, params), limits.body);
        // A 429 asks for a retry whatever its body holds, even one cut off.
        const long status = response ? response->status : response.error().status;
        if (status == 429 && may_retry) {
            backoff();
            continue;
        }
        if (!response) {
            if (response.error().stage == HttpFailure::Stage::Transport) {
                if (may_retry) {
                    backoff();
                    continue;
                }
                return finish_failure(make_core_error(ErrorKind::RpcError,
                    fmt::format("{} unreachable: {}", endpoint_origin(client.m_url), response.error().text)));
            }
            return finish_failure(make_core_error(ErrorKind::RpcError,
                fmt::format("{}: {} answered with something that is not JSON ({})", method,
                    endpoint_origin(client.m_url), response.error().text)));
        }
        auto body = parse_json(response->body, limits.memory);
        if (!body)
            return finish_failure(make_core_error(ErrorKind::RpcError,
                fmt::format("{}: {} answered with something that is not JSON ({})", method,
                    endpoint_origin(client.m_url), body.error())));

        if (body->is_object() && body->contains("error") && !(*body)["error"].is_null()) {
            const Json& error = (*body)["error"];
            std::string message = "unknown error";
            if (error.is_object() && error.contains("message") && error["message"].is_string())
                message = error["message"].get<std::string>();
            if (may_retry && is_retryable_message(message)) {
                backoff();
                continue;
            }
            CoreError failure = make_core_error(ErrorKind::RpcError, fmt::format("{}: {}", method, message));
            if (error.is_object() && error.contains("data"))
                failure.set_data(error["data"]);
            return finish_failure(std::move(failure));
        }

        Json result = (body->is_object() && body->contains("result")) ? std::move((*body)["result"]) : Json();
        const std::chrono::duration<double, std::milli> elapsed = client.m_clock.now() - started;
        client.record_success(method, elapsed.count());
        return result;
    }
}

Json rpc_stats_json(const RpcStats& stats, std::string_view endpoint, bool with_methods)
{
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
        Json methods = Json::object();
        for (const auto& [name, count] : stats.methods)
            methods[name] = count;
        record["methods"] = std::move(methods);
    }
    return record;
}

} // namespace vorlen::core
