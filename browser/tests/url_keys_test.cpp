/*
 * Checks how a URL becomes a site key, an origin key or a host, and how a style preference is
 * looked up for it. The first three tables expect an optional string, so a missing key and an
 * empty one are different answers. The loops trace the URL, so a failure names its row.
 */
#include "browser/src/profile/url_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlen::browser {
namespace {

using Key = std::optional<std::string>;

TEST(UrlKeys, SiteKey)
{
    // In sol names a leading "v" plus digits is dropped only when a dot follows: "v1.alice.sol"
    // gives "alice.sol", "v12" stays whole and "v12." leaves an empty key. Web hosts keep such a
    // label, and also their port and user part.
    const std::pair<const char*, Key> cases[] = {
        {"sol://alice.sol/page", "alice.sol"},
        {"SOL://V12.Alice.SOL.devnet/x", "alice.sol.devnet"},
        {"sol://v1.alice.sol?q#f", "alice.sol"},
        {"sol://v.alice.sol/", "v.alice.sol"},
        {"sol://vx1.alice.sol/", "vx1.alice.sol"},
        {"sol://v12/", "v12"},
        {"sol://v12./", ""},
        {"sol://", std::nullopt},
        {"sol:///path", std::nullopt},
        {"https://Example.COM:8443/a", "example.com:8443"},
        {"http://user@example.com/", "user@example.com"},
        {"https://v12.example.com/", "v12.example.com"},
        {"ftp://example.com/", std::nullopt},
        {"vorlen://newtab/", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"example.com", std::nullopt},
    };
    for (const auto& [url, key] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(site_key(url), key);
    }
}

TEST(UrlKeys, OriginKey)
{
    const std::pair<const char*, Key> cases[] = {
        {"HTTPS://Example.COM/Path?Query=1#F", "https://example.com"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"sol://Alice.sol/", "sol://alice.sol"},
        // A user part is not part of the origin: keyed by the real host.
        {"https://bank.example@evil.example/", "https://evil.example"},
        {"https://a@b@evil.example/login", "https://evil.example"},
        {"https://user@/", std::nullopt},
        {"https:///", std::nullopt},
        {"1https://example.com/", std::nullopt},
        {"://example.com/", std::nullopt},
        {"web+x://example.com/", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const auto& [url, key] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(origin_key(url), key);
    }
}

TEST(UrlKeys, UrlHost)
{
    // Unlike the origin key, the host keeps the user part, lowercased with the rest.
    const std::pair<const char*, Key> cases[] = {
        {"https://User:Pw@Bank.Example:8443/x", "user:pw@bank.example:8443"},
        {"sol://alice.sol.devnet?x", "alice.sol.devnet"},
        {"https://", ""},
        {"about:blank", std::nullopt},
        {"h2://x", std::nullopt},
    };
    for (const auto& [url, host] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(url_host(url), host);
    }
}

TEST(UrlKeys, SitePref)
{
    const core::Json style = {{"default", "paper"}, {"sites", {{"alice.sol", "lowpower"}, {"b.example", 3}}}};
    struct Case {
        core::Json style;
        const char* url;
        std::string id;
    };
    // A value that is not a string is passed over: the 3 under b.example falls back to the default
    // "paper", and a default of 1 falls back to "site". URLs without a site key get "site" even
    // though a default is set.
    const Case cases[] = {
        {style, "sol://v3.alice.sol/x", "lowpower"},
        {style, "https://other.example/", "paper"},
        {style, "https://b.example/", "paper"},
        {style, "vorlen://newtab/", "site"},
        {style, "data:text/html,x", "site"},
        {{{"default", 1}}, "https://other.example/", "site"},
        {{{"sites", {{"other.example", "grotesk"}}}}, "https://OTHER.example/", "grotesk"},
        {"paper", "https://other.example/", "site"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.style.dump());
        EXPECT_EQ(site_pref(c.style, c.url), c.id);
    }
}

} // namespace
} // namespace vorlen::browser
