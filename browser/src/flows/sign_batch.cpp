/*
 * Takes a page's list of transactions through one review, one approval and one signing.
 * queue_sign_batch checks the request and starts the review task; on_batch_reviewed merges the
 * reviews and queues the approval; on_sign_batch_answer records the decision and hands the list
 * over for signing; on_batch_signed completes the activity entry and answers the page. The state
 * moves along from step to step, and a step that ends the flow early replies to the page before it
 * returns. Reviews, list and signed transactions are matched by position, so their order must not
 * change.
 */
#include "browser/src/flows/sign_batch.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/task_start.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/page_review.h"
#include "browser/src/flows/page_signature.h"
#include "browser/src/flows/page_transaction.h"
#include "browser/src/flows/signature_watch.h"
#include "browser/src/flows/transaction_summary.h"

namespace vorlen::browser {

namespace {

using Reviews = std::vector<core::Json>;
using Signed = std::vector<core::SignedTransaction>;

int64_t signed_figure(const core::Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value.get<uint64_t>()) : 0;
    return value.is_number_integer() ? value.get<int64_t>() : 0;
}

// Keeps one entry per address in `merged`. A repeated program either replaces the whole earlier
// entry or is dropped; fields of the two are not mixed.
void merge_program(core::Json& merged, const core::Json& program)
{
    for (core::Json& seen : merged) {
        if (core::json_member(seen, "address") != core::json_member(program, "address"))
            continue;
        // An address found undeclared anywhere stays shown so; otherwise a
        // call at top level anywhere shows it there.
        const bool undeclared = core::json_member(program, "declared") == false;
        // The last condition keeps a declared top-level call from replacing an entry already found
        // undeclared, which would hide that finding.
        const bool raised = core::json_member(seen, "depth") == "inner" && core::json_member(program, "depth") == "top"
            && core::json_member(seen, "declared") != false;
        if (undeclared || raised)
            seen = program;
        return;
    }
    merged.push_back(program);
}

// The number tells the user which transaction a risk belongs to, as in "Transaction 2: ...".
void add_risk(core::Json& risks, size_t number, const core::Json& level, const std::string& text)
{
    risks.push_back(core::Json{{"level", level}, {"text", fmt::format("Transaction {}: {}", number, text)}});
}

} // namespace

