/*
 * Takes a page's request to sign, or to sign and send, a transaction from the first checks to the
 * answer. queue_sign_request builds a signing context and reviews the bytes on a task,
 * on_review_done queues the approval, and the user's answer leads to signing on the wallet worker
 * and, if asked for, sending on another task. The context fixes the account, cluster and client at
 * the start, so each later step uses what the user was shown. The activity entry is found again by
 * its sequence number, and each path ends in one reply to the page.
 */
#include "browser/src/flows/page_transaction.h"

#include <chrono>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/page_chain.h"
#include "browser/src/flows/page_review.h"
#include "browser/src/flows/page_signature.h"
#include "browser/src/flows/signature_watch.h"
#include "browser/src/flows/transaction_summary.h"
#include "browser/src/flows/wallet_worker.h"
#include "core/src/base64.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;
using Signed = std::vector<core::SignedTransaction>;

// A transaction as signed, and what the page is answered.
struct SentTransaction {
    core::SignedTransaction signed_tx;
    core::Json answer;
};

// Sends the transaction and turns its base58 signature into the byte array the page expects. A
// signature that is missing or doesn't decode gives an empty array.
std::expected<core::Json, std::string> submit(const core::SignedTransaction& signed_tx, core::RpcClient* client)
{
    auto sent = submit_signed_transaction(signed_tx, client);
    if (!sent)
        return std::unexpected(std::move(sent.error()));
    auto signature = core::base58_decode(*sent);
    return byte_array(signature ? *signature : core::Bytes());
}

// The review that was shown and the bytes it was made from, kept together so that the bytes signed
// are the bytes reviewed.
struct Review {
    core::Json analysis;
    core::Bytes bytes;
};

// The common end of every approved request: brings the activity entry up to date, then answers the
// page. `send` tells a sent transaction from one that was only signed.
void on_transaction_sent(App& app, uint64_t seq, bool send, std::string cluster, core::Json review,
    const PageReply& reply, std::expected<SentTransaction, std::string> result)
{
    // The entry may no longer be in the list, so each use tests it; the page is answered either
    // way.
    core::Json* entry = find_activity(app.activities, seq);
    if (!result) {
        if (entry) {
            (*entry)["status"] = "failed";
            (*entry)["error"] = result.error();
        }
        if (app.sidebar_open)
            schedule_timer(app, 60ms, TimerKind::SidebarSnapshot);
        reply_to_page(app, reply, std::unexpected(std::move(result.error())));
        return;
    }
    const core::SignedTransaction& signed_tx = result->signed_tx;
    if (entry) {
        // Only a sent transaction gets a top-level signature and the status "sent". One that was
        // only signed keeps its signature in the "transactions" record.
        if (send) {
            (*entry)["signature"] = signed_tx.signature ? core::Json(*signed_tx.signature) : core::Json(nullptr);
            (*entry)["status"] = "sent";
        }
        (*entry)["transactions"] = core::Json::array({signed_transaction_record(1, signed_tx, review)});
    }
    // The refresh waits 1.2 seconds, which gives the cluster time to process the transaction;
    // signing alone changes no balance.
    if (send)
        schedule_timer(app, 1200ms, TimerKind::WalletRefresh);
    // A sent transaction is followed on the cluster it was signed for, as
    // one only signed: the wallet's own history may read another cluster.
    start_confirmation_watch(app, seq, std::move(cluster));
    reply_to_page(app, reply, std::move(result->answer));
}

