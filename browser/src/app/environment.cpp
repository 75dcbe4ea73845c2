/*
 * Captures the process's variables and the account's home directory in an `Environment`, whose
 * lookups then read only that copy. `text` narrows what `raw` finds, and the endpoint override
 * check rests on `text`, so a value that is not valid UTF-8 overrides nothing.
 */
#include "browser/src/app/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/src/text.h"
#include "core/src/utf8.h"

extern char** environ;

namespace vorlen::browser {

namespace {

std::optional<std::string> password_database_home()
{
    // `sysconf` gives -1 when the system names no limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `found` null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    // `pw_dir` points into `buffer`, so the path is copied out before the buffer goes.
    return std::string(found->pw_dir);
}

} // namespace

std::optional<std::string> Environment::raw(std::string_view name) const
{
    auto it = variables.find(name);
    if (it == variables.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Environment::text(std::string_view name) const
{
    auto value = raw(name);
    if (value && !core::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

Environment process_environment()
{
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view line(*entry);
        // Split at the first equals sign: `A=b=c` gives the name `A` and the value `b=c`.
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // The first definition of a name is the one getenv answers.
        environment.variables.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    environment.account_home = password_database_home();
    return environment;
}

std::string rpc_variable_name(std::string_view cluster)
{
    std::string name = "VORLEN_RPC_";
    // Only ASCII letters change, whatever the locale: `devnet` gives `VORLEN_RPC_DEVNET`.
    for (char c : cluster)
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

bool rpc_env_override(const Environment& environment, std::string_view cluster)
{
    auto value = environment.text(rpc_variable_name(cluster));
    return value && !core::trim_blanks(*value).empty();
}

bool rpc_env_override(std::string_view cluster)
{
    // Reads the live variable into a temporary `Environment`, so both overloads apply one rule; an
    // unset variable leaves it empty and the answer is false.
    const char* value = ::getenv(rpc_variable_name(cluster).c_str());
    Environment environment;
    if (value)
        environment.variables.emplace(rpc_variable_name(cluster), value);
    return rpc_env_override(environment, cluster);
}

} // namespace vorlen::browser
