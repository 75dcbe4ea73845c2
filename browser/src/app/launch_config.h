#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/resolver.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

struct Environment;

// What start-up hands to the App, fixed for the whole run.
struct LaunchConfig {
    // The configured cluster; any name is accepted.
    std::string cluster;
    std::string home;
    std::filesystem::path profile;
    // The registry document when it is written for `cluster`, else null.
    core::Json registry;
    bool automation = false;
};

// Everything start-up reads from the environment and the registry file.
struct StartupSettings {
    LaunchConfig launch;
    // VORLEN_AUTOMATION, also when empty.
    std::optional<std::string> automation_script;
    core::EndpointMap endpoints;
    core::WalletLocation wallet;
};

// VORLEN_PROFILE; else "vorlen" in an absolute XDG_CONFIG_HOME; else
// "vorlen" in ".config" of the home directory; else "vorlen" in the working
// directory. Nothing is created.
std::filesystem::path profile_directory(const Environment& environment);

// The document of VORLEN_REGISTRY when that file reads as UTF-8 JSON,
// whatever its type; the built-in document otherwise.
core::Json read_registry(const Environment& environment);

// "sol://" + the demo site's name + the cluster's host suffix + "/".
std::string demo_home(std::string_view cluster);

// The built-in endpoint lists with each VORLEN_RPC_<CLUSTER> applied: its
// comma-separated items, trimmed, replace the cluster's list when any is
// left. Only the built-in clusters are looked up.
core::EndpointMap startup_endpoints(const Environment& environment);

StartupSettings read_startup_settings(const Environment& environment);

// The core state for the run: the environment's endpoints and the content
// store in the profile; everything else at the core's defaults.
std::shared_ptr<core::Resolver> make_resolver(const StartupSettings& settings);

} // namespace vorlen::browser
