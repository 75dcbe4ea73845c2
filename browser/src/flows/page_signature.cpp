/*
 * Holds what page signing requests share: signing a message on the wallet worker, starting an
 * approval tied to its page, and turning bytes and page addresses into what pages and dialogs use.
 * The account shown to the user travels with the signing job and is compared there with the active
 * one.
 */
#include "browser/src/flows/page_signature.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/flows/wallet_worker.h"
#include "browser/src/profile/url_keys.h"
#include "core/src/wallet/wallet_sign.h"

namespace vorlen::browser {

using SignOutcome = std::expected<core::Signature, std::string>;

void sign_for_page(App& app, core::Address shown, core::Bytes message,
    std::move_only_function<void(App&, SignOutcome)> done)
{
    start_wallet_job<SignOutcome>(
        app,
        [shown, message = std::move(message)](core::Wallet& wallet) -> SignOutcome {
            // Compared inside the job that signs, because the account may have changed while the
            // job waited for its turn.
            if (core::active_public_key(wallet) != shown)
                return std::unexpected(std::string(kAccountChangedText));
            auto signature = core::sign_message(wallet, message);
            if (!signature)
                return std::unexpected(signature.error().message());
            return *signature;
        },
        [done = std::move(done)](App& target, std::expected<SignOutcome, std::string> result) mutable {
            // Runs after a failure as well, and before `done`, so the callback sees the App with
            // the wallet change already handled.
            on_wallet_changed(target);
            done(target, result ? std::move(*result) : std::unexpected(std::move(result.error())));
        });
}

Approval page_approval(App& app, const PageReply& reply)
{
    Approval approval;
    approval.id = app.take_id();
    approval.tab = reply.tab_id;
    // Without a token the approval is tied to the tab alone.
    if (!reply.token.empty())
        approval.page = reply.token;
    return approval;
}

core::Json byte_array(core::ByteView bytes)
{
    core::Json array = core::Json::array();
    for (uint8_t byte : bytes)
        array.push_back(byte);
    return array;
}

std::string page_host(const App& app, const PageReply& reply)
{
    std::string page = reply.page;
    // The page recorded with the request comes first, since the tab may have moved on; the tab's
    // URL is used only when none was recorded.
    if (page.empty())
        if (const Tab* tab = app.find_tab(reply.tab_id))
            page = tab->url;
    return url_host(page).value_or("");
}

} // namespace vorlen::browser
