/*
 * Opens the wallet's dialogs as queued approvals and carries out account changes such as adding,
 * renaming and selecting. Decisions made up front read the status in the wallet's published
 * snapshot, while work on the wallet itself goes through start_wallet_job: its first function gets
 * the wallet, its second gets the App and the result. Failures found in that second step mostly
 * become activity entries, since the caller has already returned. Other code can reach these
 * functions through app.slots once fill_account_slots has run.
 */
#include "browser/src/accounts/wallet_dialog.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/requester.h"
#include "browser/src/flows/reveal_secret.h"
#include "browser/src/flows/wallet_ops.h"
#include "browser/src/flows/wallet_worker.h"
#include "browser/src/profile/touch_id_record.h"
#include "core/src/text.h"

namespace vorlen::browser {

namespace {

// Counted in code points, not bytes. The error text in rename_account spells out the same 40, so
// change both together.
constexpr size_t kMaxNameCharacters = 40;
constexpr auto kSidebarRedraw = std::chrono::milliseconds(60);

// Returns a copy, which is an empty object while there is no wallet, snapshot or status. Callers
// keep it in a local because the references they take from json_member point into it.
core::Json published_status(const App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    return snapshot && snapshot->status ? *snapshot->status : core::Json::object();
}

void redraw_sidebar_soon(App& app)
{
    if (app.sidebar_open)
        schedule_timer(app, kSidebarRedraw, TimerKind::SidebarSnapshot);
}

void record_failure(App& app, const char* label, std::string error)
{
    record_wallet_activity(app, label, std::move(error));
}

// The approval and its payload must carry the same id. No tab asked for these dialogs, so tabId is
// null and the callback does nothing.
void queue_dialog(App& app, core::Json payload)
{
    Approval approval;
    approval.id = app.take_id();
    payload["id"] = approval.id;
    payload["tabId"] = nullptr;
    approval.payload = std::move(payload);
    approval.callbacks.push_back(noop_approval_callback());
    queue_approval(app, std::move(approval));
}

// Searches the whole queue, so a setup dialog still waiting behind others counts too.
bool setup_queued(const App& app)
{
    return std::any_of(app.approvals.begin(), app.approvals.end(),
        [](const Approval& approval) { return core::json_member(approval.payload, "kind") == "setup"; });
}

// The data's index when it is an unsigned integer, else the active one.
uint64_t request_index(const core::Json& data, const core::Json& status)
{
    if (auto index = core::json_u64(core::json_member(data, "index")))
        return *index;
    // The result may lie past the end of the account list; wallet_dialog checks it before looking
    // up the account.
    return core::json_u64(core::json_member(status, "active")).value_or(0);
}

// Adds the account without a dialog. The result has two layers: the outer error means the job
// could not run, the inner one that the wallet operation failed, and both are recorded under the
// same label.
void add_now(App& app)
{
    start_wallet_job<WalletOpOutcome>(
        app,
        [](core::Wallet& wallet) {
            return setup_wallet(wallet, core::Json{{"kind", "add"}}, DialogReplyFields{});
        },
        [](App& target, std::expected<WalletOpOutcome, std::string> result) {
            // A job that could not run failed like one that did.
            if (!result)
                return record_failure(target, "could not add an account", std::move(result.error()));
            if (*result)
                reveal_secret(target, std::move(**result));
            else
                record_failure(target, "could not add an account", std::move(result->error()));
        });
}

// Shows a phrase that is still fresh straight away; otherwise queues the reveal dialog.
void backup(App& app)
{
    start_wallet_job<std::optional<core::SecretBytes>>(
        app, [](core::Wallet& wallet) { return core::take_fresh_phrase(wallet); },
        [](App& target, std::expected<std::optional<core::SecretBytes>, std::string> phrase) {
            if (phrase && *phrase) {
                // Just made and not shown yet: shown without a password.
                WalletOpResult outcome;
                outcome.secret = WalletOpSecret{"phrase", std::move(**phrase), std::string()};
                reveal_secret(target, std::move(outcome));
                return;
            }
            // Reached both when there is no fresh phrase and when the job could not run.
            queue_dialog(target, {{"kind", "reveal"}, {"mode", "phrase"}});
        });
}

// What select_account's job hands back: whether the active account moved, and the error text if
// saving failed. An index the wallet refuses gives an empty optional instead.
struct Selected {
    bool changed = false;
    std::optional<std::string> unsaved;
};

} // namespace

void wallet_dialog(App& app, const std::string& kind, const core::Json& data)
{
    const core::Json status = published_status(app);
    const core::Json& state = core::json_member(status, "state");
    const bool locked = state == "locked";
    const uint64_t index = request_index(data, status);
    const core::Json& accounts = core::json_member(status, "accounts");
    // With two accounts, index 2 gives a null account, and so a null label and address, rather
    // than a read past the end.
    const core::Json account = accounts.is_array() && index < accounts.size() ? accounts[index] : core::Json(nullptr);
    const core::Json label = account.is_null() ? core::Json(nullptr) : core::json_member(account, "label");
    const core::Json address = account.is_null() ? core::Json(nullptr) : core::json_member(account, "address");

    if (kind == "add") {
        if (locked)
            queue_dialog(app, {{"kind", "add"}, {"locked", true}});
        else
            add_now(app);
    } else if (kind == "create" || kind == "restore") {
        // One setup dialog at a time.
        if (state == "none" && !setup_queued(app))
            queue_dialog(app, {{"kind", "setup"}, {"mode", kind}});
    } else if (kind == "import") {
        queue_dialog(app, {{"kind", "import"}, {"locked", locked}});
    } else if (kind == "remove") {
        const bool imported = !account.is_null() && core::json_member(account, "kind") == "imported";
        queue_dialog(app, {{"kind", "remove"}, {"index", index}, {"label", label}, {"address", address},
                              {"imported", imported}, {"locked", locked}});
    } else if (kind == "backup") {
        backup(app);
    } else if (kind == "touch-id") {
        // Needs an existing wallet, locked or not; a status without a state also stops here.
        if (state != "locked" && state != "unlocked")
            return;
        // Assigned on every request, so a note from an earlier attempt goes away once Touch ID is
        // available.
        app.touch_id_note = touch_id_unavailable_text();
        if (app.touch_id_note)
            record_failure(app, "Touch ID isn't available", *app.touch_id_note);
        else
            queue_dialog(app, {{"kind", "touchid"}});
    } else if (kind == "reveal-key") {
        queue_dialog(app, {{"kind", "reveal"}, {"mode", "key"}, {"index", index}, {"label", label}, {"address", address}});
    } else if (kind == "reveal-phrase") {
        queue_dialog(app, {{"kind", "reveal"}, {"mode", "phrase"}});
    }
}

// Returns an error text for a bad name or index at once. An empty result means the job was
// started, not that the name is saved; a failed save shows up later as activity.
std::optional<std::string> rename_account(App& app, uint64_t index, std::string label)
{
    const std::string_view trimmed = core::trim_blanks(label);
    // Skips UTF-8 continuation bytes, whose top two bits are 10. "Über" is five bytes, C3 9C 62 65
    // 72; 9C is skipped, so it counts as four characters.
    const size_t characters = static_cast<size_t>(std::count_if(
        trimmed.begin(), trimmed.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters == 0 || characters > kMaxNameCharacters)
        return "A name is 1 to 40 characters.";
    const core::Json status = published_status(app);
    const core::Json& accounts = core::json_member(status, "accounts");
    if (!app.wallet || !accounts.is_array() || index >= accounts.size())
        return "no such account";
    // The job gets its own copy of the name, because trimmed is only a view into this function's
    // label.
    start_wallet_job<std::optional<std::string>>(
        app,
        [index, name = std::string(trimmed)](core::Wallet& wallet) mutable -> std::optional<std::string> {
            // The index was checked against a snapshot that may be out of date by now, so the
            // wallet can still refuse it; nothing is saved then.
            if (auto set = wallet.set_account_label(index, std::move(name)); !set)
                return std::nullopt;
            if (auto saved = core::save_wallet_public(wallet); !saved)
                return saved.error().message();
            return std::nullopt;
        },
        [](App& target, std::expected<std::optional<std::string>, std::string> unsaved) {
            // The name stays in memory; the next save writes it.
            if (unsaved && *unsaved)
                record_failure(target, "could not save the wallet file", std::move(**unsaved));
            // Runs whatever the outcome, including a failed save, since the name in memory may
            // have changed.
            on_wallet_changed(target);
        });
    return std::nullopt;
}

// Makes no range check of its own: set_active refuses a bad index inside the job, and the
// selection then ends quietly.
void select_account(App& app, uint64_t index)
{
    if (!app.wallet)
        return;
    start_wallet_job<std::optional<Selected>>(
        app,
        [index](core::Wallet& wallet) -> std::optional<Selected> {
            const size_t before = wallet.active();
            if (!wallet.set_active(index))
                return std::nullopt;
            // Compares with the index read before set_active. Choosing account 2 while 2 is active
            // gives changed = false: the wallet is still saved, but the pages are not told.
            Selected selected{wallet.active() != before, std::nullopt};
            if (auto saved = core::save_wallet_public(wallet); !saved)
                selected.unsaved = saved.error().message();
            return selected;
        },
        [](App& target, std::expected<std::optional<Selected>, std::string> selected) {
            if (!selected || !*selected)
                return;
            // Comes before the changed test, so a failed save is recorded even when the same
            // account was chosen again. The selection is not undone.
            if ((*selected)->unsaved)
                record_failure(target, "could not save the wallet file", std::move(*(*selected)->unsaved));
            if (!(*selected)->changed)
                return;
            notify_account_change(target);
            call(target.slots.refresh_wallet_overview, target, true);
            on_wallet_changed(target);
        });
}

// Sends the active account, or null when there is none, to the tabs whose page has an entry in the
// stored connections. Pages without one hear nothing, so they do not learn of the account.
void notify_account_change(App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    const core::Json message = snapshot && snapshot->active_key ? connected_account_json(app) : core::Json(nullptr);
    const core::Json& connections = core::json_member(app.prefs.document, "connections");
    for (Tab& tab : app.tabs) {
        // Describes the tab's current page as if it had made a request, because the connection key
        // is worked out from a requester.
        const PageReply reply{tab.id, std::nullopt, std::string(), tab.token->get()};
        const std::string key = connection_key(app, requester_json(app, tab.id, reply), tab.id, reply);
        if (!core::json_member(connections, key.c_str()).is_null())
            call_page_hook(tab, PageHook::Account, {message});
    }
    redraw_sidebar_soon(app);
}

// The slot for renaming drops the returned error text; code that wants to show it calls
// rename_account directly.
void fill_account_slots(App& app)
{
    app.slots.wallet_dialog = [](App& target, std::string kind, core::Json data) { wallet_dialog(target, kind, data); };
    app.slots.rename_account
        = [](App& target, uint64_t index, std::string label) { (void)rename_account(target, index, std::move(label)); };
    app.slots.select_account = select_account;
    app.slots.notify_account_change = notify_account_change;
}

} // namespace vorlen::browser
