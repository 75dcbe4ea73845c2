/*
 * Runs the wallet's own sends, recipient checks and token upkeep as chains of callbacks. A request
 * first reads the wallet's published state and stored overview, then a Browser task does the
 * preparation. A check answers straight from that task. Sends and upkeep go on through a shared
 * path: queue_own queues an approval, on_own_answer records and signs after a yes, and on_sent
 * updates the activity entry and replies. The reply is moved from step to step, and a failure at
 * any step ends the chain by answering with its text.
 */
#include "browser/src/send/send.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/page_transaction.h"
#include "browser/src/flows/requester.h"
#include "browser/src/flows/signature_watch.h"
#include "browser/src/flows/transaction_summary.h"
#include "browser/src/ipc/ui_reply.h"
#include "browser/src/send/send_transaction.h"
#include "core/src/display.h"
#include "core/src/resolver.h"
#include "core/src/wallet/review.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// The cluster of the active tab, its endpoints and the sending account, as
// the wallet's published state names it: nothing here waits for the wallet.
struct SendContext {
    // The key that was active when the request came in; later steps carry this copy and do not ask
    // for the active key again.
    core::Address sender;
    std::vector<core::OwnAccount> own;
    std::string cluster;
    // Shared, because the job input keeps using the client and the pool after this context is
    // gone.
    std::shared_ptr<core::RpcClient> client;
    std::shared_ptr<const core::RpcPool> pool;
};

// The active tab is asked for its cluster once, here. Later steps pass the name along, so changing
// tabs while a send is prepared or waits for approval does not move it to another cluster.
std::expected<SendContext, std::string> send_context(App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    if (!snapshot || !snapshot->active_key)
        return std::unexpected(std::string("this browser has no wallet yet"));
    SendContext context;
    context.sender = *snapshot->active_key;
    for (const core::WalletAccount& account : snapshot->accounts)
        context.own.push_back({account.public_key.to_base58(), account.label});
    context.cluster = tab_cluster(app, app.active());
    auto client = core::primary_rpc_client(*app.resolver, context.cluster);
    if (!client)
        return std::unexpected(client.error().message());
    context.client = std::move(*client);
    auto pool = core::build_cluster_clients(*app.resolver, context.cluster);
    if (!pool)
        return std::unexpected(pool.error().message());
    context.pool = std::move(*pool);
    return context;
}

// Read from the preferences in memory, so a send sees the list the previous one left even before
// it is saved.
std::vector<std::string> recent_recipients(const App& app)
{
    return recipients_from(core::json_member(app.prefs.document, "recipients"));
}

// A member that is not a string reads as empty, so an empty recipient is passed on to the job and
// not refused here.
std::string text_member(const core::Json& request, const char* name)
{
    const core::Json& member = core::json_member(request, name);
    return member.is_string() ? member.get<std::string>() : std::string();
}

// Collects what the job needs beforehand, so that the task captures this input and not the App.
// `amount` is left alone; send_funds fills it in.
SendJobInput job_input(App& app, const SendContext& context, const core::Json& request, std::optional<SendToken> token)
{
    SendJobInput input;
    input.to = text_member(request, "to");
    input.own = context.own;
    input.recipients = recent_recipients(app);
    input.token = std::move(token);
    input.pool = context.pool;
    input.commitment = app.resolver->commitment();
    // A bare pointer: the resolver's clock must outlive every job that holds this input.
    input.clock = &app.resolver->clock();
    input.client = context.client;
    input.rents = app.rent_cache;
    input.sender = context.sender;
    return input;
}

// The approval a send or an upkeep shows: the user's own request, on the
// send's cluster.
Approval own_approval(App& app, const std::string& cluster, const core::Address& sender, core::Json analysis,
    const char* member, core::Json detail)
{
    // `member` names the place of the details in the payload: "transfer" for a send, "upkeep" for
    // upkeep. The id is taken first because the payload repeats it.
    Approval approval;
    approval.id = app.take_id();
    // nlohmann reads a braced list as an object only while each element is a pair that starts with
    // a string; one element of another shape would turn the list into an array. `site` and `tabId`
    // are null because no page asked for this.
    approval.payload = core::Json{{"kind", "transaction"},
        {"requester",
            {{"label", "You, from this wallet"}, {"site", nullptr}, {"declared", nullptr}, {"cluster", cluster}}},
        {"cluster", cluster}, {"crossCluster", false}, {"send", true}, {"analysis", std::move(analysis)},
        {"wallet", sender.to_base58()}, {member, std::move(detail)}, {"id", approval.id}, {"tabId", nullptr}};
    return approval;
}