void on_sign_transaction_answer(App& app, bool approved, const PageSigningContext& context, Review review, bool send,
    const PageReply& reply)
{
    // Recorded before the answer is looked at, so rejected requests are listed too. The review
    // must still be whole here, as it is moved into the signing callback below.
    const uint64_t seq = record_activity(app,
        core::Json{{"kind", send ? "sign-and-send" : "sign"}, {"label", context.requester.label},
            {"cluster", context.cluster}, {"approved", approved},
            {"undeclared", core::json_member(review.analysis, "undeclared")},
            {"programs", program_summary_json(review.analysis)}, {"delta", simulated_delta(review.analysis)}});
    if (!approved) {
        reply_to_page(app, reply, std::unexpected(std::string(kRejectedText)));
        return;
    }
    std::vector<core::Bytes> list;
    list.push_back(std::move(review.bytes));
    // A transaction to be sent needs every signature, so a missing one is an error. One that is
    // only signed may go back to the page with signatures of other signers still missing.
    sign_page_transactions(app, context.wallet, std::move(list), send ? core::AllowMissing::No : core::AllowMissing::Yes,
        [seq, send, cluster = context.cluster, client = context.client, analysis = std::move(review.analysis),
            reply](App& target, std::expected<Signed, std::string> signed_list) mutable {
            // One ending for the three ways out: signing failed, signed only, or sent. It owns
            // copies of what it needs because it may run after this callback has returned.
            auto finish = [seq, send, cluster, analysis, reply](App& app_now,
                              std::expected<SentTransaction, std::string> result) mutable {
                on_transaction_sent(app_now, seq, send, std::move(cluster), std::move(analysis), reply, std::move(result));
            };
            if (!signed_list) {
                finish(target, std::unexpected(std::move(signed_list.error())));
                return;
            }
            core::SignedTransaction signed_tx = std::move(signed_list->front());
            if (!send) {
                // The answer is built before the transaction is moved into the result. For signing
                // only, the page gets the whole signed transaction; for sending, it gets the
                // signature.
                core::Json answer = byte_array(signed_tx.bytes);
                finish(target, SentTransaction{std::move(signed_tx), std::move(answer)});
                return;
            }
            // Sent by a task of its own: the wallet is free again while the
            // node takes its time.
            start_task<std::expected<SentTransaction, std::string>>(
                target, TaskClass::Browser,
                [signed_tx = std::move(signed_tx), client]() mutable -> std::expected<SentTransaction, std::string> {
                    // The bytes are only read here, so the transaction can still be moved into the
                    // result once the node has accepted it.
                    auto answer = submit(signed_tx, client.get());
                    if (!answer)
                        return std::unexpected(std::move(answer.error()));
                    return SentTransaction{std::move(signed_tx), std::move(*answer)};
                },
                [finish = std::move(finish)](App& app_now,
                    std::expected<std::expected<SentTransaction, std::string>, std::string> sent) mutable {
                    // A task that failed to run ends the same way as a node that refused, so the
                    // entry is marked failed and the page gets an answer.
                    finish(app_now, sent ? std::move(*sent) : std::unexpected(std::move(sent.error())));
                });
        });
}

void on_review_done(App& app, uint32_t tab_id, PageSigningContext context, core::Bytes bytes, bool send,
    const PageReply& reply, std::expected<std::vector<core::Json>, std::string> reviews)
{
    if (!reviews) {
        reply_to_page(app, reply, std::unexpected(std::move(reviews.error())));
        return;
    }
    // The tab may have been closed while the review ran. The page is then told the same as after a
    // rejection, and no approval is queued.
    if (!app.find_tab(tab_id)) {
        reply_to_page(app, reply, std::unexpected(std::string(kRejectedText)));
        return;
    }
    // The request put exactly one transaction into the review, so a successful result has a first
    // element.
    core::Json analysis = std::move(reviews->front());
    Approval approval = page_approval(app, reply);
    // The payload copies the analysis and reads the context, so it must be built before the
    // callback below takes both by move.
    approval.payload = core::Json{{"kind", "transaction"}, {"requester", requester_brief_json(context.requester)},
        {"cluster", context.cluster},
        {"crossCluster", context.requester.site.has_value() && context.cluster != context.requester.cluster},
        {"send", send}, {"analysis", analysis}, {"wallet", context.wallet.to_base58()}, {"id", approval.id},
        {"tabId", tab_id}};
    // Moves the review out when it runs, so it can serve one answer only.
    approval.callbacks.push_back(
        [context = std::move(context), review = Review{std::move(analysis), std::move(bytes)}, send, reply](
            App& target, bool approved) mutable {
            on_sign_transaction_answer(target, approved, context, std::move(review), send, reply);
        });
    queue_approval(app, std::move(approval));
}

} // namespace

