#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/json.h"
#include "core/src/wallet/review.h"

namespace vorlen::core {
class RpcClient;
struct RentCache;
} // namespace vorlen::core

namespace vorlen::browser {

// What a page's transactions are reviewed with. The account is the one the
// wallet's published state names as active: a review reads the chain for
// seconds and must not hold the wallet meanwhile.
struct PageReviewInput {
    std::vector<core::Bytes> transactions;
    core::Address wallet;
    core::DeclaredPrograms declared;
    std::shared_ptr<core::RpcClient> client;
    std::shared_ptr<core::RentCache> rents;
};

// Reviews each transaction in order, each with its own simulation; the
// first that is no transaction ends the job with its error's text.
std::expected<std::vector<core::Json>, std::string> review_page_transactions(const PageReviewInput& input);

} // namespace vorlen::browser
