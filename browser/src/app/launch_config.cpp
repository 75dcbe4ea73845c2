/*
 * Gathers what start-up needs from environment variables and a registry document into one settings
 * value, then builds the resolver from it. Each setting has a chain of fallbacks ending in a
 * built-in value. The cluster name ties them together: it decides whether the registry applies
 * and, failing other sources, which home address is used.
 */
#include "browser/src/app/launch_config.h"

#include <nlohmann/json.hpp>

#include "browser/src/app/environment.h"
#include "browser/src/app/settings.h"
#include "browser/src/profile/json_file.h"
#include "core/src/text.h"

namespace vorlen::browser {

namespace {

std::vector<std::string> endpoint_items(std::string_view value)
{
    // Blank items are dropped, so "a, ,b" gives "a" and "b", and "," gives an empty list. Without
    // a comma left, substr takes the whole rest as the last item.
    std::vector<std::string> items;
    for (;;) {
        size_t comma = value.find(',');
        std::string_view item = core::trim_blanks(value.substr(0, comma));
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            return items;
        value.remove_prefix(comma + 1);
    }
}

} // namespace

std::filesystem::path profile_directory(const Environment& environment)
{
    if (auto profile = environment.text("VORLEN_PROFILE"))
        return *profile;
    // These two are paths: their bytes are taken as they are.
    auto config = environment.raw("XDG_CONFIG_HOME");
    // A relative path is ignored here and the search moves on to the home directory.
    if (config && !config->empty() && config->front() == '/')
        return std::filesystem::path(*config) / "vorlen";
    // An empty HOME counts as unset, and the account's own home directory takes its place.
    auto home = environment.raw("HOME");
    if (!home || home->empty())
        home = environment.account_home;
    if (home)
        return std::filesystem::path(*home) / ".config" / "vorlen";
    return std::filesystem::path(".") / "vorlen";
}

core::Json read_registry(const Environment& environment)
{
    if (auto path = environment.text("VORLEN_REGISTRY"))
        if (auto document = read_json_file(*path))
            return std::move(*document);
    // Also reached when the named file cannot be read as JSON. The result is null if the built-in
    // text does not parse either.
    auto builtin = core::parse_json(kBuiltinRegistry);
    return builtin ? std::move(*builtin) : core::Json();
}

std::string demo_home(std::string_view cluster)
{
    std::string home = "sol://";
    home += kDemoSiteName;
    // Mainnet has no suffix: "devnet" gives the site name followed by ".devnet/", "mainnet" the
    // site name and "/" alone.
    if (cluster != "mainnet") {
        home += '.';
        home += cluster;
    }
    home += '/';
    return home;
}

core::EndpointMap startup_endpoints(const Environment& environment)
{
    core::EndpointMap endpoints = core::default_endpoint_map();
    for (auto& [cluster, urls] : endpoints) {
        auto value = environment.text(rpc_variable_name(cluster));
        if (!value)
            continue;
        auto items = endpoint_items(*value);
        // A variable holding only commas and blanks leaves the built-in list in place, so setting
        // it cannot empty a cluster's endpoints.
        if (!items.empty())
            urls = std::move(items);
    }
    return endpoints;
}

StartupSettings read_startup_settings(const Environment& environment)
{
    StartupSettings settings;
    LaunchConfig& launch = settings.launch;
    launch.profile = profile_directory(environment);
    core::Json registry = read_registry(environment);
    launch.cluster = environment.text("VORLEN_CLUSTER").value_or("devnet");

    // The cluster must be known by now, since a registry is kept only when its "cluster" member
    // equals it. A registry for "devnet" under cluster "testnet" is replaced by null, and its home
    // is not used either.
    auto cluster = registry.is_object() ? registry.find("cluster") : registry.end();
    const bool applies = registry.is_object() && cluster != registry.end() && cluster->is_string()
        && cluster->get_ref<const std::string&>() == launch.cluster;
    launch.registry = applies ? std::move(registry) : core::Json();

    if (auto home = environment.text("VORLEN_HOME")) {
        // VORLEN_HOME wins over the registry's "home", which wins over the demo site. The lookup
        // goes through launch.registry because the local document has been moved from.
        launch.home = std::move(*home);
    } else if (auto found = applies ? launch.registry.find("home") : launch.registry.end();
               applies && found != launch.registry.end() && found->is_string()) {
        launch.home = found->get<std::string>();
    } else {
        launch.home = demo_home(launch.cluster);
    }

    settings.automation_script = environment.text("VORLEN_AUTOMATION");
    launch.automation = settings.automation_script.has_value();
    settings.endpoints = startup_endpoints(environment);
    settings.wallet.profile_dir = launch.profile;
    if (auto wallet = environment.text("VORLEN_WALLET"))
        settings.wallet.env_path = *wallet;
    return settings;
}

std::shared_ptr<core::Resolver> make_resolver(const StartupSettings& settings)
{
    core::ResolverOptions options;
    options.endpoints = settings.endpoints;
    options.content_store_dir = settings.launch.profile / "blobs";
    return core::Resolver::create(std::move(options));
}

} // namespace vorlen::browser
