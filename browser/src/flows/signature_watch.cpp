/*
 * Follows sent transactions by polling the node until none of an activity entry's transactions
 * waits for a status. Starting a watch stores it under the entry's seq and sets a timer; the
 * timer's poll collects the waiting signatures and asks the node in a task; the result is applied
 * to the entry, which either sets the next timer or ends the watch. The entry can leave the
 * activity list between these steps, so each one looks it up again by seq instead of keeping a
 * pointer.
 */
#include "browser/src/flows/signature_watch.h"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/flows/activity.h"
#include "browser/src/ipc/activity_status.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/tx_errors.h"
#include "core/src/wallet/decode.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPoll = 1200ms;
// Counted from the handling of an answer, not from the start of the poll before it, so a slow node
// delays the next poll.
constexpr auto kNextPoll = 1500ms;

// An instruction without a program still takes a place in the list: a transaction error names the
// failing instruction by its index, and dropping one would shift the blame to the wrong program.
std::vector<std::string> instruction_programs(const core::Json& transaction)
{
    std::vector<std::string> programs;
    const core::Json& instructions = core::json_member(transaction, "instructions");
    if (instructions.is_array())
        for (const core::Json& instruction : instructions)
            programs.push_back(core::json_string(instruction, "program").value_or(""));
    return programs;
}

// One status the node reported for the transaction.
void apply_status(core::Json& transaction, const core::Json& status)
{
    const core::Json& err = core::json_member(status, "err");
    if (err.is_null()) {
        // Only "processed" is kept apart, as it can still change. Any other value counts as
        // settled, so "finalized" also becomes "confirmed".
        transaction["status"] = core::json_member(status, "confirmationStatus") == "processed" ? "processed" : "confirmed";
        return;
    }
    transaction["status"] = "failed";
    const auto text
        = core::describe_transaction_error(err, instruction_programs(transaction), core::known_program_labels());
    // Null when no description was found; the status alone then tells of the failure.
    transaction["error"] = text ? core::Json(*text) : core::Json(nullptr);
}

// The entry's list of transactions; null when it has none.
core::Json* transaction_list(core::Json& entry)
{
    // The pointer leads into the entry itself, so writes through it change the activity list's own
    // data.
    auto list = entry.find("transactions");
    return list != entry.end() && list->is_array() ? &*list : nullptr;
}

core::Json* transaction_with(core::Json& entry, const std::string& signature)
{
    if (core::Json* list = transaction_list(entry))
        for (core::Json& transaction : *list)
            if (core::json_string(transaction, "signature") == signature)
                return &transaction;
    return nullptr;
}

bool any_awaits(const core::Json& entry)
{
    const core::Json& list = core::json_member(entry, "transactions");
    if (list.is_array())
        for (const core::Json& transaction : list)
            if (activity_awaits_status(transaction))
                return true;
    return false;
}

// None stands alike for no client, nothing to ask and a failed call; the caller treats them all as
// a round without news. It uses only its arguments and no App state, as it runs inside a task.
std::optional<core::Json> fetch_statuses(const std::vector<std::string>& signatures,
    const std::shared_ptr<core::RpcClient>& client)
{
    if (!client || signatures.empty())
        return std::nullopt;
    // The signatures form one parameter, itself a list: two of them are sent as [["a", "b"]], not
    // ["a", "b"].
    auto answer = core::rpc_call(*client, "getSignatureStatuses", core::Json::array({signatures}));
    if (!answer)
        return std::nullopt;
    return std::move(*answer);
}

} // namespace

void tx_status_counts(core::Json& entry)
{
    core::Json counts = core::Json::object();
    bool pending = false;
    bool never_landed = false;
    const core::Json& list = core::json_member(entry, "transactions");
    if (list.is_array())
        for (const core::Json& transaction : list) {
            const std::string status = core::json_string(transaction, "status").value_or("");
            const uint64_t seen = core::json_u64(core::json_member(counts, status)).value_or(0);
            counts[status] = seen + 1;
            pending = pending || status == "signed" || status == "processed";
            never_landed = never_landed || status == "never landed";
        }
    const bool failed = counts.contains("failed");
    // The order of the tests is the ranking: one failure outweighs everything, and pending hides a
    // never landed one until nothing is open. Confirmed, signed and never landed together read
    // "pending"; once the signed one confirms, "incomplete". An empty list reads "confirmed".
    entry["status"] = failed ? "failed" : pending ? "pending" : never_landed ? "incomplete" : "confirmed";
    entry["counts"] = std::move(counts);
}

