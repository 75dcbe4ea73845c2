/*
 * Holds the approvals waiting for the user in a queue whose head is the one the dialog shows. An
 * answer either finishes the approval at once or first runs a job on the wallet worker, whose
 * continuation finishes it or puts the error in its payload for another try. Finishing takes the
 * approval out, runs its callbacks and then shows the next head or schedules the release of the
 * overlay. Jobs refer to approvals by id, since the queue can change while they run.
 */
#include "browser/src/flows/approval_queue.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/reveal_secret.h"
#include "browser/src/flows/wallet_worker.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

constexpr auto kOverlayRelease = 170ms;

void chrome_redraw_soon(App& app) { schedule_timer(app, 16ms, TimerKind::ChromeSnapshot); }

// The kinds whose approval is a wallet operation.
constexpr std::array<std::string_view, 6> kWalletOpKinds{"add", "setup", "import", "reveal", "remove", "touchid"};

std::string payload_kind(const core::Json& payload)
{
    const core::Json& kind = core::json_member(payload, "kind");
    return kind.is_string() ? kind.get<std::string>() : std::string();
}

bool payload_busy(const core::Json& payload) { return core::json_member(payload, "busy") == true; }

// An approval without a tab never counts as abandoned.
bool asker_gone(App& app, const Approval& approval) { return approval.tab && page_gone(app, *approval.tab, approval.page); }

void start_wallet_op(App& app, Approval& approval, std::optional<DialogReplyFields> fields)
{
    // The job gets a copy made before "busy" is set, so it works on the payload as the user
    // answered it and does not depend on the approval staying in the queue. Setting "busy" blocks
    // a second approval until the job is done, and clearing "error" removes the message of an
    // earlier attempt.
    core::Json payload = approval.payload;
    set_payload_member(approval.payload, "busy", true);
    set_payload_member(approval.payload, "error", nullptr);
    chrome_redraw_soon(app);
    const uint64_t id = approval.id;
    start_wallet_job<WalletOpOutcome>(
        app,
        [payload = std::move(payload), fields = fields ? std::move(*fields) : DialogReplyFields{}](
            core::Wallet& wallet) { return setup_wallet(wallet, payload, fields); },
        [id](App& target, std::expected<WalletOpOutcome, std::string> result) {
            // A job that could not run failed like one that did.
            if (!result)
                return on_wallet_op_done(target, id, std::unexpected(std::move(result.error())));
            on_wallet_op_done(target, id, std::move(*result));
        });
}

} // namespace

bool page_gone(App& app, uint32_t tab_id, const std::optional<std::string>& page)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return true;
    return page && (!tab->token || !tab->token->page_of(*page));
}

ApprovalCallback noop_approval_callback()
{
    return [](App&, bool) {};
}

void queue_approval(App& app, Approval approval)
{
    // Such an approval never enters the queue, so no dialog appears and no other tab is brought
    // forward for it.
    if (asker_gone(app, approval)) {
        for (ApprovalCallback& callback : approval.callbacks)
            callback(app, false);
        return;
    }
    const bool was_empty = app.approvals.empty();
    app.approvals.push_back(std::move(approval));
    if (was_empty)
        refresh_approval_modal(app);
    else
        chrome_redraw_soon(app);
}

void refresh_approval_modal(App& app)
{
    // A release still pending from the last time the queue emptied is cancelled first, or it would
    // come due while a new dialog is up.
    std::erase_if(app.timers, [](const AppTimer& timer) { return timer.kind == TimerKind::OverlayRelease; });
    if (!app.approvals.empty()) {
        const Approval& head = app.approvals.front();
        if (head.tab && app.active_tab != head.tab)
            activate_tab(app, *head.tab);
        app.overlay = true;
        layout_webviews(app);
        app.shell->focus_ui_webview(UiWebviewId::Chrome);
    } else {
        // The overlay is only scheduled to go here, so an approval queued within the delay can
        // still cancel it.
        schedule_timer(app, motion_reduced(app) ? 0ms : kOverlayRelease, TimerKind::OverlayRelease);
    }
    chrome_redraw_soon(app);
}

