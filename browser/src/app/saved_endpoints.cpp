/*
 * Reads the saved endpoint lists and hands each usable one to the resolver, cluster by cluster.
 */
#include "browser/src/app/saved_endpoints.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/environment.h"

namespace vorlen::browser {

void apply_saved_endpoints(App& app)
{
    const core::Json& prefs = app.prefs.document;
    auto rpc = prefs.find("rpc");
    if (rpc == prefs.end() || !rpc->is_object() || !app.resolver)
        return;
    for (const auto& [cluster, value] : rpc->items()) {
        std::vector<std::string> urls;
        if (value.is_array())
            for (const core::Json& url : value)
                if (url.is_string())
                    urls.push_back(url.get<std::string>());
        // A list left empty never replaces the cluster's present endpoints.
        if (!urls.empty() && app.resolver->has_cluster(cluster) && !rpc_env_override(cluster))
            app.resolver->set_cluster_endpoints(cluster, std::move(urls));
    }
}

} // namespace vorlen::browser
