/*
 * Turns a base64 transaction into one printed JSON line of review results. What the review needs
 * from the App is gathered in a single request to the browser; the review itself then runs on the
 * calling thread with those copies. Bad input, a missing endpoint or wallet and a failed review
 * each end the step with an error text.
 */
#include "browser/src/automation/analyze_command.h"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/flows/page_review.h"
#include "core/src/base64.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::browser {

StepOutcome analyze_command(AutomationContext& context, const core::Json& value, const core::Json&)
{
    auto bytes = core::base64_decode(value.get<std::string>());
    if (!bytes)
        return std::unexpected(std::string("analyze: not base64"));
    struct Setting {
        std::shared_ptr<core::RpcClient> client;
        std::optional<core::Address> wallet;
        std::shared_ptr<core::RentCache> rents;
    };
    // The shared pointers keep the client and rent cache alive after the request returns, and the
    // key is copied out of the snapshot, so no App state is touched during the slow review.
    const Setting setting = TRY(ask_browser(context, [](App& app) {
        Setting found;
        if (auto client = core::primary_rpc_client(*app.resolver, tab_cluster(app, app.active())))
            found.client = std::move(*client);
        if (auto snapshot = app.wallet ? app.wallet->snapshot() : nullptr)
            found.wallet = snapshot->active_key;
        found.rents = app.rent_cache;
        return found;
    }));
    // The endpoint is checked first, so when both are missing the error names the endpoint.
    if (!setting.client)
        return std::unexpected(std::string("analyze: no RPC endpoint"));
    if (!setting.wallet)
        return std::unexpected(std::string(core::kNoWallet));
    auto reviews = review_page_transactions({{std::move(*bytes)}, *setting.wallet, std::nullopt, setting.client, setting.rents});
    if (!reviews)
        return std::unexpected(std::move(reviews.error()));
    // One transaction went in, so the first review is the one for it.
    const core::Json& review = reviews->front();
    const core::Json& simulation = core::json_member(review, "simulation");
    context.print(core::Json{{"step", "analyze"}, {"risks", core::json_member(review, "risks")},
        {"tokenChanges", core::json_member(review, "tokenChanges")}, {"simulation", core::json_member(simulation, "ok")},
        {"error", core::json_member(simulation, "error")}});
    return {};
}

} // namespace vorlen::browser
