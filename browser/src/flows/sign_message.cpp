/*
 * Signs a message for a page that already holds a grant, after showing it to the user as text.
 * Refusals that need no user come first, in an order that limits what an unconnected page can
 * learn; then an approval is queued whose callback records the choice, signs and replies. The
 * shown text is derived from the bytes, but the bytes themselves are what gets signed.
 */
#include "browser/src/flows/sign_message.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/page_signature.h"
#include "browser/src/flows/requester.h"
#include "core/src/tx.h"
#include "core/src/utf8.h"
#include "core/src/wallet/sign_in.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::browser {

void request_sign_message(App& app, uint32_t tab_id, core::Bytes message, PageReply reply)
{
    if (!app.find_tab(tab_id)) {
        reply_to_page(app, reply, std::unexpected(std::string(kRejectedText)));
        return;
    }
    // The grant is asked about before the wallet: a page the user never
    // connected learns nothing, not even whether a wallet exists.
    const Requester requester = requester_json(app, tab_id, reply);
    if (!has_grant(app, connection_key(app, requester, tab_id, reply), requester.cluster)) {
        reply_to_page(app, reply, std::unexpected(std::string(kNotConnectedText)));
        return;
    }
    auto key = active_account_key(app);
    if (!key) {
        reply_to_page(app, reply, std::unexpected(std::move(key.error())));
        return;
    }
    // Nobody would review what such a transaction does.
    if (core::parse_message(message)) {
        // Answered without an approval, so the user cannot agree to it by mistake.
        reply_to_page(app, reply, std::unexpected(std::string(core::kMessageIsTransaction)));
        return;
    }
    // For showing only: bytes that are not valid UTF-8 cannot be recovered from this text, so the
    // callback signs `message` itself. It is made before the bytes are moved into that callback.
    const std::string text = core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
    const std::string host = page_host(app, reply);
    const auto sign_in_for = core::sign_in_header_line(text);

    Approval approval = page_approval(app, reply);
    // An ordinary text has no sign-in header, which gives a null signInFor and no mismatch. With a
    // header, mismatch says whether its domain differs from the page's host.
    approval.payload = core::Json{{"kind", "message"}, {"requester", requester_brief_json(requester)},
        {"wallet", key->to_base58()}, {"message", text},
        {"signInFor", sign_in_for ? core::Json(*sign_in_for) : core::Json(nullptr)}, {"host", host},
        {"mismatch", sign_in_for && !core::same_sign_in_domain(*sign_in_for, host)}, {"id", approval.id},
        {"tabId", tab_id}};
    // Holds the account that was shown, so a later switch of the active account does not change
    // the signer.
    approval.callbacks.push_back(
        [shown = *key, label = requester.label, message = std::move(message), reply](App& target, bool approved) mutable {
            // Records the user's choice before signing, so an entry can read approved although the
            // signing then failed.
            record_activity(target, core::Json{{"kind", "message"}, {"label", label}, {"approved", approved}});
            if (!approved) {
                reply_to_page(target, reply, std::unexpected(std::string(kRejectedText)));
                return;
            }
            // The bytes are handed over by move, so this callback counts on being called once.
            sign_for_page(target, shown, std::move(message),
                [reply](App& app_now, std::expected<core::Signature, std::string> signature) {
                    if (signature)
                        reply_to_page(app_now, reply, byte_array(*signature));
                    else
                        reply_to_page(app_now, reply, std::unexpected(std::move(signature.error())));
                });
        });
    queue_approval(app, std::move(approval));
}

void fill_sign_message_slots(App& app) { app.slots.request_sign_message = request_sign_message; }

} // namespace vorlen::browser