void answer_approval(App& app, uint64_t id, bool approved, std::optional<DialogReplyFields> fields)
{
    Approval* approval = find_approval(app, id);
    if (!approval)
        return;
    if (!approved) {
        finish_approval(app, id, false);
        return;
    }
    // Approving reaches only the approval the user sees, and only once.
    if (approval != &app.approvals.front() || payload_busy(approval->payload))
        return;
    // Wallet operations run their job first. A "secret" is only being shown, so it finishes at
    // once. Other kinds finish at once too, unless the wallet is published as locked; then the job
    // runs first with the dialog's fields.
    const std::string kind = payload_kind(approval->payload);
    if (std::ranges::find(kWalletOpKinds, kind) != kWalletOpKinds.end()) {
        start_wallet_op(app, *approval, std::move(fields));
    } else if (kind == "secret") {
        finish_approval(app, id, true);
    } else if (wallet_published_locked(app)) {
        start_wallet_op(app, *approval, std::move(fields));
    } else {
        finish_approval(app, id, true);
    }
}

void finish_approval(App& app, uint64_t id, bool approved)
{
    auto found = std::ranges::find(app.approvals, id, &Approval::id);
    if (found == app.approvals.end())
        return;
    // The approval is moved out and erased before its callbacks run, because a callback may queue
    // another one, which would invalidate the iterator. A later answer with the same id then finds
    // nothing.
    Approval finished = std::move(*found);
    app.approvals.erase(found);
    for (ApprovalCallback& callback : finished.callbacks)
        callback(app, approved);
    refresh_approval_modal(app);
}

void reject_tab_approvals(App& app, uint32_t tab_id, bool tab_closed)
{
    std::vector<Approval> rejected;
    for (auto it = app.approvals.begin(); it != app.approvals.end();) {
        // An approval without a tab matches no tab id and stays. A "setup" goes only when the tab
        // itself was closed.
        if (it->tab == tab_id && (tab_closed || payload_kind(it->payload) != "setup")) {
            rejected.push_back(std::move(*it));
            it = app.approvals.erase(it);
        } else {
            ++it;
        }
    }
    if (rejected.empty())
        return;
    // All are taken out before any callback runs, and the dialog is shown
    // once after the last: a second approval of the same tab never brings
    // that tab to the front on its way out.
    for (Approval& approval : rejected)
        for (ApprovalCallback& callback : approval.callbacks)
            callback(app, false);
    refresh_approval_modal(app);
}

void on_wallet_op_done(App& app, uint64_t id, WalletOpOutcome outcome)
{
    if (outcome) {
        // An approval rejected while its job ran is gone: nothing runs as
        // approved, but what the operation did is still recorded and shown.
        finish_approval(app, id, true);
        reveal_secret(app, std::move(*outcome));
        return;
    }
    // A failed approval keeps its place, and clearing "busy" lets the user answer it again. A
    // missing "attempt" counts as 0, so the first failure writes 1. An approval rejected in the
    // meantime is not found, and its error is dropped.
    if (Approval* approval = find_approval(app, id)) {
        const auto attempt = core::json_u64(core::json_member(approval->payload, "attempt")).value_or(0);
        set_payload_member(approval->payload, "attempt", attempt + 1);
        set_payload_member(approval->payload, "busy", false);
        set_payload_member(approval->payload, "error", outcome.error());
    }
    chrome_redraw_soon(app);
}

std::optional<RevealedSecret> approval_secret(App& app, uint64_t id)
{
    const Approval* approval = find_approval(app, id);
    if (!approval || !approval->secret)
        return std::nullopt;
    const ApprovalSecret& secret = *approval->secret;
    RevealedSecret revealed{secret.what, {}, std::nullopt};
    // Whatever is not a phrase is returned whole as the key. It is cloned, so the queued approval
    // keeps its own secret and can be asked for it again.
    if (secret.what != "phrase") {
        revealed.key = secret.text.clone();
        return revealed;
    }
    // The words at each single space, as the payload counts them.
    const std::string_view phrase = core::secret_text(secret.text);
    // A search that finds no space is cut to the phrase's length, which marks the last word. Two
    // spaces in a row give an empty word between them: "ab  c" is cut at 2 and 3 into "ab", "" and
    // "c".
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(phrase.find(' ', start), phrase.size());
        revealed.words.push_back(core::secret_from_text(phrase.substr(start, end - start)));
        if (end == phrase.size())
            break;
        start = end + 1;
    }
    return revealed;
}

void fill_approval_slots(App& app)
{
    app.slots.answer_approval = answer_approval;
    app.slots.reject_tab_approvals = reject_tab_approvals;
    app.slots.approval_secret = approval_secret;
}

} // namespace vorlen::browser
