#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "browser/src/app/approval.h"
#include "browser/src/app/dialog_reply_fields.h"
#include "browser/src/flows/wallet_ops.h"

namespace vorlen::browser {

struct App;

// What a page whose request the user rejected, or whose page went away
// before the user answered, is told.
inline constexpr const char* kRejectedText = "rejected in the vorlen browser";

// Whether nobody is left to answer a request of the tab sent by the page
// holding the token `page`: the tab is gone, or it no longer shows that
// page (the page was left, or a later load replaced it). A request without
// a token belongs to the tab alone. Queueing checks this, and so does
// anything asked again on a page's behalf later.
bool page_gone(App& app, uint32_t tab, const std::optional<std::string>& page);

// A callback for approvals no page waits on.
ApprovalCallback noop_approval_callback();

// Appends the approval; the dialog shows it when the queue was empty,
// otherwise the count of waiting approvals changes. An approval of a tab
// that is gone, or of a page its tab has left, is rejected at once instead.
void queue_approval(App& app, Approval approval);

// Shows the head of the queue (bringing its tab to the front) or, once the
// queue is empty, lets the overlay go after its closing animation.
void refresh_approval_modal(App& app);

// The user's answer. A rejection finishes the approval at once, busy or
// not. Only the head is approved, and only while no wallet job runs for it;
// an approval that needs the wallet runs its operation on the wallet worker
// first and is finished when that succeeds. Fields of an answer that
// changes nothing are dropped (zeroed).
void answer_approval(App& app, uint64_t id, bool approved, std::optional<DialogReplyFields> fields);

// Takes the approval out of the queue and runs its callbacks in order; the
// record, with any secret it held, is gone once they return.
void finish_approval(App& app, uint64_t id, bool approved);

// Rejects the approvals of the tab, in queue order, and then shows what is
// left. A closed tab takes all of them; a page that was left takes its own
// requests, while the wallet setup it asked for stays (the wallet is the
// browser's, whichever page asked first).
void reject_tab_approvals(App& app, uint32_t tab_id, bool tab_closed);

// The continuation of an approval's wallet job.
void on_wallet_op_done(App& app, uint64_t id, WalletOpOutcome outcome);

// The words or the key of a queued "secret" approval, for the chrome only.
std::optional<RevealedSecret> approval_secret(App& app, uint64_t id);

// Puts the queue's operations into the App's slots.
void fill_approval_slots(App& app);

} // namespace vorlen::browser
