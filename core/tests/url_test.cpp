#include "core/src/url.h"

#include <gtest/gtest.h>

namespace vorlen::core {
namespace {

const Address kKey = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");

// Works on its own copy of the text. The cast to unsigned char is needed because std::toupper is
// undefined for negative char values.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One accepted URL: the input and default cluster, then the fields the parse must yield, then the
// canonical text. An empty pin means that the URL names no version.
struct Good {
    std::string url;
    std::string default_cluster;
    std::optional<uint64_t> pin;
    std::string cluster;
    std::variant<std::string, Address> target;
    std::string path, query, fragment;
    std::string formatted;
};

// A cluster suffix overrides the default, and case and leading zeros are normalised:
// V007.alice.sol.LOCALNET gives pin 7 and cluster localnet, written back as v7.alice.sol.localnet.
// The largest pin accepted here is 9007199254740991, which is 2^53 - 1; the refusal table holds
// the next number.
TEST(SolUrl, ParsesTheGrammar)
{
    const std::string b32 = kKey.to_base32();
    const std::string b58 = kKey.to_base58();
    const Good cases[] = {
        {"SOL://Alice.SOL", "devnet", {}, "devnet", "alice.sol", "/", "", "", "sol://alice.sol.devnet/"},
        {"sol://alice.sol", "mainnet", {}, "mainnet", "alice.sol", "/", "", "", "sol://alice.sol/"},
        {"sol://v3.alice.sol.devnet", "mainnet", 3, "devnet", "alice.sol", "/", "", "", "sol://v3.alice.sol.devnet/"},
        {"sol://V007.alice.sol.LOCALNET/x", "mainnet", 7, "localnet", "alice.sol", "/x", "", "",
            "sol://v7.alice.sol.localnet/x"},
        {"sol://v9007199254740991.alice.sol", "mainnet", 9007199254740991ULL, "mainnet", "alice.sol", "/", "", "",
            "sol://v9007199254740991.alice.sol/"},
        {"sol://alice.sol/a%20b", "mainnet", {}, "mainnet", "alice.sol", "/a%20b", "", "", "sol://alice.sol/a%20b"},
        {"sol://alice.sol?x=1", "mainnet", {}, "mainnet", "alice.sol", "/", "?x=1", "", "sol://alice.sol/?x=1"},
        {"sol://alice.sol#top", "mainnet", {}, "mainnet", "alice.sol", "/", "", "#top", "sol://alice.sol/#top"},
        {"sol://alice.sol/p?q=#f?g", "mainnet", {}, "mainnet", "alice.sol", "/p", "?q=", "#f?g",
            "sol://alice.sol/p?q=#f?g"},
        {"sol://alice..sol./", "mainnet", {}, "mainnet", "alice.sol", "/", "", "", "sol://alice.sol/"},
        {"sol://-.sol", "mainnet", {}, "mainnet", "-.sol", "/", "", "", "sol://-.sol/"},
        {"sol://" + b32 + "/index.html", "mainnet", {}, "mainnet", kKey, "/index.html", "", "",
            "sol://" + b32 + "/index.html"},
        {"sol://" + upper(b32) + ".devnet", "mainnet", {}, "devnet", kKey, "/", "", "", "sol://" + b32 + ".devnet/"},
        {"sol://v2." + b58 + ".devnet/", "mainnet", 2, "devnet", kKey, "/", "", "", "sol://v2." + b32 + ".devnet/"},
        // A pin that would leave only "sol" behind is part of the name.
        {"sol://v3.sol/", "mainnet", {}, "mainnet", "v3.sol", "/", "", "", "sol://v3.sol/"},
        {"sol://V3.SOL.devnet/", "mainnet", {}, "devnet", "v3.sol", "/", "", "", "sol://v3.sol.devnet/"},
        {"sol://v0.sol/", "mainnet", {}, "mainnet", "v0.sol", "/", "", "", "sol://v0.sol/"},
        {"sol://v3.alice.sol/", "mainnet", 3, "mainnet", "alice.sol", "/", "", "", "sol://v3.alice.sol/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_sol_url(c.url, c.default_cluster);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->pin, c.pin);
        EXPECT_EQ(parsed->cluster, c.cluster);
        // Comparing variants checks the alternative as well as the value, so a key host that was
        // parsed as a name fails here.
        EXPECT_EQ(parsed->target, c.target);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->query, c.query);
        EXPECT_EQ(parsed->fragment, c.fragment);
        std::string formatted = format_sol_url(*parsed);
        EXPECT_EQ(formatted, c.formatted);
        // The canonical text parses back to the same URL, whatever the
        // default cluster of the second parse.
        auto again = parse_sol_url(formatted, "mainnet");
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, *parsed);
    }
}

// The 51-letter rows probe base32 hosts. 52 characters carry 260 bits and an address has 256, so
// the last character has 4 spare bits that must be zero. A final "b" sets one of them, while a
// final "1" is no base32 digit at all, so that host is not taken for an address.
TEST(SolUrl, RefusesWithTheirTexts)
{
    struct Bad {
        std::string url, message;
    } cases[] = {
        {"https://alice.sol", "not a sol:// URL: https://alice.sol"},
        {"sol:/", "not a sol:// URL: sol:/"},
        {"sol://alice.sol.testnet", R"(cannot resolve host "alice.sol.testnet")"},
        {"sol://v0.alice.sol", "bad version pin in v0.alice.sol"},
        {"sol://v9007199254740992.alice.sol", "bad version pin in v9007199254740992.alice.sol"},
        {"sol://v99999999999999999999999.alice.sol", "bad version pin in v99999999999999999999999.alice.sol"},
        {"sol://v3", R"("v3" is neither a .sol name nor an address)"},
        {"sol://alice_bob.sol", "bad .sol name alice_bob.sol"},
        {"sol://Alice_Bob.SOL", "bad .sol name alice_bob.sol"},
        {"sol://sub.alice.sol", R"(cannot resolve host "sub.alice.sol")"},
        {"sol://alice.com", R"(cannot resolve host "alice.com")"},
        {"sol:///index.html", R"(cannot resolve host "")"},
        {"sol://devnet", R"("devnet" is neither a .sol name nor an address)"},
        {"sol://" + std::string(51, 'a') + "b", "non-canonical base32 padding"},
        {"sol://" + std::string(51, 'a') + "1", R"(")" + std::string(51, 'a') + R"(1" is neither a .sol name nor an address)"},
        {"sol://a\"b", R"("a\"b" is neither a .sol name nor an address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_sol_url(c.url, "mainnet");
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind(), ErrorKind::SolUrlError);
        // Messages quote the host after lowercasing, so Alice_Bob.SOL is reported as
        // alice_bob.sol.
        EXPECT_EQ(parsed.error().message(), c.message);
        EXPECT_EQ(parsed.error().http_status(), 400);
    }
}

// Only a lowercase base32 host behind a lowercase scheme is rewritten; pin, cluster, path, query
// and fragment stay. Everything else comes back unchanged, including an uppercase key and a key
// that stands in the path. The text need not be a well-formed URL: in "a.." plus a key, the key is
// still replaced.
TEST(SolUrl, DisplayShowsBase58Hosts)
{
    const std::string b32 = kKey.to_base32();
    const std::string b58 = kKey.to_base58();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"sol://" + b32 + ".devnet/a/b?c=d#e", "sol://" + b58 + ".devnet/a/b?c=d#e"},
        {"sol://v2." + b32 + "/", "sol://v2." + b58 + "/"},
        {"sol://alice.sol/x", "sol://alice.sol/x"},
        {"sol://" + upper(b32) + "/", "sol://" + upper(b32) + "/"},
        {"SOL://" + b32 + "/", "SOL://" + b32 + "/"},
        {"sol://", "sol://"},
        {"sol:///" + b32, "sol:///" + b32},
        {"https://example.com/" + b32, "https://example.com/" + b32},
        {"sol://a.." + b32, "sol://a.." + b58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sol_url_display(c.in), c.out);
    }
}

} // namespace
} // namespace vorlen::core
