/*
 * Changes a cluster's RPC endpoint list on request and puts the new list into effect. Remove,
 * primary and reset act at once, while add and edit first ask the new node for its genesis hash
 * and slot on a task thread. The list may change during that check, so the wanted change travels
 * as a PendingChange and is applied to the list as it stands when the answer arrives. Every
 * successful change ends in set_cluster_endpoints, which updates the resolver, the preferences and
 * the chain figures together.
 */
#include "browser/src/flows/endpoints.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/environment.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/ui_reply.h"
#include "browser/src/flows/rpc_message.h"
#include "browser/src/profile/json_store.h"
#include "core/src/display.h"
#include "core/src/http.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/text.h"
#include "core/src/web_url.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMainnetGenesis = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";
constexpr std::string_view kDevnetGenesis = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";

// Gives two spellings of one URL the same text, so they compare equal; a text that doesn't parse
// stands for itself.
std::string same_form(std::string_view url)
{
    auto parsed = core::parse_web_url(url);
    return parsed ? parsed->href : std::string(url);
}

// The map is a local copy, so moving the list out of it leaves the resolver's own list whole. An
// unknown cluster gives an empty list.
std::vector<std::string> current_list(const App& app, const std::string& cluster)
{
    auto endpoints = app.resolver->cluster_endpoints();
    auto found = endpoints.find(cluster);
    return found == endpoints.end() ? std::vector<std::string>{} : std::move(found->second);
}

