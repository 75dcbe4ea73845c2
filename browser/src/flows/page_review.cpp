/*
 * Runs the core review over a page's transactions one after another, sharing one client and rent
 * cache; an error drops the reviews already made, so the caller gets one for each transaction or
 * none.
 */
#include "browser/src/flows/page_review.h"

#include <nlohmann/json.hpp>

#include "core/src/rpc.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

std::expected<std::vector<core::Json>, std::string> review_page_transactions(const PageReviewInput& input)
{
    std::vector<core::Json> reviews;
    reviews.reserve(input.transactions.size());
    for (const core::Bytes& transaction : input.transactions) {
        auto review = core::review_transaction(
            transaction, input.wallet, *input.client, input.declared, core::Simulate::Yes, *input.rents);
        if (!review)
            return std::unexpected(review.error().message());
        reviews.push_back(std::move(*review));
    }
    return reviews;
}

} // namespace vorlen::browser