std::expected<std::string, std::string> submit_signed_transaction(
    const core::SignedTransaction& signed_tx, core::RpcClient* client)
{
    if (!client)
        return std::unexpected(std::string("no RPC endpoint"));
    // The node is asked to run it first and refuses what fails.
    auto sent = core::rpc_call(*client, "sendTransaction",
        core::Json::array(
            {core::base64_encode(signed_tx.bytes), {{"encoding", "base64"}, {"preflightCommitment", "confirmed"}}}));
    if (!sent)
        return std::unexpected(send_refusal_text(sent.error()));
    // The signature of the bytes signed here, whatever the node answers.
    return signed_tx.signature.value_or(std::string());
}

// Checks that a page may ask for a signature and gathers what the request will use. The order of
// the checks decides which error the page sees first.
std::expected<PageSigningContext, std::string> page_signing_context(
    App& app, uint32_t tab_id, const std::string& chain, const PageReply& reply)
{
    // A tab that is already gone is answered like a rejection.
    if (!app.find_tab(tab_id))
        return std::unexpected(std::string(kRejectedText));
    // The grant is asked about before the wallet: a page the user never
    // connected learns nothing, not even whether a wallet exists.
    Requester requester = requester_json(app, tab_id, reply);
    if (!has_grant(app, connection_key(app, requester, tab_id, reply), requester.cluster))
        return std::unexpected(std::string(kNotConnectedText));
    auto key = active_account_key(app);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // From here the cluster may differ from the requester's own, because the page's chain can name
    // another. The client is opened for the chosen cluster, so review, sending and the dialog all
    // agree on it.
    std::string cluster = check_page_chain(*app.resolver, chain, requester.cluster);
    auto client = core::primary_rpc_client(*app.resolver, cluster);
    if (!client)
        return std::unexpected(client.error().message());
    return PageSigningContext{*key, std::move(requester), std::move(cluster), std::move(*client)};
}

// Signs the list in one wallet job, so the account is compared once and holds for every
// transaction in it. `done` gets the signed transactions in the order given, or one error.
void sign_page_transactions(App& app, core::Address shown, std::vector<core::Bytes> transactions,
    core::AllowMissing allow_missing, std::move_only_function<void(App&, std::expected<Signed, std::string>)> done)
{
    start_wallet_job<std::expected<Signed, std::string>>(
        app,
        [shown, transactions = std::move(transactions), allow_missing](
            core::Wallet& wallet) -> std::expected<Signed, std::string> {
            // The dialog may have been open for a long time; signing with another account than the
            // one shown would go against what the user approved.
            if (core::active_public_key(wallet) != shown)
                return std::unexpected(std::string(kAccountChangedText));
            Signed list;
            for (const core::Bytes& bytes : transactions) {
                auto signed_tx = core::sign_transaction(wallet, bytes, allow_missing);
                // The first failure ends the job and drops what was already signed, so the caller
                // never gets part of a list.
                if (!signed_tx)
                    return std::unexpected(signed_tx.error().message());
                list.push_back(std::move(*signed_tx));
            }
            return list;
        },
        [done = std::move(done)](App& target, std::expected<std::expected<Signed, std::string>, std::string> result) mutable {
            on_wallet_changed(target);
            // Joins the failure of the job and the failure of signing into one error text.
            done(target, flatten(std::move(result)));
        });
}

