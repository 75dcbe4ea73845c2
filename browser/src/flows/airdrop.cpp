#include "browser/src/flows/airdrop.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/rpc_message.h"
#include "browser/src/ipc/ui_reply.h"
#include "core/src/clock.h"
#include "core/src/rpc.h"
#include "core/src/text.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollPause = 500ms;
// The first look of the confirmation watch.
constexpr auto kWatchFirstPoll = 1200ms;

// Nodes and public faucets say a refusal in their own words.
std::string refusal_or_message(const std::string& cluster, std::string message)
{
    const std::string lower = core::ascii_lower(message);
    for (std::string_view word : {"429", "rate", "limit", "faucet", "airdrop"}) {
        if (lower.find(word) != std::string::npos) {
            const std::string first_line = message.substr(0, message.find('\n'));
            return fmt::format("the {} RPC refused the airdrop ({})", cluster, first_line);
        }
    }
    return message;
}

void start_airdrop(App& app, std::string cluster, std::shared_ptr<core::RpcClient> client, core::Address key,
    UiReply reply)
{
    core::Clock& clock = *app.clock;
    std::move_only_function<std::expected<AirdropSent, std::string>()> job
        = [cluster, client = std::move(client), key, &clock] { return airdrop_job(cluster, *client, key, clock); };
    start_task<std::expected<AirdropSent, std::string>>(app, TaskClass::Browser, std::move(job),
        [cluster, reply = std::move(reply)](
            App& target, std::expected<std::expected<AirdropSent, std::string>, std::string> result) mutable {
            on_airdrop_done(target, cluster, std::move(reply),
                flatten(std::move(result)));
        });
}

} // namespace

std::expected<AirdropSent, std::string> airdrop_job(const std::string& cluster, core::RpcClient& client,
    const core::Address& key, core::Clock& clock)
{
    auto sent = core::rpc_call(client, "requestAirdrop", core::Json::array({key.to_base58(), kAirdropLamports}));
    if (!sent)
        return std::unexpected(refusal_or_message(cluster, node_message(sent.error(), "requestAirdrop")));
    AirdropSent airdrop{sent->is_string() ? sent->get<std::string>() : std::string(), "signed"};

    for (int poll = 0; poll < kAirdropPolls; ++poll) {
        if (poll > 0)
            clock.sleep_for(kPollPause);
        // A failed poll is a poll that saw nothing yet: the airdrop was sent
        // and must not go unrecorded because a status read failed.
        auto statuses = core::rpc_call(client, "getSignatureStatuses", core::Json::array({core::Json::array({airdrop.signature})}));
        if (!statuses)
            continue;
        const core::Json& value = core::json_member(*statuses, "value");
        static const core::Json kUnseen;
        const core::Json& status = value.is_array() && !value.empty() ? value[0] : kUnseen;
        if (!status.is_object())
            continue;
        if (!core::json_member(status, "err").is_null())
            return std::unexpected(std::string("the airdrop transaction failed"));
        if (core::json_string(status, "confirmationStatus") == std::optional<std::string>("processed")) {
            airdrop.status = "processed";
            continue;
        }
        airdrop.status = "confirmed";
        break;
    }
    return airdrop;
}

void on_airdrop_done(App& app, const std::string& cluster, UiReply reply, std::expected<AirdropSent, std::string> result)
{
    if (!result)
        return reply.fail(app, std::move(result.error()));
    const bool confirmed = result->status == "confirmed";
    core::Json entry{{"kind", "airdrop"}, {"label", fmt::format("2 SOL on {}", cluster)}, {"approved", true},
        {"cluster", cluster}};
    // A confirmed airdrop names its transaction as a page's send does, and
    // the wallet overview brings its status up to date. One still on its
    // way lists it among the entry's transactions instead, which the
    // confirmation watch alone updates: the overview would otherwise write
    // the node's status over the entry's while the watch still follows it.
    if (confirmed) {
        entry["signature"] = result->signature;
        entry["status"] = "confirmed";
    } else {
        entry["status"] = "pending";
        entry["transactions"] = core::Json::array(
            {{{"index", 1}, {"signature", result->signature}, {"status", result->status}, {"title", "airdrop"}}});
    }
    const uint64_t seq = record_activity(app, std::move(entry));
    call(app.slots.refresh_wallet_overview, app, true);
    if (confirmed)
        return reply(app, core::Json(true));
    // The confirmation watch follows the entry from here, as it follows the
    // transactions the wallet sends.
    app.signature_watches[seq] = SignatureWatch{app.clock->now(), cluster};
    schedule_timer(app, kWatchFirstPoll, TimerKind::SignatureWatch, seq);
    reply.fail(app, kAirdropPendingText);
}

void fill_airdrop_slots(App& app) { app.slots.request_airdrop_job = start_airdrop; }

} // namespace vorlen::browser
