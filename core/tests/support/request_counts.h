#pragma once

#include <map>
#include <string>

#include "core/src/address.h"
#include "core/src/error.h"
#include "core/tests/support/local_cluster.h"

namespace vorlen::testing {

// What one endpoint of the local cluster was asked, summed from its request
// log: calls per method, and how often each account key was asked for by
// getMultipleAccounts or getAccountInfo (a key listed twice in one call
// counts twice).
struct RequestCounts {
    std::map<std::string, int> methods;
    std::map<std::string, int> accounts;

    int calls(const std::string& method) const;
    int reads(const core::Address& account) const;
};

[[nodiscard]] core::Result<RequestCounts> request_counts(const LocalCluster& cluster, size_t endpoint);

} // namespace vorlen::testing