// Merges the reviews into one analysis for the dialog. Costs and sizes are summed, so two fees of
// 5000 show as 10000, programs are merged by address, and each review is also kept in
// `transactions`. An empty list gives zero sums, empty lists and null for the members taken from
// the first review.
core::Json batch_analysis(const Reviews& reviews)
{
    core::Json programs = core::Json::array();
    core::Json warnings = core::Json::array();
    core::Json risks = core::Json::array();
    core::Json transactions = core::Json::array();
    int64_t fee = 0, deposits = 0, transfers = 0, total = 0;
    uint64_t size = 0;
    for (size_t i = 0; i < reviews.size(); ++i) {
        const core::Json& review = reviews[i];
        const size_t number = i + 1;
        for (const core::Json& program : review_list(review, "programs"))
            merge_program(programs, program);
        // Equal warnings are listed once and carry no transaction number, unlike risks, which are
        // kept for each transaction.
        for (const core::Json& warning : review_list(review, "warnings"))
            if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
                warnings.push_back(warning);
        // The review's risks hold its simulation's findings already.
        for (const core::Json& risk : review_list(review, "risks"))
            add_risk(risks, number, core::json_member(risk, "level"), core::json_string(risk, "text").value_or(""));
        // A later transaction may build on an earlier one that has not run
        // yet: its simulation alone can fail where the batch would not.
        const core::Json& simulation = core::json_member(review, "simulation");
        // The first transaction has none before it in the batch, so this explanation cannot apply
        // to it. A simulation without an `ok` member adds no note either.
        if (i > 0 && core::json_member(simulation, "ok") == false)
            add_risk(risks, number, "warn",
                fmt::format("could not be simulated on its own ({})", core::json_string(simulation, "error").value_or("")));
        const core::Json& cost = core::json_member(review, "cost");
        fee += signed_figure(core::json_member(cost, "fee"));
        deposits += signed_figure(core::json_member(cost, "deposits"));
        transfers += signed_figure(core::json_member(cost, "transfers"));
        total += signed_figure(core::json_member(cost, "total"));
        size += core::json_u64(core::json_member(review, "size")).value_or(0);
        // A review that is not an object still adds an entry with its index, so the list has one
        // entry per transaction.
        core::Json transaction{{"index", number}};
        if (review.is_object())
            for (const auto& [name, value] : review.items())
                transaction[name] = value;
        transactions.push_back(std::move(transaction));
    }
    // The count is taken after merging, so an undeclared program called by three transactions
    // counts once.
    uint64_t undeclared = 0;
    for (const core::Json& program : programs)
        undeclared += core::json_member(program, "declared") == false ? 1 : 0;
    // The top level shows the token changes and simulation of the first transaction alone; those
    // of the later ones are found in `transactions`.
    const core::Json first = reviews.empty() ? core::Json() : reviews.front();
    return core::Json{{"programs", std::move(programs)}, {"warnings", std::move(warnings)}, {"risks", std::move(risks)},
        {"tokenChanges", core::json_member(first, "tokenChanges")},
        {"simulation", core::json_member(first, "simulation")}, {"undeclared", undeclared},
        {"batch", reviews.size()},
        {"cost", {{"fee", fee}, {"deposits", deposits}, {"transfers", transfers}, {"total", total}}}, {"size", size},
        {"transactions", std::move(transactions)}};
}

