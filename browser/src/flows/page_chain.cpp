/*
 * Picks the cluster named by a page's chain text: "solana:devnet" gives "devnet" if the resolver
 * has it, while another prefix, an empty name or an unknown cluster gives the fallback.
 */
#include "browser/src/flows/page_chain.h"

#include "core/src/resolver.h"

namespace vorlen::browser {

std::string check_page_chain(const core::Resolver& resolver, std::string_view chain, std::string fallback)
{
    constexpr std::string_view prefix = "solana:";
    if (chain.size() >= prefix.size() && chain.starts_with(prefix)) {
        const std::string_view cluster = chain.substr(prefix.size());
        if (!cluster.empty() && resolver.has_cluster(cluster))
            return std::string(cluster);
    }
    return fallback;
}

} // namespace vorlen::browser