// What an approved send or upkeep goes on with.
struct Approved {
    // "send" or "upkeep", stored as the kind of the activity entry.
    std::string kind;
    std::string label;
    std::string cluster;
    // The account the transaction was prepared for. It signs even if another account has become
    // active since.
    core::Address sender;
    // Kept past the approval for the program list and balance change in the activity entry.
    core::Json analysis;
    // The prepared bytes that `analysis` belongs to; they are signed as they stand.
    core::Bytes transaction;
    // The recipient a send puts first among the recent ones.
    std::optional<std::string> recipient;
};

// The common end of an approved request, reached with a signature or with the error of signing, of
// the task or of submission. `seq` ties it to the entry made when the user approved.
void on_sent(App& app, const Approved& approved, uint64_t seq, SendReply& reply, std::expected<std::string, std::string> sent)
{
    // The entry is looked up again by number, as the list may have changed during the wait.
    // Without one, the reply and the refreshes still happen.
    core::Json* entry = find_activity(app.activities, seq);
    if (!sent) {
        if (entry) {
            (*entry)["status"] = "failed";
            (*entry)["error"] = sent.error();
        }
        if (app.sidebar_open)
            schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
        reply(app, std::unexpected(std::move(sent.error())));
        return;
    }
    // The outer braces are the list and the next pair is its single object: an own request has one
    // transaction, so the index is 1.
    if (entry)
        (*entry)["transactions"] = core::Json::array(
            {{{"index", 1}, {"signature", *sent}, {"status", "signed"}, {"title", approved.label}}});
    // The watch is given just the entry's number and the cluster, so the signature is put in the
    // entry before it starts.
    start_confirmation_watch(app, seq, approved.cluster);
    // A recipient is there for a send whose summary names one. Such a send updates the recent list
    // and refreshes the wallet after 1200 ms; without a recipient, as for upkeep, the overview
    // refresh is called at once.
    if (approved.recipient) {
        core::Json list = core::Json::array();
        for (std::string& address : remember_recipient(recent_recipients(app), *approved.recipient))
            list.push_back(std::move(address));
        // store_set changes memory and marks the preferences dirty; the timer below leads to the
        // actual save.
        store_set(app.prefs, "recipients", std::move(list));
        schedule_timer(app, 400ms, TimerKind::StoreSave);
        schedule_timer(app, 1200ms, TimerKind::WalletRefresh);
    } else {
        call(app.slots.refresh_wallet_overview, app, true);
    }
    // The signature is moved out last, since the activity entry above copies it.
    reply(app, core::Json{{"signature", std::move(*sent)}});
}

// The user's answer: nothing is recorded or signed on a rejection; an
// approval signs exactly the reviewed bytes, with the account that
// prepared them.
void on_own_answer(App& app, bool approved_now, Approved approved, SendReply reply)
{
    if (!approved_now) {
        reply(app, std::unexpected(std::string(kCancelledText)));
        return;
    }
    // Recorded before signing, so that a failure in signing or submission has an entry to mark as
    // failed.
    const uint64_t seq = record_activity(app,
        core::Json{{"kind", approved.kind}, {"label", approved.label}, {"cluster", approved.cluster}, {"approved", true},
            {"programs", program_summary_json(approved.analysis)}, {"delta", simulated_delta(approved.analysis)}});
    // Approved carries the cluster's name and no client, so one is looked up again. A failed
    // lookup does not end the chain: submit_signed is then called with a null client.
    auto client = core::primary_rpc_client(*app.resolver, approved.cluster);
    std::shared_ptr<core::RpcClient> sender_client = client ? std::move(*client) : nullptr;
    std::vector<core::Bytes> list{approved.transaction};
    // The callback below takes `approved` by move within the same call, so the sender and the
    // transaction are copied out first.
    const core::Address sender = approved.sender;
    sign_page_transactions(app, sender, std::move(list), core::AllowMissing::No,
        [approved = std::move(approved), seq, reply = std::move(reply), sender_client](App& target,
            std::expected<std::vector<core::SignedTransaction>, std::string> signed_list) mutable {
            // A refused or failed signing also goes through on_sent, which marks the entry and
            // answers the request.
            if (!signed_list) {
                on_sent(target, approved, seq, reply, std::unexpected(std::move(signed_list.error())));
                return;
            }
            // One transaction was handed over for signing, and front() relies on a successful list
            // not being empty. The job holds its own share of the client, which keeps it alive
            // until the submission returns.
            start_task<std::expected<std::string, std::string>>(
                target, TaskClass::Browser,
                [signed_tx = std::move(signed_list->front()), sender_client] {
                    return submit_signed(signed_tx, sender_client.get());
                },
                [approved = std::move(approved), seq, reply = std::move(reply)](App& app_now,
                    std::expected<std::expected<std::string, std::string>, std::string> sent) mutable {
                    // The outer error means the task itself failed, the inner one that submission
                    // did; both end as the same kind of failure.
                    on_sent(app_now, approved, seq, reply, sent ? std::move(*sent) : std::unexpected(std::move(sent.error())));
                });
        });
}

