/*
 * Decides whether a page may see the wallet's account and remembers the grants in the preferences.
 * A request is answered from an existing grant, joins a request already waiting, or becomes a new
 * one in the sidebar; without an account, a wallet setup is queued first and the request is made
 * again afterwards. A silent request never prompts and gets null where the others would wait.
 * Every waiting page is held as a callback, which the user's answer runs.
 */
#include "browser/src/flows/connect.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/requester.h"
#include "browser/src/flows/setup_prompt.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

void sidebar_redraw_soon(App& app)
{
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
}

// The document in memory changes at once, while the save is left to a timer.
void store_connections(App& app, core::Json connections)
{
    store_set(app.prefs, "connections", std::move(connections));
    schedule_timer(app, 400ms, TimerKind::StoreSave);
    sidebar_redraw_soon(app);
}

// Callers edit this copy and store it whole. A missing or malformed member reads as no
// connections.
core::Json connections_copy(const App& app)
{
    const core::Json& connections = core::json_member(app.prefs.document, "connections");
    return connections.is_object() ? connections : core::Json::object();
}

// An empty token becomes none, so that page_gone then looks at the tab alone.
std::optional<std::string> page_token(const PageReply& reply)
{
    return reply.token.empty() ? std::nullopt : std::optional<std::string>(reply.token);
}

void answer_page(App& app, const PageReply& reply, bool approved)
{
    if (approved)
        reply_to_page(app, reply, connected_account_json(app));
    else
        reply_to_page(app, reply, std::unexpected(std::string(kRejectedText)));
}

} // namespace

void request_connect(App& app, uint32_t tab_id, bool silent, PageReply reply)
{
    if (!app.find_tab(tab_id))
        return;
    const Requester requester = requester_json(app, tab_id, reply);
    // The account is checked before any grant, because an approved answer carries the account and
    // there is none to give yet.
    if (!active_account_key(app)) {
        if (silent) {
            reply_to_page(app, reply, nullptr);
            return;
        }
        // Once the wallet exists the page is asked about again, as if it
        // had only now asked; a page that was left meanwhile asks nothing,
        // or its card would show over whatever the tab shows now.
        ApprovalCallback then_connect = [tab_id, reply](App& target, bool approved) {
            if (approved && !page_gone(target, tab_id, page_token(reply)))
                request_connect(target, tab_id, false, reply);
            else
                reply_to_page(target, reply, std::unexpected(std::string(kRejectedText)));
        };
        queue_setup_approval(app, "create", std::move(then_connect), requester_brief_json(requester), tab_id);
        return;
    }
    // The grant is looked up by key and cluster together, so the cluster the requester is on takes
    // part in the decision.
    const std::string key = connection_key(app, requester, tab_id, reply);
    if (has_grant(app, key, requester.cluster)) {
        reply_to_page(app, reply, connected_account_json(app));
        return;
    }
    if (silent) {
        reply_to_page(app, reply, nullptr);
        return;
    }
    // A repeated request from the same key and tab adds only its reply. The first callback already
    // records the activity and the grant, so three requests answered together leave one activity
    // entry and send three replies.
    auto pending = std::ranges::find_if(app.connect_requests,
        [&](const ConnectRequest& request) { return request.origin == key && request.tab == tab_id; });
    if (pending != app.connect_requests.end()) {
        pending->callbacks.push_back([reply](App& target, bool approved) { answer_page(target, reply, approved); });
        return;
    }
    ConnectRequest request;
    request.origin = key;
    request.label = requester.label;
    request.title = site_title(requester);
    request.page_title = requester.title;
    request.verified = requester.verified;
    request.manifest = requester.manifest;
    request.cluster = requester.cluster;
    request.id = app.take_id();
    request.tab = tab_id;
    // The callback owns copies of what it needs, since the request and the requester are gone by
    // the time some answers arrive. The grant is stored before the page is told, so a request the
    // page makes on hearing the answer can find it.
    request.callbacks.push_back([key, title = request.title, label = requester.label, cluster = requester.cluster,
                                    reply](App& target, bool approved) {
        record_activity(target, core::Json{{"kind", "connect"}, {"label", label}, {"approved", approved}});
        if (approved)
            record_connection(target, key, title, label, cluster);
        answer_page(target, reply, approved);
    });
    app.connect_requests.push_back(std::move(request));
    // The asking tab comes to the front first, so the sidebar opens beside the page the request
    // belongs to.
    if (app.active_tab != tab_id)
        activate_tab(app, tab_id);
    call(app.slots.set_sidebar, app, true, std::string("wallet"));
    sidebar_redraw_soon(app);
}

void answer_connect_request(App& app, uint64_t id, bool approved)
{
    auto found = std::ranges::find(app.connect_requests, id, &ConnectRequest::id);
    if (found == app.connect_requests.end())
        return;
    // Taking the request out before its callbacks run means a second answer with the same id finds
    // nothing, and the callbacks are free to change the list.
    ConnectRequest request = std::move(*found);
    app.connect_requests.erase(found);
    for (ApprovalCallback& callback : request.callbacks)
        callback(app, approved);
    sidebar_redraw_soon(app);
}

void record_connection(App& app, const std::string& key, std::string title, std::string label, std::string cluster)
{
    core::Json connections = connections_copy(app);
    // A key that is already present is overwritten with the new cluster and time, so each key has
    // a single grant.
    connections[key] = core::Json{
        {"title", std::move(title)}, {"label", std::move(label)}, {"cluster", std::move(cluster)}, {"at", app.now_ms()}};
    store_connections(app, std::move(connections));
}

void forget_connection(App& app, std::string key)
{
    const core::Json connections = connections_copy(app);
    // For an unknown key the list is stored unchanged, which still schedules the save and the
    // sidebar's redraw.
    if (!connections.contains(key)) {
        store_connections(app, connections);
        return;
    }
    // The last grant takes the removed one's place in the order.
    std::string last_key;
    for (const auto& item : connections.items())
        last_key = item.key();
    core::Json kept = core::Json::object();
    for (const auto& item : connections.items()) {
        // Forgetting b from a, b, c, d writes a, then d in b's place, then c, and skips d when the
        // walk reaches it. Forgetting d, the last one, writes just a, b and c.
        if (item.key() == key) {
            if (key != last_key)
                kept[last_key] = connections.at(last_key);
        } else if (item.key() != last_key) {
            kept[item.key()] = item.value();
        }
    }
    store_connections(app, std::move(kept));
}

void fill_connect_slots(App& app)
{
    app.slots.request_connect = request_connect;
    app.slots.answer_connect_request = answer_connect_request;
    app.slots.forget_connection = forget_connection;
}

} // namespace vorlen::browser
