#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json.h"

namespace vorlen::browser {

struct App;
class UiReply;

// Every read that needs agreement waits for each endpoint of the list.
inline constexpr size_t kEndpointLimit = 6;
// How long the check of a new endpoint waits for each answer.
inline constexpr long kEndpointCheckSeconds = 6;

// Whether `endpoint` names one of the list's entries as a browser would
// read both URLs (raw texts when either does not parse); an "edit" with an
// index leaves the entry it edits out.
bool endpoint_already_listed(const std::vector<std::string>& list, std::string_view endpoint, std::string_view action,
    std::optional<size_t> index);

// What is wrong with a URL before any node is asked: not a URL, not http(s),
// or plain http for mainnet from another machine, where anyone on the way
// could change the balances and simulations a review shows. None when it
// may be asked.
std::optional<std::string> endpoint_url_problem(std::string_view cluster, std::string_view endpoint);

// The check of a new endpoint (task thread): a URL it may ask, a node that
// answers within the timeout on the cluster's chain (mainnet and devnet by
// their known genesis, others by what the primary endpoint reports, when it
// answers), and its slot. The slot, or what went wrong.
std::expected<uint64_t, std::string> update_endpoint_job(const std::string& cluster, const std::string& endpoint,
    std::optional<std::string> primary_url, long timeout_seconds = kEndpointCheckSeconds);

// The "rpc:update" request: add, edit, remove, primary or reset a
// cluster's endpoint list. Owns the reply; add and edit answer once their
// check finishes.
void update_endpoints(App& app, core::Json data, UiReply reply);

// Puts a cluster's list into effect: the resolver's, the preferences'
// `rpc` member (only a list that differs from the built-in one), and the
// cluster's figures read again.
void set_cluster_endpoints(App& app, const std::string& cluster, std::vector<std::string> list);

void fill_endpoint_slots(App& app);

} // namespace vorlen::browser
