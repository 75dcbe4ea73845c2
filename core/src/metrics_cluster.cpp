/*
 * Reads cluster and account facts over RPC and shapes them into JSON. The fetch functions make one
 * call each: some pass the error on, others turn it into none or an empty array, and that choice
 * decides which failures cluster_stats survives. cluster_stats runs the primary's reads and a
 * probe of each client together, with every task writing to a variable of its own, and looks at
 * the results only after run_together returns. The balance and signature reads stand apart from
 * it.
 */
#include "core/src/metrics.h"

#include <chrono>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/src/rpc.h"
#include "core/src/together.h"

namespace vorlen::core {

namespace {

// JSON has no NaN or infinity, so such rates become null. They are not dropped, which keeps the
// rate lists of one stats object aligned sample by sample.
Json rates_json(const std::vector<double>& rates)
{
    Json out = Json::array();
    for (double rate : rates)
        out.push_back(std::isfinite(rate) ? Json(rate) : Json(nullptr));
    return out;
}

// The error for a task that ended without filling its result, as opposed to a call that reported
// its own failure.
CoreError no_result() { return make_core_error(ErrorKind::RpcError, "RPC worker panicked"); }

uint64_t unix_millis()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0; the cast to unsigned would otherwise turn the negative
    // count into a huge one.
    if (since.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace

Json probe_endpoint(RpcClient& client, const Json& params, Clock& clock)
{
    // The time covers the whole rpc_call and is reported only when the call succeeds.
    const auto start = clock.now();
    Result<Json> slot = rpc_call(client, "getSlot", params);
    const double ms = std::chrono::duration<double, std::milli>(clock.now() - start).count();

    Json probe;
    probe["endpoint"] = client.url();
    if (slot) {
        probe["ok"] = true;
        probe["slot"] = std::move(*slot);
        probe["pingMs"] = std::isfinite(ms) ? Json(ms) : Json(nullptr);
    } else {
        probe["ok"] = false;
        probe["error"] = slot.error().message();
    }
    // items() only refers to the value it walks, so the statistics are held in a variable for the
    // length of the loop.
    const Json stats = rpc_stats_json(client.stats_snapshot(), client.url(), false);
    for (const auto& [key, value] : stats.items()) {
        // The endpoint set above stays. Any other key of the statistics is written last and would
        // replace a probe key of the same name.
        if (key != "endpoint")
            probe[key] = value;
    }
    return probe;
}

Result<Json> fetch_block_height(RpcClient& client, const Json& params)
{
    return rpc_call(client, "getBlockHeight", params);
}

Result<Json> fetch_epoch_info(RpcClient& client, const Json& params)
{
    return rpc_call(client, "getEpochInfo", params);
}

std::optional<Json> fetch_node_version(RpcClient& client)
{
    Result<Json> version = rpc_call(client, "getVersion", Json::array());
    if (!version)
        return std::nullopt;
    return std::move(*version);
}

Json fetch_perf_samples(RpcClient& client)
{
    Result<Json> samples = rpc_call(client, "getRecentPerformanceSamples", Json::array({30}));
    // Only a failed call is replaced; a successful answer is passed on whatever its type, which is
    // why cluster_stats tests for an array.
    return samples ? std::move(*samples) : Json::array();
}

// Gives one rate per sample, in the order given: 1200 transactions over 60 seconds make 20. A
// value that is not a number counts as missing, and a period of 0 gives infinity or NaN, which
// rates_json later writes as null.
std::vector<double> sample_rates(std::span<const Json> samples, std::string_view numerator)
{
    auto number = [](const Json& value) -> std::optional<double> {
        if (value.is_number())
            return value.get<double>();
        return std::nullopt;
    };
    std::vector<double> rates;
    rates.reserve(samples.size());
    for (const Json& sample : samples) {
        const Json& top = json_member(sample, numerator);
        const double period = number(json_member(sample, "samplePeriodSecs")).value_or(std::nan(""));
        rates.push_back(number(top).value_or(0.0) / period);
    }
    return rates;
}

Result<Json> cluster_stats(std::span<const std::shared_ptr<RpcClient>> clients, Clock& clock)
{
    // front() below is undefined on an empty span.
    if (clients.empty())
        return fail(ErrorKind::RpcError, "no RPC endpoints to read from");
    const Json params = Json::array({Json{{"commitment", "confirmed"}}});
    RpcClient& primary = *clients.front();

    std::optional<Result<Json>> height;
    std::optional<Result<Json>> epoch;
    std::optional<Json> version;
    Json samples = Json::array();
    // Sized before the tasks start, so each probe writes to its own element and the vector does
    // not reallocate under them.
    std::vector<std::optional<Json>> probes(clients.size());

    std::vector<std::function<void()>> tasks = {
        [&] { height.emplace(fetch_block_height(primary, params)); },
        [&] { epoch.emplace(fetch_epoch_info(primary, params)); },
        [&] { version = fetch_node_version(primary); },
        [&] { samples = fetch_perf_samples(primary); },
    };
    // `i` is captured by value because the tasks run after the loop has moved on; the rest is
    // captured by reference and must outlive run_together.
    for (size_t i = 0; i < clients.size(); ++i)
        tasks.push_back([&, i] { probes[i] = probe_endpoint(*clients[i], params, clock); });
    detail::run_together(tasks);

    // The outer optional is empty when the task left no result, and the inner Result holds the
    // call's own error. If both height and epoch failed, the height's error is the one returned.
    if (!height || !*height)
        return std::unexpected(height ? std::move(*height).error() : no_result());
    if (!epoch || !*epoch)
        return std::unexpected(epoch ? std::move(*epoch).error() : no_result());

    std::vector<Json> ordered;
    // The node lists the newest sample first; reversed, the rates run from oldest to newest. An
    // answer that is not an array leaves them empty.
    if (samples.is_array())
        ordered.assign(samples.rbegin(), samples.rend());

    Json endpoints = Json::array();
    Json slot;
    bool have_slot = false;
    for (size_t i = 0; i < clients.size(); ++i) {
        Json probe = probes[i] ? std::move(*probes[i]) : Json{{"endpoint", clients[i]->url()}, {"ok", false},
                                                            {"error", no_result().message()}};
        // The slot comes from the first client in configured order that answered, not the fastest:
        // if the primary's probe failed and the second's worked, the second's slot is used. It is
        // copied before the probe is moved into the list.
        if (!have_slot && probe["ok"] == true) {
            slot = probe["slot"];
            have_slot = true;
        }
        endpoints.push_back(std::move(probe));
    }
    const Json& epoch_info = **epoch;
    // With no probe answered, the epoch read, which succeeded to get here, supplies the slot.
    if (!have_slot)
        slot = json_member(epoch_info, "absoluteSlot");

    // Points into `version` and stays null when the call failed or the answer lacks the member, so
    // the version is then reported as null.
    const Json* core_version = nullptr;
    if (version && version->is_object()) {
        auto it = version->find("solana-core");
        if (it != version->end())
            core_version = &*it;
    }

    Json stats;
    stats["at"] = unix_millis();
    stats["slot"] = std::move(slot);
    stats["blockHeight"] = **height;
    // json_member gives null for a field the node left out, so an incomplete answer still makes a
    // full object.
    stats["epoch"] = Json{{"epoch", json_member(epoch_info, "epoch")},
        {"slotIndex", json_member(epoch_info, "slotIndex")},
        {"slotsInEpoch", json_member(epoch_info, "slotsInEpoch")}};
    stats["version"] = core_version ? *core_version : Json(nullptr);
    stats["tps"] = rates_json(sample_rates(ordered, "numTransactions"));
    stats["nonVoteTps"] = rates_json(sample_rates(ordered, "numNonVoteTransactions"));
    stats["slotsPerSecond"] = rates_json(sample_rates(ordered, "numSlots"));
    stats["endpoints"] = std::move(endpoints);
    return stats;
}

// Asks at the same "confirmed" commitment that cluster_stats uses for its own reads.
Result<Json> fetch_balance(RpcClient& client, std::string_view address)
{
    return rpc_call(client, "getBalance", Json::array({std::string(address), Json{{"commitment", "confirmed"}}}));
}

Result<Json> read_recent_signatures(RpcClient& client, std::string_view address)
{
    return rpc_call(client, "getSignaturesForAddress",
        Json::array({std::string(address), Json{{"limit", 8}, {"commitment", "confirmed"}}}));
}

// Drops the error of read_recent_signatures, so the caller cannot tell a failed read from an
// account without signatures.
Json fetch_signatures(RpcClient& client, std::string_view address)
{
    Result<Json> list = read_recent_signatures(client, address);
    return list ? std::move(*list) : Json::array();
}

} // namespace vorlen::core