// Builds the text for a refused send: the node's message first, then its simulation logs, one on
// each line, when the error carries them.
std::string send_refusal_text(const core::CoreError& error)
{
    // The client names the method before the node's own words; the page and
    // the activity list get those words as the node sent them.
    constexpr std::string_view method = "sendTransaction: ";
    std::string text = error.message();
    // Only errors reported by the node lose the prefix: "sendTransaction: Blockhash not found"
    // becomes "Blockhash not found". Other kinds, such as a failed connection, keep their text.
    if (error.kind() == core::ErrorKind::RpcError && text.starts_with(method))
        text.erase(0, method.size());
    const core::Json* data = error.data();
    if (data && data->is_object()) {
        const core::Json& logs = core::json_member(*data, "logs");
        if (logs.is_array()) {
            text += '\n';
            bool first = true;
            for (const core::Json& line : logs)
                if (line.is_string()) {
                    // The break goes before each line but the first, so the text doesn't end in an
                    // extra one. Log entries that aren't strings are left out.
                    text += first ? "" : "\n";
                    text += line.get<std::string>();
                    first = false;
                }
        }
    }
    return text;
}

// Describes one signed transaction for the activity list. A missing signature is written as null,
// so the member is present either way.
core::Json signed_transaction_record(size_t index, const core::SignedTransaction& signed_tx, const core::Json& review)
{
    return core::Json{{"index", index},
        {"signature", signed_tx.signature ? core::Json(*signed_tx.signature) : core::Json(nullptr)},
        {"status", "signed"}, {"title", transaction_title(review)}, {"instructions", instruction_program_list(review)}};
}

// The balance change the simulation predicts, after minus before. The result is null, not zero,
// when a balance is missing or unusable, so an unknown change can't be taken for no change.
core::Json simulated_delta(const core::Json& review)
{
    const core::Json& simulation = core::json_member(review, "simulation");
    const core::Json& before = core::json_member(simulation, "balanceBefore");
    const core::Json& after = core::json_member(simulation, "balanceAfter");
    constexpr uint64_t most = std::numeric_limits<int64_t>::max();
    // Accepts integers that an int64_t can hold. Only unsigned values can be too large, so signed
    // ones pass without a comparison; a missing balance isn't an integer and fails.
    auto fits = [](const core::Json& value) {
        return value.is_number_integer() && (value.is_number_unsigned() ? value.get<uint64_t>() <= most : true);
    };
    if (!fits(before) || !fits(after))
        return nullptr;
    // Worked out in 128 bits because two int64_t values can differ by more than one can hold. A
    // balance going from 5000000 to 4995000 gives -5000.
    const __int128 change = static_cast<__int128>(after.get<int64_t>()) - before.get<int64_t>();
    if (change > std::numeric_limits<int64_t>::max() || change < std::numeric_limits<int64_t>::min())
        return nullptr;
    return static_cast<int64_t>(change);
}

// The entry point for a page's request. A request that fails the context checks is answered at
// once, before any review is started or dialog shown.
void queue_sign_request(App& app, uint32_t tab_id, core::Bytes bytes, std::string chain, bool send, PageReply reply)
{
    auto context = page_signing_context(app, tab_id, chain, reply);
    if (!context) {
        reply_to_page(app, reply, std::unexpected(std::move(context.error())));
        return;
    }
    // The bytes are copied into the review and the originals kept for signing. This must come
    // before the task is started, which moves both the context and the bytes away.
    PageReviewInput input{{bytes}, context->wallet, context->requester.declared, context->client, app.rent_cache};
    start_task<std::expected<std::vector<core::Json>, std::string>>(
        app, TaskClass::PageWalletReview, [input = std::move(input)] { return review_page_transactions(input); },
        [tab_id, context = std::move(*context), bytes = std::move(bytes), send, reply](App& target,
            std::expected<std::expected<std::vector<core::Json>, std::string>, std::string> reviews) mutable {
            // Passes on either the reviews or the first error, whether it came from the task or
            // from the review itself.
            on_review_done(target, tab_id, std::move(context), std::move(bytes), send, reply,
                reviews ? std::move(*reviews) : std::unexpected(std::move(reviews.error())));
        });
}

void fill_page_transaction_slots(App& app) { app.slots.queue_sign_request = queue_sign_request; }

} // namespace vorlen::browser
