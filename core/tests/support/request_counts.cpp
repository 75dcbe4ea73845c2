/*
 * Boils one endpoint's request log down to two tallies, calls per method name and reads per
 * account key in base58. The lookups then answer from those maps alone, giving 0 for a method or
 * account that never appeared.
 */
#include "core/tests/support/request_counts.h"

#include <nlohmann/json.hpp>

namespace vorlen::testing {

using core::Json;

int RequestCounts::calls(const std::string& method) const
{
    auto it = methods.find(method);
    return it == methods.end() ? 0 : it->second;
}

int RequestCounts::reads(const core::Address& account) const
{
    auto it = accounts.find(account.to_base58());
    return it == accounts.end() ? 0 : it->second;
}

core::Result<RequestCounts> request_counts(const LocalCluster& cluster, size_t endpoint)
{
    Json log = TRY(cluster.requests(endpoint));
    RequestCounts counts;
    // A log that is not an array yields empty counts; an error comes back only when fetching the
    // log fails.
    if (!log.is_array())
        return counts;
    for (const Json& request : log) {
        if (!request.is_object() || !request["method"].is_string())
            continue;
        const std::string method = request["method"].get<std::string>();
        // Counted before the parameters are looked at, so a call with an empty list still shows up
        // here.
        ++counts.methods[method];
        const Json& params = request["params"];
        if (!params.is_array() || params.empty())
            continue;
        // For params [[A, B, A], {...}] the method goes up by 1, A by 2 and B by 1.
        if (method == "getMultipleAccounts" && params[0].is_array()) {
            for (const Json& key : params[0]) {
                if (key.is_string())
                    ++counts.accounts[key.get<std::string>()];
            }
        } else if (method == "getAccountInfo" && params[0].is_string()) {
            ++counts.accounts[params[0].get<std::string>()];
        }
    }
    return counts;
}

} // namespace vorlen::testing
