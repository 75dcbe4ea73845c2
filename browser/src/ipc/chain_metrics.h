#pragma once

#include <expected>
#include <string>

#include "core/src/json.h"

namespace vorlen::core {
class Resolver;
}

namespace vorlen::browser {

struct App;

// Starts a read of the active tab's cluster figures while the sidebar is
// open on the chain and no read runs.
void start_chain_metrics(App& app);

// The cluster's figures with each endpoint's call statistics: the cluster
// statistics with `cluster` and `endpointStats` set; or the failure's text.
// Runs on a task thread.
std::expected<core::Json, std::string> chain_metrics_job(const std::string& cluster, core::Resolver& resolver);

// Stores the figures, or {cluster, error, at} on failure.
void on_chain_metrics(App& app, const std::string& cluster, std::expected<core::Json, std::string> figures);

} // namespace vorlen::browser