namespace {

// What the flow carries from the request to the signing: the list that was reviewed is the one
// later signed, for the account and cluster in the context.
struct BatchState {
    uint32_t tab_id = 0;
    PageSigningContext context;
    std::vector<core::Bytes> list;
    PageReply reply;
};

// Finishes the entry that on_sign_batch_answer recorded. The entry is looked up again by `seq` and
// may be gone by now; the page gets its answer all the same.
void on_batch_signed(App& app, uint64_t seq, const std::string& cluster, const Reviews& reviews,
    const PageReply& reply, std::expected<Signed, std::string> signed_list)
{
    if (!signed_list) {
        // The entry takes a copy of the error text, because the reply below moves it away.
        if (core::Json* entry = find_activity(app.activities, seq)) {
            (*entry)["status"] = "failed";
            (*entry)["error"] = signed_list.error();
        }
        reply_to_page(app, reply, std::unexpected(std::move(signed_list.error())));
        return;
    }
    core::Json records = core::Json::array();
    core::Json answer = core::Json::array();
    // Each signed transaction is paired with the review at the same position, so `reviews` must be
    // at least as long as the signed list. Records count from 1, like the analysis.
    for (size_t i = 0; i < signed_list->size(); ++i) {
        records.push_back(signed_transaction_record(i + 1, (*signed_list)[i], reviews[i]));
        answer.push_back(byte_array((*signed_list)[i].bytes));
    }
    // The records are stored before the watch starts, which is given only the entry's number and
    // the cluster.
    if (core::Json* entry = find_activity(app.activities, seq))
        (*entry)["transactions"] = std::move(records);
    start_confirmation_watch(app, seq, cluster);
    reply_to_page(app, reply, std::move(answer));
}

void on_sign_batch_answer(App& app, bool approved, BatchState state, Reviews reviews, const core::Json& analysis)
{
    // The entry is written before the answer is looked at, so a refused batch is listed too, with
    // `approved` false.
    const uint64_t seq = record_activity(app,
        core::Json{{"kind", "sign"},
            {"label", fmt::format("{} · {} transactions", state.context.requester.label, state.list.size())},
            {"cluster", state.context.cluster}, {"approved", approved},
            {"undeclared", core::json_member(analysis, "undeclared")}, {"programs", program_summary_json(analysis)},
            {"delta", nullptr}});
    if (!approved) {
        reply_to_page(app, state.reply, std::unexpected(std::string(kRejectedText)));
        return;
    }
    // Signing is bound to the account in the context, the same one the approval's payload shows.
    sign_page_transactions(app, state.context.wallet, std::move(state.list), core::AllowMissing::Yes,
        [seq, cluster = state.context.cluster, reviews = std::move(reviews), reply = state.reply](
            App& target, std::expected<Signed, std::string> signed_list) {
            on_batch_signed(target, seq, cluster, reviews, reply, std::move(signed_list));
        });
}

void on_batch_reviewed(App& app, BatchState state, std::expected<Reviews, std::string> reviews)
{
    if (!reviews) {
        reply_to_page(app, state.reply, std::unexpected(std::move(reviews.error())));
        return;
    }
    // The tab may have closed while the review ran; the request then ends as rejected and no
    // dialog is queued.
    if (!app.find_tab(state.tab_id)) {
        reply_to_page(app, state.reply, std::unexpected(std::string(kRejectedText)));
        return;
    }
    core::Json analysis = batch_analysis(*reviews);
    Approval approval = page_approval(app, state.reply);
    // This refers into `state`, which the callback below takes over, so the payload must be
    // complete before then.
    const PageSigningContext& context = state.context;
    // `crossCluster` is true when an on-chain site of one cluster asks to sign for another; for a
    // web page, which has no site, it is always false. The analysis is copied here because the
    // callback needs it as well.
    approval.payload = core::Json{{"kind", "transaction"}, {"requester", requester_brief_json(context.requester)},
        {"cluster", context.cluster},
        {"crossCluster", context.requester.site.has_value() && context.cluster != context.requester.cluster},
        {"send", false}, {"analysis", analysis}, {"wallet", context.wallet.to_base58()}, {"id", approval.id},
        {"tabId", state.tab_id}};
    approval.callbacks.push_back([state = std::move(state), reviews = std::move(*reviews),
                                     analysis = std::move(analysis)](App& target, bool approved) mutable {
        on_sign_batch_answer(target, approved, std::move(state), std::move(reviews), analysis);
    });
    queue_approval(app, std::move(approval));
}

} // namespace

void queue_sign_batch(App& app, uint32_t tab_id, std::vector<core::Bytes> list, std::string chain, PageReply reply)
{
    if (list.size() > kBatchLimit) {
        reply_to_page(app, reply, std::unexpected(std::string(kTooManyText)));
        return;
    }
    auto context = page_signing_context(app, tab_id, chain, reply);
    if (!context) {
        reply_to_page(app, reply, std::unexpected(std::move(context.error())));
        return;
    }
    // An empty list is refused only after the context is settled, so a page that fails those
    // checks gets their error instead.
    if (list.empty()) {
        reply_to_page(app, reply, std::unexpected(std::string(kNothingToSignText)));
        return;
    }
    // The input is built before the task starts, because that statement moves the context and the
    // list into the state.
    PageReviewInput input{list, context->wallet, context->requester.declared, context->client, app.rent_cache};
    start_task<std::expected<Reviews, std::string>>(
        app, TaskClass::PageWalletReview, [input = std::move(input)] { return review_page_transactions(input); },
        [state = BatchState{tab_id, std::move(*context), std::move(list), reply}](
            App& target, std::expected<std::expected<Reviews, std::string>, std::string> reviews) mutable {
            // A task that failed and a review that returned an error are brought to the same form
            // here, so the next step handles one kind of error.
            on_batch_reviewed(
                target, std::move(state), reviews ? std::move(*reviews) : std::unexpected(std::move(reviews.error())));
        });
}

void fill_sign_batch_slots(App& app) { app.slots.queue_sign_batch = queue_sign_batch; }

} // namespace vorlen::browser
