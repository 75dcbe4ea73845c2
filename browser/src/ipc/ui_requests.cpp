/*
 * Routes each request by its channel name and sees to its answer. The reply is built before the
 * first check, so a path that never calls it leaves its destructor to post a rejection.
 * nav:suggest is answered in place; the other known channels move the reply into one of the App's
 * slots, which owes the answer from then on.
 */
#include "browser/src/ipc/ui_requests.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/ipc/nav_suggest.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "browser/src/ipc/ui_reply.h"
#include "core/src/resolver.h"

namespace vorlen::browser {

namespace {

using FlowSlot = std::function<void(App&, core::Json, UiReply)>;

// An empty slot rejects at once; a filled one takes over data and reply and may answer after this
// returns.
void hand_to_flow(App& app, const FlowSlot& slot, core::Json data, UiReply reply, std::string_view channel)
{
    if (!slot)
        return reply.fail(app, std::string(channel) + ": not available in this build yet");
    slot(app, std::move(data), std::move(reply));
}

// The checks before an airdrop: the active tab's cluster, never mainnet; a
// wallet account to fund, read from the published wallet so the main thread
// never waits for a job holding it; the cluster's client.
void request_airdrop(App& app, UiReply reply)
{
    std::string cluster = tab_cluster(app, app.active());
    if (cluster == "mainnet")
        return reply.fail(app, "no airdrops on mainnet");
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    if (!snapshot || !snapshot->active_key)
        return reply.fail(app, "this browser has no wallet yet");
    auto client = core::primary_rpc_client(*app.resolver, cluster);
    if (!client)
        return reply.fail(app, client.error().message());
    // Checked last, so a mainnet tab or an absent wallet gets its own message even while the slot
    // is empty.
    if (!app.slots.request_airdrop_job)
        return reply.fail(app, "wallet:airdrop: not available in this build yet");
    app.slots.request_airdrop_job(app, std::move(cluster), std::move(*client), *snapshot->active_key, std::move(reply));
}

} // namespace

void dispatch_ui_invoke(
    App& app, UiWebviewId from, std::string channel, core::Json data, uint64_t request_id, uint64_t load)
{
    // The channel is copied here, not moved, since the routing below still compares it.
    UiReply reply(channel, from, request_id, load, app.shell->app_invoker());
    // Comes before the routing, so no slot receives a request from a page its channel does not
    // belong to.
    if (!sender_allowed(channel, from))
        return reply.fail(app, "no " + channel);
    if (channel == "nav:suggest")
        return reply(app, suggest_reply(app, data));
    if (channel == "rpc:update")
        return hand_to_flow(app, app.slots.update_endpoints, std::move(data), std::move(reply), channel);
    if (channel == "wallet:send-check")
        return hand_to_flow(app, app.slots.check_send, std::move(data), std::move(reply), channel);
    if (channel == "wallet:send")
        return hand_to_flow(app, app.slots.send_funds, std::move(data), std::move(reply), channel);
    if (channel == "wallet:upkeep")
        return hand_to_flow(app, app.slots.token_upkeep, std::move(data), std::move(reply), channel);
    if (channel == "wallet:airdrop")
        return request_airdrop(app, std::move(reply));
    // The same text as for a refused sender: the page cannot tell an unknown channel from one it
    // may not use.
    reply.fail(app, "no " + channel);
}

} // namespace vorlen::browser
