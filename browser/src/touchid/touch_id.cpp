/*
 * Lets a signing approval be answered with a fingerprint, in a build whose unlock job has no
 * fingerprint service and so ends in Unavailable. start_touch_id_unlock checks the approval and
 * the saved record, marks the approval busy and sends a job to the wallet worker. The job's
 * outcome reaches on_touch_id_done, which finishes the approval, or clears busy and puts the error
 * into its payload. Between the two the approval is known only by its id. The other operations
 * keep the saved record in step with the wallet, and fill_touch_id_slots makes three of them
 * reachable through the App.
 */
#include "browser/src/touchid/touch_id.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "core/src/text.h"

namespace vorlen::browser {

namespace {

// The snapshot goes out from a timer about one 60 Hz frame later, so payload changes made in a row
// can share one redraw.
void chrome_redraw_soon(App& app) { schedule_timer(app, std::chrono::milliseconds(16), TimerKind::ChromeSnapshot); }

std::string text_or(const core::Json& value, std::string fallback)
{
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

} // namespace

std::optional<std::string> touch_id_error_text(const TouchIdError& error)
{
    switch (error.kind) {
    case TouchIdErrorKind::Silent:
        return std::nullopt;
    case TouchIdErrorKind::PasswordRequested:
        return "Enter your wallet password instead.";
    case TouchIdErrorKind::FingerprintsChanged:
        return "Fingerprints changed since Touch ID was turned on for the wallet, so it no longer opens it. Use your "
               "password, then turn Touch ID on again.";
    case TouchIdErrorKind::Unavailable:
        return fmt::format("{} Use your password.", error.text);
    case TouchIdErrorKind::Failed:
        return fmt::format("Touch ID couldn't unlock the wallet ({}). Use your password.", error.text);
    }
    // Reached only by a value outside the enumeration, as each kind returns above.
    return std::nullopt;
}

std::string touch_id_reason(const core::Json& payload)
{
    const std::string site = text_or(core::json_member(core::json_member(payload, "requester"), "label"), "a site");
    const core::Json& kind = core::json_member(payload, "kind");
    // The first match wins: a sign-in, a message, a transfer with a summary, token account upkeep,
    // and last the general transaction text.
    if (kind == "signin")
        return fmt::format("sign you in to {}", text_or(core::json_member(payload, "domain"), site));
    if (kind == "message")
        return fmt::format("sign a message for {}", site);
    const core::Json& summary = core::json_member(core::json_member(payload, "transfer"), "summary");
    if (summary.is_object()) {
        return fmt::format("send {} {}", text_or(core::json_member(summary, "ui"), ""),
            text_or(core::json_member(summary, "symbol"), ""));
    }
    // The const operator[] of nlohmann::json must not be given an absent key, so contains is asked
    // first.
    if (payload.is_object() && payload.contains("upkeep")) {
        const core::Json& title = core::json_member(payload["upkeep"], "title");
        return title.is_string() ? core::ascii_lower(title.get_ref<const std::string&>()) : "change your token accounts";
    }
    return fmt::format("sign a transaction for {}", site);
}

bool touch_id_matches_wallet(const App& app)
{
    if (!app.touch_id_record || !app.wallet)
        return false;
    auto snapshot = app.wallet->snapshot();
    return snapshot && snapshot->kdf_salt && *snapshot->kdf_salt == app.touch_id_record->vault;
}

void start_touch_id_unlock(App& app, uint64_t id)
{
    Approval* approval = find_approval(app, id);
    if (!approval || !touch_id_matches_wallet(app))
        return;
    // While busy is set a second answer starts no second job; on_touch_id_done clears it after a
    // failure.
    if (core::json_member(approval->payload, "busy") == true || !is_signing_approval(approval->payload))
        return;
    set_payload_member(approval->payload, "busy", true);
    set_payload_member(approval->payload, "error", nullptr);
    chrome_redraw_soon(app);
    // The job unlocks the wallet on the platforms that have the service, so
    // it takes its turn on the wallet worker.
    TouchIdUnlockRequest request{*app.touch_id_record, touch_id_reason(approval->payload), app.wallet};
    // Only the id goes into the continuation. The approval can be gone, or lie elsewhere in
    // memory, when the job ends, so a pointer kept from here could dangle.
    start_task<TouchIdError>(
        app, TaskClass::Wallet,
        [request = std::move(request)]() mutable { return touch_id_unavailable_job(std::move(request)); },
        [id](App& target, std::expected<TouchIdError, std::string> result) {
            // This build's job never succeeds; a job that could not run
            // failed with the reason it gives.
            TouchIdError error = result ? std::move(*result) : TouchIdError{TouchIdErrorKind::Failed, result.error()};
            on_touch_id_done(target, id, std::unexpected(std::move(error)));
        });
}

TouchIdError touch_id_unavailable_job(TouchIdUnlockRequest request)
{
    // Assigning an empty request gives up the job's share of the wallet and its copy of the record
    // before the answer is made.
    request = {};
    return {TouchIdErrorKind::Unavailable, touch_id_unavailable_text()};
}

void on_touch_id_done(App& app, uint64_t id, std::expected<void, TouchIdError> result)
{
    if (result) {
        finish_approval(app, id, true);
        on_wallet_changed(app);
        return;
    }
    const TouchIdError& error = result.error();
    // Turning Touch ID off drops the record, so touch_id_matches_wallet is false from here on and
    // another fingerprint answer is ignored.
    if (error.kind == TouchIdErrorKind::FingerprintsChanged)
        turn_off_touch_id(app, "turned off Touch ID: fingerprints changed");
    if (error.kind == TouchIdErrorKind::Unavailable)
        app.touch_id_note = touch_id_unavailable_text();
    // The approval may have been answered while the job ran; the record and the note above are
    // brought up to date either way.
    if (Approval* approval = find_approval(app, id)) {
        set_payload_member(approval->payload, "busy", false);
        // Silent has no text, so only busy changes and the dialog goes back to how it was.
        if (auto text = touch_id_error_text(error)) {
            set_payload_member(approval->payload, "error", std::move(*text));
            set_payload_member(approval->payload, "usePassword", true);
        }
    }
    chrome_redraw_soon(app);
}

void turn_off_touch_id(App& app, std::string note)
{
    std::error_code ignored;
    // With an error_code a failed removal does not throw, so the steps below run whether or not
    // the file was there.
    std::filesystem::remove(app.launch.profile / "wallet-touchid.json", ignored);
    // One step empties the record and tells whether there was one, so a second call adds no second
    // activity.
    const bool had_record = std::exchange(app.touch_id_record, std::nullopt).has_value();
    if (had_record)
        record_activity(app, {{"kind", "wallet"}, {"label", std::move(note)}, {"approved", true}});
    on_wallet_changed(app);
}

std::expected<TouchIdRecord, std::string> wrap_touch_id_key(const core::SecretBytes&, std::string_view)
{
    return std::unexpected(touch_id_unavailable_text());
}

void fill_touch_id_slots(App& app)
{
    app.slots.start_touch_id_unlock = start_touch_id_unlock;
    app.slots.touch_id_matches_wallet = [](App& target) { return touch_id_matches_wallet(target); };
    app.slots.turn_off_touch_id = turn_off_touch_id;
}

} // namespace vorlen::browser
