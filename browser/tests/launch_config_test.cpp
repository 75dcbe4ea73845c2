/*
 * Checks how environment variables, the account's home directory and a registry file become the
 * browser's startup settings. Most tests build an Environment from a map through env(), so the
 * variables of the running process do not affect them; one test changes the real environment and
 * removes its variable at the end. Tables pin down the fallbacks for the profile directory,
 * cluster, home page, registry and endpoint lists. The last test parses the built-in registry
 * itself.
 */
#include "browser/src/app/launch_config.h"


#include <gtest/gtest.h>

#include "browser/src/app/environment.h"
#include "browser/src/app/settings.h"
#include "core/src/address.h"
#include "core/src/constants.h"
#include "core/src/url.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"

namespace vorlen::browser {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so appending them makes a whole value
// invalid.
const std::string kBad = "\xff\xfe";

// account_home stands for the home directory from the password database; left out, it means none
// was found there.
Environment env(Vars vars, std::optional<std::string> account_home = std::nullopt)
{
    return Environment{std::move(vars), std::move(account_home)};
}

TEST(StartupSettings, ProfileDirectory)
{
    struct Case {
        const char* name;
        Vars vars;
        std::optional<std::string> account_home;
        std::string profile;
    };
    // The same bad bytes act differently here: VORLEN_PROFILE must be UTF-8 and is otherwise
    // ignored, while XDG_CONFIG_HOME and HOME are taken as raw bytes. VORLEN_PROFILE is also used
    // as it stands, even when empty, whereas an empty or relative XDG_CONFIG_HOME falls through to
    // .config/vorlen under HOME.
    const Case cases[] = {
        {"profile variable", {{"VORLEN_PROFILE", "/p"}, {"XDG_CONFIG_HOME", "/x"}}, {}, "/p"},
        {"empty profile variable is taken", {{"VORLEN_PROFILE", ""}, {"HOME", "/h"}}, {}, ""},
        {"profile that is not UTF-8 is unset", {{"VORLEN_PROFILE", "/p" + kBad}, {"HOME", "/h"}}, {},
            "/h/.config/vorlen"},
        {"absolute XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, {}, "/x/vorlen"},
        {"XDG_CONFIG_HOME as raw bytes", {{"XDG_CONFIG_HOME", "/x" + kBad}}, {}, "/x" + kBad + "/vorlen"},
        {"relative XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "rel/dir"}, {"HOME", "/h"}}, {}, "/h/.config/vorlen"},
        {"empty XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, {}, "/h/.config/vorlen"},
        {"HOME as raw bytes", {{"HOME", "/h" + kBad}}, {}, "/h" + kBad + "/.config/vorlen"},
        {"empty HOME uses the password database", {{"HOME", ""}}, "/pw", "/pw/.config/vorlen"},
        {"no HOME uses the password database", {}, "/pw", "/pw/.config/vorlen"},
        {"nothing at all", {}, {}, "./vorlen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profile_directory(env(c.vars, c.account_home)).string(), c.profile);
    }
}

TEST(StartupSettings, ClusterHomeRegistryAndAutomation)
{
    testing::TempDir dir;
    const auto path = [&](const char* name) { return (dir.path() / name).string(); };
    testing::write_file(dir.path() / "mine.json", R"({"cluster": "devnet", "home": "sol://mine.sol.devnet/", "sites": []})");
    testing::write_file(dir.path() / "home-number.json", R"({"cluster": "devnet", "home": 5})");
    testing::write_file(dir.path() / "mainnet.json", R"({"cluster": "mainnet", "home": "sol://main.sol/"})");
    testing::write_file(dir.path() / "array.json", R"([{"cluster": "devnet"}])");
    testing::write_file(dir.path() / "broken.json", R"({"cluster": )");
    // A lone 0xE9 is an accented e in Latin-1 but an incomplete sequence in UTF-8, since a full
    // stop follows it.
    testing::write_file(dir.path() / "latin1.json", "{\"cluster\": \"devnet\", \"home\": \"sol://caf\xe9.sol.devnet/\"}");

    struct Case {
        const char* name;
        Vars vars;
        std::string cluster;
        std::string home;
        // The registry's home, or "" for a null registry.
        std::string registry_home;
        std::optional<std::string> script;
    };
    const std::string builtin_home = "sol://vorlen-demo.sol.devnet/";
    const Case cases[] = {
        {"defaults", {}, "devnet", builtin_home, builtin_home, {}},
        {"mainnet with the built-in registry", {{"VORLEN_CLUSTER", "mainnet"}}, "mainnet", "sol://vorlen-demo.sol/", "", {}},
        {"localnet", {{"VORLEN_CLUSTER", "localnet"}}, "localnet", "sol://vorlen-demo.sol.localnet/", "", {}},
        {"any cluster name", {{"VORLEN_CLUSTER", "Test Net"}}, "Test Net", "sol://vorlen-demo.sol.Test Net/", "", {}},
        {"cluster not UTF-8", {{"VORLEN_CLUSTER", kBad}}, "devnet", builtin_home, builtin_home, {}},
        {"home variable", {{"VORLEN_HOME", "https://example.org/"}}, "devnet", "https://example.org/", builtin_home, {}},
        {"empty home variable", {{"VORLEN_HOME", ""}}, "devnet", "", builtin_home, {}},
        {"registry file", {{"VORLEN_REGISTRY", path("mine.json")}}, "devnet", "sol://mine.sol.devnet/",
            "sol://mine.sol.devnet/", {}},
        {"registry home not a text", {{"VORLEN_REGISTRY", path("home-number.json")}}, "devnet", builtin_home, "5", {}},
        {"registry of another cluster", {{"VORLEN_REGISTRY", path("mainnet.json")}}, "devnet", builtin_home, "", {}},
        {"registry of the configured cluster", {{"VORLEN_REGISTRY", path("mainnet.json")}, {"VORLEN_CLUSTER", "mainnet"}},
            "mainnet", "sol://main.sol/", "sol://main.sol/", {}},
        {"registry not an object", {{"VORLEN_REGISTRY", path("array.json")}}, "devnet", builtin_home, "", {}},
        {"registry not JSON", {{"VORLEN_REGISTRY", path("broken.json")}}, "devnet", builtin_home, builtin_home, {}},
        {"registry not UTF-8", {{"VORLEN_REGISTRY", path("latin1.json")}}, "devnet", builtin_home, builtin_home, {}},
        {"registry missing", {{"VORLEN_REGISTRY", path("none.json")}}, "devnet", builtin_home, builtin_home, {}},
        {"registry is a directory", {{"VORLEN_REGISTRY", dir.path().string()}}, "devnet", builtin_home, builtin_home, {}},
        {"automation", {{"VORLEN_AUTOMATION", "/s.json"}}, "devnet", builtin_home, builtin_home, "/s.json"},
        {"empty automation path", {{"VORLEN_AUTOMATION", ""}}, "devnet", builtin_home, builtin_home, ""},
        {"automation path not UTF-8", {{"VORLEN_AUTOMATION", kBad}}, "devnet", builtin_home, builtin_home, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // None of the cases sets HOME, so the account home given here decides the profile path
        // checked at the end of the loop.
        StartupSettings settings = read_startup_settings(env(c.vars, "/home/u"));
        EXPECT_EQ(settings.launch.cluster, c.cluster);
        EXPECT_EQ(settings.launch.home, c.home);
        // Indexing a const JSON object needs the key to exist, so each non-null registry in the
        // table must have a home member. One that is not a string is compared by its JSON text, as
        // the number 5 is.
        const core::Json& registry = settings.launch.registry;
        if (c.registry_home.empty())
            EXPECT_TRUE(registry.is_null()) << registry.dump();
        else
            EXPECT_EQ(registry["home"].is_string() ? registry["home"].get<std::string>() : registry["home"].dump(),
                c.registry_home);
        EXPECT_EQ(settings.automation_script, c.script);
        EXPECT_EQ(settings.launch.automation, c.script.has_value());
        EXPECT_EQ(settings.launch.profile, "/home/u/.config/vorlen");
    }
}

TEST(StartupSettings, EndpointLists)
{
    // Expected defaults come from the core's own map, so the cases still hold when its URLs
    // change.
    const core::EndpointMap builtin = core::default_endpoint_map();
    struct Case {
        const char* name;
        Vars vars;
        std::string cluster;
        std::vector<std::string> urls;
    };
    // A value is split at commas, its items are trimmed of spaces and tabs, and empty items are
    // dropped: the first case has three items and keeps two. If none remain, or the value is not
    // UTF-8, the built-in list stands.
    const Case cases[] = {
        {"two URLs with blanks and an empty item", {{"VORLEN_RPC_DEVNET", " https://a.example ,, \thttps://b.example "}},
            "devnet", {"https://a.example", "https://b.example"}},
        {"only commas and blanks", {{"VORLEN_RPC_DEVNET", " , ,\t"}}, "devnet", builtin.at("devnet")},
        {"empty", {{"VORLEN_RPC_LOCALNET", ""}}, "localnet", builtin.at("localnet")},
        {"not UTF-8", {{"VORLEN_RPC_MAINNET", "https://m.example" + kBad}}, "mainnet", builtin.at("mainnet")},
        {"lower-case name is another variable", {{"VORLEN_RPC_mainnet", "https://m.example"}}, "mainnet",
            builtin.at("mainnet")},
        {"mainnet", {{"VORLEN_RPC_MAINNET", "https://m.example"}}, "mainnet", {"https://m.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::EndpointMap endpoints = startup_endpoints(env(c.vars));
        EXPECT_EQ(endpoints.at(c.cluster), c.urls);
        // An override replaces a cluster's list but adds or removes no cluster.
        EXPECT_EQ(endpoints.size(), builtin.size());
    }
    // A configured cluster outside the built-in map has no variable read and
    // no endpoints.
    StartupSettings custom = read_startup_settings(
        env({{"VORLEN_CLUSTER", "testnet"}, {"VORLEN_RPC_TESTNET", "https://t.example"}, {"HOME", "/h"}}));
    EXPECT_FALSE(custom.endpoints.contains("testnet"));
    EXPECT_FALSE(make_resolver(custom)->has_cluster("testnet"));
    EXPECT_EQ(make_resolver(custom)->content_store_dir(), std::filesystem::path("/h/.config/vorlen/blobs"));
    // The core keeps its own default cluster for suffix-less sol:// hosts.
    EXPECT_EQ(make_resolver(custom)->default_cluster(), "mainnet");
}

TEST(StartupSettings, EnvironmentLocksEndpointLists)
{
    struct Case {
        std::optional<std::string> value;
        bool locked;
    };
    // The lock depends on whether the value has any text besides blanks, not on whether it holds a
    // URL: a single comma locks the list, although commas and blanks alone yield the built-in
    // endpoints.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {" \t ", false},
        {" , ", true},
        {"https://a.example", true},
        {"https://a.example" + kBad, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        Vars vars;
        if (c.value)
            vars.emplace("VORLEN_RPC_DEVNET", *c.value);
        EXPECT_EQ(rpc_env_override(env(vars), "devnet"), c.locked);
        EXPECT_FALSE(rpc_env_override(env(vars), "mainnet"));
    }
}

TEST(StartupSettings, ProcessEnvironmentLocksEndpointLists)
{
    ::setenv("VORLEN_RPC_LOCALNET", " https://l.example ", 1);
    // The overload without an Environment looks at the process's variables on each call, so every
    // change made by setenv or unsetenv shows at once.
    EXPECT_TRUE(rpc_env_override("localnet"));
    ::setenv("VORLEN_RPC_LOCALNET", "  ", 1);
    EXPECT_FALSE(rpc_env_override("localnet"));
    ::unsetenv("VORLEN_RPC_LOCALNET");
    EXPECT_FALSE(rpc_env_override("localnet"));
}

// The built-in registry is written for devnet: every sol:// URL in it must
// name devnet by its host suffix, since a host without one is a mainnet site.
TEST(StartupSettings, BuiltinRegistryNamesDevnetSites)
{
    auto registry = core::parse_json(kBuiltinRegistry);
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(registry);
    EXPECT_EQ((*registry)["cluster"], "devnet");
    EXPECT_EQ((*registry)["programs"]["vorlen"], core::kSiteProgramId);
    EXPECT_TRUE(core::parse_base58_address((*registry)["authority"].get<std::string>()));
    std::vector<std::string> urls{(*registry)["home"].get<std::string>()};
    std::vector<std::string> slugs;
    for (const core::Json& site : (*registry)["sites"]) {
        urls.push_back(site["url"].get<std::string>());
        slugs.push_back(site["slug"].get<std::string>());
        EXPECT_TRUE(core::parse_base58_address(site["address"].get<std::string>()));
        // nlohmann::json marks a parsed integer as unsigned only if it has no minus sign, so a
        // negative or fractional number fails.
        EXPECT_TRUE(site["versions"].is_number_unsigned());
        EXPECT_TRUE(site["frozen"].is_boolean());
    }
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // With mainnet as the default cluster, a URL lacking the suffix parses as mainnet and
        // fails the check below; a devnet default would hide the mistake.
        auto parsed = core::parse_sol_url(url, "mainnet");
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->cluster, "devnet");
    }
    EXPECT_EQ(slugs, (std::vector<std::string>{"demo", "explorer", "protocol"}));
    // The registry's home and the address made for a cluster without a registry must agree on
    // devnet.
    EXPECT_EQ((*registry)["home"], demo_home("devnet"));
}

} // namespace
} // namespace vorlen::browser