// The first `count` characters of a text a node sent, cut between
// characters, never inside one.
std::string first_characters(std::string_view text, size_t count)
{
    size_t end = 0;
    for (size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and belong to the one before, so a
        // two-byte "é" counts as one character and is taken whole.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return std::string(text.substr(0, end));
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string limit_text() { return fmt::format("at most {} endpoints; every read waits for all of them", kEndpointLimit); }

// A missing, negative or fractional index counts as none, so callers only need to compare it with
// the list's size.
std::optional<size_t> index_of(const core::Json& data)
{
    const core::Json& index = core::json_member(data, "index");
    if (!index.is_number_unsigned())
        return std::nullopt;
    return index.get<size_t>();
}

// The change an add or edit makes once its endpoint passed the check.
struct PendingChange {
    std::string cluster;
    std::string endpoint;
    bool edit = false;
    // The URL the edit replaces, as the list held it when asked; none for
    // an edit that appends.
    std::optional<std::string> edited;
};

// The change applied to the list as it is now, not as it was when the
// check started: whatever was removed or added meanwhile stays so.
std::expected<std::vector<std::string>, std::string> apply_change(std::vector<std::string> list,
    const PendingChange& change)
{
    // The entry is looked up by its text, not its old index, because a removal or a new primary
    // during the check may have moved it.
    if (change.edited) {
        auto at = std::ranges::find(list, *change.edited);
        if (at == list.end())
            return std::unexpected(std::string("that endpoint changed while it was checked"));
        const size_t index = size_t(at - list.begin());
        // The entry being replaced is left out of the comparison, so an edit may change only the
        // spelling of its own URL.
        if (endpoint_already_listed(list, change.endpoint, "edit", index))
            return std::unexpected(std::string("that endpoint is already in the list"));
        list[index] = change.endpoint;
        return list;
    }
    if (endpoint_already_listed(list, change.endpoint, "add", std::nullopt))
        return std::unexpected(std::string("that endpoint is already in the list"));
    // The limit is tested again here because several adds can be checked at once: with five
    // entries, two adds both pass the first test, and the one that finishes second finds six and
    // is refused.
    if (!change.edit && list.size() >= kEndpointLimit)
        return std::unexpected(limit_text());
    list.push_back(change.endpoint);
    return list;
}

// Runs on the App once the node has answered. The conditions tested before the check are tested
// again, since the App went on working meanwhile.
void on_endpoint_checked(App& app, PendingChange change, UiReply reply, std::expected<uint64_t, std::string> slot)
{
    if (!slot)
        return reply.fail(app, std::move(slot.error()));
    if (!app.resolver->has_cluster(change.cluster) || rpc_env_override(change.cluster))
        return reply.fail(app, "that endpoint changed while it was checked");
    auto list = apply_change(current_list(app, change.cluster), change);
    if (!list)
        return reply.fail(app, std::move(list.error()));
    set_cluster_endpoints(app, change.cluster, std::move(*list));
    reply(app, core::Json{{"message", fmt::format("{} answered at slot {} and is on {}", change.endpoint,
                                          core::group_thousands(*slot), change.cluster)}});
}

// Starts the node check and hands the change and the reply to its completion, so the page behind
// the reply hears nothing until then.
void check_and_change(App& app, PendingChange change, UiReply reply)
{
    std::optional<std::string> primary;
    // The primary's URL is read before the task starts, so the job works on plain strings and
    // needs neither the App nor the resolver. Without a primary client it stays empty.
    if (auto client = core::primary_rpc_client(*app.resolver, change.cluster))
        primary = (*client)->url();
    // The job copies the cluster and the endpoint because the change itself is moved into the
    // completion below.
    std::move_only_function<std::expected<uint64_t, std::string>()> job
        = [cluster = change.cluster, endpoint = change.endpoint, primary = std::move(primary)] {
              return update_endpoint_job(cluster, endpoint, primary);
          };
    start_task<std::expected<uint64_t, std::string>>(app, TaskClass::Browser, std::move(job),
        [change = std::move(change), reply = std::move(reply)](App& target,
            std::expected<std::expected<uint64_t, std::string>, std::string> result) mutable {
            // The outer error means the task failed, the inner one that the check did; flatten
            // makes them one, so both reach the user the same way.
            on_endpoint_checked(target, std::move(change), std::move(reply),
                flatten(std::move(result)));
        });
}

} // namespace

bool endpoint_already_listed(const std::vector<std::string>& list, std::string_view endpoint, std::string_view action,
    std::optional<size_t> index)
{
    const std::string wanted = same_form(endpoint);
    for (size_t i = 0; i < list.size(); ++i) {
        // An edit without an index skips nothing, since an empty optional equals no position.
        if (action == "edit" && index == i)
            continue;
        if (same_form(list[i]) == wanted)
            return true;
    }
    return false;
}

std::optional<std::string> endpoint_url_problem(std::string_view cluster, std::string_view endpoint)
{
    const auto url = core::parse_web_url(endpoint);
    if (!url)
        return "that is not a URL";
    if (url->scheme != "http" && url->scheme != "https")
        return "use an http:// or https:// URL";
    // Plain http is accepted for mainnet only on a loopback host; other clusters take it from any
    // host.
    if (cluster == "mainnet" && url->scheme == "http" && !core::is_loopback_host(url->host))
        return "mainnet needs an https:// URL (or a node on this machine)";
    return std::nullopt;
}

std::expected<uint64_t, std::string> update_endpoint_job(const std::string& cluster, const std::string& endpoint,
    std::optional<std::string> primary_url, long timeout_seconds)
{
    // The URL is judged before a client is built, so a refused one causes no traffic.
    if (auto problem = endpoint_url_problem(cluster, endpoint))
        return std::unexpected(std::move(*problem));
    // An agent and clients of the check's own, without retries: a slow or
    // dead node costs the timeout once per call and touches nothing else.
    auto agent = core::build_http_agent(timeout_seconds);
    core::RpcClient client(endpoint, agent, 0);
    auto genesis = core::rpc_call(client, "getGenesisHash", core::Json::array());
    if (!genesis) {
        std::string message = genesis.error().message();
        constexpr std::string_view kUnreachable = "unreachable: ";
        // Keeps only what follows the marker, so "unreachable: timed out" is shown as "could not
        // reach it (timed out)". A message without the marker is shown whole.
        if (const size_t at = message.find(kUnreachable); at != std::string::npos)
            message = message.substr(at + kUnreachable.size());
        return std::unexpected(fmt::format("could not reach it ({})", message));
    }
    // An answer that isn't a string becomes an empty text, which fails the comparison below
    // whenever a genesis is expected.
    const std::string node_genesis = genesis->is_string() ? genesis->get<std::string>() : std::string();

    std::optional<std::string> expected;
    if (cluster == "mainnet")
        expected = kMainnetGenesis;
    else if (cluster == "devnet")
        expected = kDevnetGenesis;
    else if (primary_url) {
        // If the primary fails or answers with something other than a string, `expected` stays
        // empty and the chain comparison is skipped, so a dead primary doesn't block adding a
        // working node.
        core::RpcClient primary(*primary_url, agent, 0);
        if (auto answer = core::rpc_call(primary, "getGenesisHash", core::Json::array()); answer && answer->is_string())
            expected = answer->get<std::string>();
    }
    if (expected && node_genesis != *expected)
        return std::unexpected(fmt::format("that node is on another chain (genesis {}…), not {}",
            first_characters(node_genesis, 8), cluster));

    // Asked last, so a slot is reported only for a node that passed the chain comparison. It also
    // shows that the node serves more than its genesis hash.
    auto slot = core::rpc_call(client, "getSlot", core::Json::array({{{"commitment", "confirmed"}}}));
    if (!slot)
        return std::unexpected(node_message(slot.error(), "getSlot"));
    // An answer that isn't an unsigned number still passes the check and is reported as slot 0.
    return slot->is_number_unsigned() ? slot->get<uint64_t>() : 0;
}

void update_endpoints(App& app, core::Json data, UiReply reply)
{
    const core::Json& cluster_value = core::json_member(data, "cluster");
    // The tests run left to right: the value must be a string before get reads it, and the
    // resolver must exist before it is asked.
    if (!cluster_value.is_string() || !app.resolver || !app.resolver->has_cluster(cluster_value.get<std::string>()))
        return reply.fail(app, "unknown cluster " + core::dump_json(cluster_value));
    const std::string cluster = cluster_value.get<std::string>();
    // A list set by the environment can't be changed from here, whatever the action.
    if (rpc_env_override(cluster))
        return reply.fail(app, fmt::format("VORLEN_RPC_{} sets this list for the session", upper(cluster)));
    std::vector<std::string> list = current_list(app, cluster);
    const std::string action = core::json_string(data, "action").value_or("");
    const std::optional<size_t> index = index_of(data);
    const core::Json& endpoint_value = core::json_member(data, "endpoint");
    const std::string endpoint = endpoint_value.is_string() ? std::string(core::trim_blanks(endpoint_value.get<std::string>())) : "";

    if (action == "add" || action == "edit") {
        if (endpoint.empty())
            return reply.fail(app, "enter an endpoint URL");
        // These tests also run in apply_change. Doing them here answers at once, without asking a
        // node for a change that would be refused anyway.
        if (endpoint_already_listed(list, endpoint, action, index))
            return reply.fail(app, "that endpoint is already in the list");
        if (action == "add" && list.size() >= kEndpointLimit)
            return reply.fail(app, limit_text());
        PendingChange change{cluster, endpoint, action == "edit", std::nullopt};
        // The old URL is remembered only for an index inside the list; otherwise the edit appends
        // its endpoint.
        if (change.edit && index && *index < list.size())
            change.edited = list[*index];
        return check_and_change(app, std::move(change), std::move(reply));
    }
    if (action == "remove") {
        // Tested before the index, so a list with a single entry gives this reason for any index.
        // The list can't be emptied by removing.
        if (list.size() <= 1)
            return reply.fail(app, "a cluster needs at least one endpoint");
        if (!index || *index >= list.size())
            return reply.fail(app, "no such endpoint");
        // The URL is taken out before the erase because the message still needs it.
        std::string removed = std::move(list[*index]);
        list.erase(list.begin() + std::ptrdiff_t(*index));
        set_cluster_endpoints(app, cluster, std::move(list));
        return reply(app, core::Json{{"message", "removed " + removed}});
    }
    if (action == "primary") {
        if (!index || *index >= list.size())
            return reply.fail(app, "no such endpoint");
        // Moves the chosen entry to the front and keeps the order of the others: index 2 of a, b,
        // c gives c, a, b. Index 0 leaves the list as it is.
        std::rotate(list.begin(), list.begin() + std::ptrdiff_t(*index), list.begin() + std::ptrdiff_t(*index) + 1);
        // Copied because the list is moved away before the message is built.
        const std::string first = list.front();
        set_cluster_endpoints(app, cluster, std::move(list));
        return reply(app, core::Json{{"message", first + " is now the primary endpoint"}});
    }
    if (action == "reset") {
        set_cluster_endpoints(app, cluster, core::default_cluster_endpoint(cluster).value_or(std::vector<std::string>{}));
        return reply(app, core::Json{{"message", cluster + " is back to its default endpoint"}});
    }
    reply.fail(app, "unknown action " + action);
}

void set_cluster_endpoints(App& app, const std::string& cluster, std::vector<std::string> list)
{
    // The resolver comes first, so the chain figures started further down are read with the new
    // list in place.
    app.resolver->set_cluster_endpoints(cluster, list);
    const core::Json& saved = core::json_member(app.prefs.document, "rpc");
    // Starts from the saved object to keep the entries of other clusters; a saved value that isn't
    // an object is replaced by an empty one.
    core::Json rpc = saved.is_object() ? saved : core::Json::object();
    // Order counts in this comparison: the default entries in another order are stored as a list
    // of their own.
    if (list == core::default_cluster_endpoint(cluster).value_or(std::vector<std::string>{}))
        rpc.erase(cluster);
    else
        rpc[cluster] = list;
    store_set(app.prefs, "rpc", std::move(rpc));
    // The change is in memory now and the file is written by the timer 400 ms later.
    schedule_timer(app, 400ms, TimerKind::StoreSave);
    // Only figures of this cluster are dropped, since they came from the old list; those of
    // another cluster stay.
    if (app.chain_metrics && core::json_string(*app.chain_metrics, "cluster") == std::optional<std::string>(cluster))
        app.chain_metrics.reset();
    call(app.slots.start_chain_metrics, app);
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
}

void fill_endpoint_slots(App& app) { app.slots.update_endpoints = update_endpoints; }

} // namespace vorlen::browser