void queue_own(App& app, Approval approval, Approved approved, SendReply reply)
{
    // The callback moves its captures out when it runs, so it is good for one answer only.
    approval.callbacks.push_back([approved = std::move(approved), reply = std::move(reply)](App& target, bool yes) mutable {
        on_own_answer(target, yes, std::move(approved), std::move(reply));
    });
    queue_approval(app, std::move(approval));
}

// Nothing has been queued or recorded yet, so a failed plan needs only the reply.
void on_send_prepared(App& app, std::string cluster, core::Address sender, SendReply reply,
    std::expected<SendPlan, std::string> plan)
{
    if (!plan) {
        reply(app, std::unexpected(std::move(plan.error())));
        return;
    }
    const std::string title = send_title(core::json_string(plan->summary, "ui").value_or(""),
        core::json_string(plan->summary, "symbol").value_or(""), plan->check);
    // The approval copies the analysis, summary and cluster. It must be built before `approved`,
    // which moves the analysis and the cluster away.
    Approval approval = own_approval(app, cluster, sender, plan->analysis, "transfer",
        core::Json{{"summary", plan->summary}, {"check", plan->check}});
    Approved approved{"send", title, std::move(cluster), sender, std::move(plan->analysis),
        std::move(plan->transaction), core::json_string(plan->summary, "to")};
    queue_own(app, std::move(approval), std::move(approved), std::move(reply));
}

// `count` and `rent` were worked out before the job started and are passed through for the
// approval to show.
void on_upkeep_prepared(App& app, std::string cluster, core::Address owner, UpkeepKind kind, size_t count, uint64_t rent,
    SendReply reply, std::expected<UpkeepPrepared, std::string> prepared)
{
    if (!prepared) {
        reply(app, std::unexpected(std::move(prepared.error())));
        return;
    }
    Approval approval = own_approval(app, cluster, owner, prepared->analysis, "upkeep",
        core::Json{{"kind", kind == UpkeepKind::Revoke ? "revoke" : "close"}, {"title", upkeep_title(kind, count)},
            {"count", count}, {"rent", rent}});
    // With no recipient, on_sent leaves the recent list alone and refreshes the overview directly.
    Approved approved{"upkeep", upkeep_label(kind, count), std::move(cluster), owner, std::move(prepared->analysis),
        std::move(prepared->transaction), std::nullopt};
    queue_own(app, std::move(approval), std::move(approved), std::move(reply));
}

// The opening a check and a send share: the wallet's published state, the
// token the request names in the stored overview, and the job's input.
struct SendOpening {
    SendContext context;
    SendJobInput input;
};

// Any failure here comes before a task is started. The token found may itself be none, which
// send_funds treats as an amount with 9 decimals.
std::expected<SendOpening, std::string> open_send(App& app, const core::Json& request)
{
    auto context = send_context(app);
    if (!context)
        return std::unexpected(std::move(context.error()));
    auto token = find_send_token(app.wallet_overview, context->cluster, request);
    if (!token)
        return std::unexpected(std::move(token.error()));
    // The input copies what it needs from the context, so it is made before the context is moved
    // into the result.
    SendJobInput input = job_input(app, *context, request, std::move(*token));
    return SendOpening{std::move(*context), std::move(input)};
}

} // namespace

