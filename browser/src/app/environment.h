#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen::browser {

// The process environment as start-up reads it, captured once so that the
// rules over it can be tested with any environment.
struct Environment {
    // Every variable with its raw bytes.
    std::map<std::string, std::string, std::less<>> variables;
    // The user's home directory from the password database, for when HOME
    // is unset or empty.
    std::optional<std::string> account_home;

    // The raw bytes of a variable.
    std::optional<std::string> raw(std::string_view name) const;
    // A variable whose value is not valid UTF-8 counts as unset.
    std::optional<std::string> text(std::string_view name) const;
};

// This process's environment and the current user's home directory.
Environment process_environment();

// Whether VORLEN_RPC_<CLUSTER> holds a value that is not blank: such a
// cluster's endpoint list belongs to the environment for the whole run, so
// saved lists and the endpoint editor leave it alone.
bool rpc_env_override(std::string_view cluster);
bool rpc_env_override(const Environment& environment, std::string_view cluster);

// "VORLEN_RPC_" and the cluster name in upper case.
std::string rpc_variable_name(std::string_view cluster);

} // namespace vorlen::browser
