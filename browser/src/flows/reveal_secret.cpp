/*
 * Works through the outcome of a wallet operation part by part, then refreshes the overview and
 * announces the wallet change whichever parts were set. A revealed secret is put in the approval
 * queue with a callback that leads back to on_reveal_answer. An approved phrase starts a worker
 * job that sets the backed-up mark and saves, and the job's completion announces the change once
 * more.
 */
#include "browser/src/flows/reveal_secret.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/discovery.h"
#include "browser/src/flows/wallet_worker.h"
#include "core/src/wallet/keystore.h"

namespace vorlen::browser {

namespace {

// The wallet's backed-up mark as last published; never waits for a job.
bool backed_up_is_false(const App& app)
{
    auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr;
    // Only an explicit false counts: without a snapshot, a status or the mark, the dialog does not
    // ask for a backup.
    return snapshot && snapshot->status && core::json_member(*snapshot->status, "backedUp") == false;
}

// The payload names each word only by its place: the words themselves stay
// in the record, for the chrome's dialog alone.
size_t word_count(const core::SecretBytes& phrase)
{
    // Words are counted as spaces plus one, so "a b c" gives 3. This relies on single spaces
    // between words and none at the ends.
    const std::string_view text = core::secret_text(phrase);
    return static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

void show_secret(App& app, WalletOpSecret secret)
{
    const bool phrase = secret.what == "phrase";
    Approval approval;
    approval.id = app.take_id();
    approval.payload = core::Json::object();
    approval.payload["kind"] = "secret";
    approval.payload["what"] = secret.what;
    // The vector holds one null per word: a phrase of 12 words gives an array of 12 nulls.
    approval.payload["words"] = phrase ? core::Json(std::vector<core::Json>(word_count(secret.text))) : core::Json::array();
    approval.payload["key"] = nullptr;
    approval.payload["label"] = secret.label;
    approval.payload["backup"] = phrase && backed_up_is_false(app);
    approval.payload["id"] = approval.id;
    approval.payload["tabId"] = nullptr;
    // The callback takes its own copy of `what`, because the original is moved into the approval's
    // secret just below.
    approval.callbacks.push_back(
        [what = secret.what](App& target, bool approved) { on_reveal_answer(target, what, approved); });
    approval.secret = ApprovalSecret{std::move(secret.what), std::move(secret.text)};
    queue_approval(app, std::move(approval));
}

void keep_touch_id_record(App& app, TouchIdRecord record)
{
    const std::string text = core::dump_json_pretty(touch_id_record_json(record));
    // The file is written before the record in memory is replaced, so a failed write leaves the
    // earlier record in use.
    auto saved = core::save_wallet_file(app.launch.profile / "wallet-touchid.json", core::as_bytes(text));
    if (!saved) {
        record_wallet_activity(app, "could not keep the Touch ID key", saved.error().message());
        return;
    }
    app.touch_id_record = std::move(record);
}

} // namespace

void reveal_secret(App& app, WalletOpResult outcome)
{
    if (outcome.done)
        record_wallet_activity(app, std::move(*outcome.done));
    // The change stands in memory; the failed write is shown beside it.
    if (outcome.unsaved)
        record_wallet_activity(app, "could not save the wallet file", std::move(*outcome.unsaved));
    if (outcome.secret)
        show_secret(app, std::move(*outcome.secret));
    if (outcome.touch)
        keep_touch_id_record(app, std::move(*outcome.touch));
    if (outcome.discover)
        start_account_discovery(app);
    if (outcome.notify)
        call(app.slots.notify_account_change, app);
    call(app.slots.refresh_wallet_overview, app, true);
    on_wallet_changed(app);
}

void on_reveal_answer(App& app, std::string_view what, bool approved)
{
    if (!approved || what != "phrase" || !app.wallet)
        return;
    start_wallet_job<std::optional<std::string>>(
        app,
        [](core::Wallet& wallet) -> std::optional<std::string> {
            wallet.set_backed_up(true);
            if (auto saved = core::save_wallet_public(wallet); !saved)
                return saved.error().message();
            return std::nullopt;
        },
        [](App& target, std::expected<std::optional<std::string>, std::string> result) {
            // The outer error means the job itself failed, the inner text that its save failed;
            // both end up as one message.
            const std::optional<std::string> error = result ? std::move(*result) : std::move(result.error());
            if (error)
                record_wallet_activity(target, "could not save the wallet file", *error);
            // This runs after a failed save too, since the mark may already have changed in
            // memory.
            on_wallet_changed(target);
        });
}

} // namespace vorlen::browser