// Ends with the check's JSON: no approval is queued and no activity recorded. An error in the
// opening is answered before this function returns, everything else from the task's completion.
void check_send(App& app, core::Json request, SendReply reply)
{
    auto opening = open_send(app, request);
    if (!opening)
        return reply(app, std::unexpected(std::move(opening.error())));
    start_task<std::expected<core::Json, std::string>>(app, TaskClass::Browser,
        [input = std::move(opening->input)] { return check_send_recipient(input); },
        [reply = std::move(reply)](App& target, std::expected<std::expected<core::Json, std::string>, std::string> done) mutable {
            reply(target, flatten(std::move(done)));
        });
}

void send_funds(App& app, core::Json request, SendReply reply)
{
    auto opening = open_send(app, request);
    if (!opening)
        return reply(app, std::unexpected(std::move(opening.error())));
    // A reference into `opening`, moved into the task below; the context beside it stays intact
    // for the completion's captures.
    SendJobInput& input = opening->input;
    const core::Json& amount_text = core::json_member(request, "amount");
    if (!amount_text.is_string())
        return reply(app, std::unexpected(std::string("Enter an amount.")));
    // Without a token, "max" leaves the amount unset for the job to deal with. All other text is
    // scaled by the decimals: "1.5" is 1500000000 units at 9 decimals and 1500000 at 6. With a
    // token, "max" is parsed like any other text.
    if (amount_text != "max" || input.token) {
        auto parsed = core::parse_amount(amount_text.get_ref<const std::string&>(), input.token ? input.token->decimals : 9);
        if (!parsed)
            return reply(app, std::unexpected(parsed.error().message()));
        input.amount = *parsed;
    }
    // Preparation only: signing waits for the approval that on_send_prepared queues.
    start_task<std::expected<SendPlan, std::string>>(app, TaskClass::Browser,
        [input = std::move(input)] { return prepare_send(input); },
        [cluster = opening->context.cluster, sender = opening->context.sender, reply = std::move(reply)](
            App& target, std::expected<std::expected<SendPlan, std::string>, std::string> plan) mutable {
            on_send_prepared(target, std::move(cluster), sender, std::move(reply), flatten(std::move(plan)));
        });
}

void token_upkeep(App& app, core::Json request, SendReply reply)
{
    auto context = send_context(app);
    if (!context)
        return reply(app, std::unexpected(std::move(context.error())));
    // Whatever is not exactly "revoke", a missing kind included, means close.
    const UpkeepKind kind = core::json_member(request, "kind") == "revoke" ? UpkeepKind::Revoke : UpkeepKind::Close;
    // The request supplies just the kind and a list of accounts; the rows, the cluster and the
    // owner come from the wallet's own state.
    const std::vector<core::Json> rows = upkeep_account_rows(app.wallet_overview, context->cluster);
    const std::vector<std::string> requested = recipients_from(core::json_member(request, "accounts"));
    std::vector<UpkeepTarget> targets = upkeep_targets(rows, requested, kind, context->sender);
    if (targets.empty())
        return reply(app, std::unexpected(std::string(kNothingToDoText)));
    // The rent and the count are taken while `targets` is still whole; the input below moves it
    // away.
    const uint64_t rent = upkeep_rent(rows, targets);
    const size_t count = targets.size();
    UpkeepJobInput input{kind, std::move(targets), context->client, app.rent_cache, context->sender};
    start_task<std::expected<UpkeepPrepared, std::string>>(app, TaskClass::Browser,
        [input = std::move(input)] { return prepare_upkeep(input); },
        [cluster = context->cluster, owner = context->sender, kind, count, rent, reply = std::move(reply)](
            App& target, std::expected<std::expected<UpkeepPrepared, std::string>, std::string> prepared) mutable {
            on_upkeep_prepared(
                target, std::move(cluster), owner, kind, count, rent, std::move(reply), flatten(std::move(prepared)));
        });
}

void fill_send_slots(App& app)
{
    // Adapts a flow to the slot's signature by wrapping the page's UiReply in a SendReply that
    // forwards the outcome unchanged. The function pointer is captured by value, so the slots stay
    // valid after this function returns.
    auto to_page = [](void (*flow)(App&, core::Json, SendReply)) {
        return [flow](App& target, core::Json data, UiReply reply) {
            flow(target, std::move(data),
                [reply = std::move(reply)](App& app_now, std::expected<core::Json, std::string> outcome) mutable {
                    reply(app_now, std::move(outcome));
                });
        };
    };
    app.slots.check_send = to_page(check_send);
    app.slots.send_funds = to_page(send_funds);
    app.slots.token_upkeep = to_page(token_upkeep);
}

} // namespace vorlen::browser
