#pragma once

#include <string>
#include <string_view>

namespace vorlen::core {
class Resolver;
}

namespace vorlen::browser {

// The cluster a page's transaction is signed for: the one its chain names
// ("solana:" and a cluster the browser has endpoints for), else `fallback`
// (the requester's own). A chain the browser cannot serve never refuses
// the request; the approval shows the cluster that will be used.
std::string check_page_chain(const core::Resolver& resolver, std::string_view chain, std::string fallback);

} // namespace vorlen::browser
