#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "browser/src/app/app_slots.h"
#include "browser/src/flows/requester.h"
#include "core/src/bytes.h"
#include "core/src/json.h"
#include "core/src/wallet/wallet_sign.h"

namespace vorlen::browser {

struct App;

// What every page transaction request passes before it is reviewed: the
// active account, the page's grant for its cluster, the cluster the page
// asks to sign for and its client.
struct PageSigningContext {
    core::Address wallet;
    Requester requester;
    std::string cluster;
    std::shared_ptr<core::RpcClient> client;
};
std::expected<PageSigningContext, std::string> page_signing_context(
    App& app, uint32_t tab_id, const std::string& chain, const PageReply& reply);

// Signs the reviewed bytes on the wallet worker with the account the dialog
// showed; when another account became active meanwhile nothing is signed.
// Another party's signatures may stay missing when `allow_missing`. `done`
// runs on the main thread, after `on_wallet_changed`.
void sign_page_transactions(App& app, core::Address shown, std::vector<core::Bytes> transactions,
    core::AllowMissing allow_missing,
    std::move_only_function<void(App&, std::expected<std::vector<core::SignedTransaction>, std::string>)> done);

// The text a page and the activity list get for a node's refusal of a
// sent transaction: its message, then its simulation's log lines when the
// refusal carries them.
std::string send_refusal_text(const core::CoreError& error);

// A transaction's record in an activity entry's `transactions`, as signed.
core::Json signed_transaction_record(size_t index, const core::SignedTransaction& signed_tx, const core::Json& review);

// The change of the wallet's balance the simulation saw; null when it did
// not see both ends.
core::Json simulated_delta(const core::Json& review);

// "wallet:sign": reviews the page's transaction, asks the user, and signs
// (and sends) exactly the reviewed bytes once approved.
void queue_sign_request(App& app, uint32_t tab_id, core::Bytes bytes, std::string chain, bool send, PageReply reply);

void fill_page_transaction_slots(App& app);

} // namespace vorlen::browser