void start_confirmation_watch(App& app, uint64_t seq, std::string cluster)
{
    // Stored even if the entry is not found; the first poll then drops the watch.
    app.signature_watches[seq] = SignatureWatch{app.clock->now(), std::move(cluster)};
    if (core::Json* entry = find_activity(app.activities, seq))
        tx_status_counts(*entry);
    schedule_timer(app, kFirstPoll, TimerKind::SignatureWatch, seq);
}

void poll_signature_statuses(App& app, uint64_t seq)
{
    auto watch = app.signature_watches.find(seq);
    // A timer may still fire after its watch has ended; it then does nothing.
    if (watch == app.signature_watches.end())
        return;
    core::Json* entry = find_activity(app.activities, seq);
    if (!entry) {
        app.signature_watches.erase(watch);
        return;
    }
    std::vector<std::string> signatures;
    const core::Json& list = core::json_member(*entry, "transactions");
    if (list.is_array())
        for (const core::Json& transaction : list)
            if (activity_awaits_status(transaction))
                signatures.push_back(transaction["signature"].get<std::string>());
    // Stays null without a resolver or a primary client. The task is started all the same, so the
    // round still reaches on_statuses_fetched and the time limit keeps working offline.
    std::shared_ptr<core::RpcClient> client;
    if (app.resolver)
        if (auto primary = core::primary_rpc_client(*app.resolver, watch->second.cluster))
            client = std::move(*primary);
    start_task<SignatureStatuses>(
        app, TaskClass::Browser,
        [signatures = std::move(signatures), client = std::move(client)]() mutable {
            // Asked first, moved after: the call reads the signatures, which then travel with the
            // answer because the node's statuses are matched to them by position.
            auto answer = fetch_statuses(signatures, client);
            return SignatureStatuses{std::move(signatures), std::move(answer)};
        },
        [seq, start = watch->second.start](App& target, std::expected<SignatureStatuses, std::string> result) {
            // A failed task counts as a round without an answer, so the watch goes on instead of
            // stopping silently.
            on_statuses_fetched(target, seq, start, result ? *result : SignatureStatuses{});
        });
}

void on_statuses_fetched(App& app, uint64_t seq, std::chrono::steady_clock::time_point start,
    const SignatureStatuses& statuses)
{
    core::Json* entry = find_activity(app.activities, seq);
    if (!entry) {
        app.signature_watches.erase(seq);
        return;
    }
    if (statuses.answer) {
        const core::Json& values = core::json_member(*statuses.answer, "value");
        // The value at position i belongs to signature i. The transaction is then found by its
        // signature, since the entry may have changed while the node was asked.
        for (size_t i = 0; i < statuses.signatures.size(); ++i) {
            // A null status: the node does not know the transaction yet.
            if (!values.is_array() || i >= values.size() || !values[i].is_object())
                continue;
            if (core::Json* transaction = transaction_with(*entry, statuses.signatures[i]))
                apply_status(*transaction, values[i]);
        }
    }
    // Strictly past the limit: a poll at the very limit still waits.
    if (app.clock->now() - start > kNeverLandedAfter) {
        // Comes after the answer was applied, so a transaction confirmed by this very poll is not
        // marked. It also runs without an answer, which ends the watch when the node stays
        // unreachable.
        if (core::Json* list = transaction_list(*entry))
            for (core::Json& transaction : *list)
                if (activity_awaits_status(transaction))
                    transaction["status"] = "never landed";
    }
    // After both kinds of status change, so the counts and the overall status include them.
    tx_status_counts(*entry);
    if (app.sidebar_open)
        schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
    if (any_awaits(*entry)) {
        schedule_timer(app, kNextPoll, TimerKind::SignatureWatch, seq);
        return;
    }
    // Reached once nothing waits, whatever the outcome: failed and never landed transactions end
    // the watch as well.
    app.signature_watches.erase(seq);
    call(app.slots.refresh_wallet_overview, app, true);
}

void fill_signature_watch_slots(App& app) { app.slots.poll_signature_statuses = poll_signature_statuses; }

} // namespace vorlen::browser
