/*
 * Checks how a sign-in message is recognised by its first line, how domains are normalised and
 * compared, and how request fields become labelled lines. The header check returns the domain as
 * written; the comparison is what ignores case, port and some network endings. Labelled lines are
 * driven by the sign_in_fields table, whose order and labels the last test pins.
 */
#include "core/src/wallet/sign_in.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::core {
namespace {

// A std::string copy, so the cases can join it to other text with +.
const std::string kSuffix(kSignInHeaderSuffix);

TEST(SignIn, HeaderSuffixIsFortySevenBytes) { EXPECT_EQ(kSignInHeaderSuffix.size(), 47u); }

TEST(SignIn, HeaderLine)
{
    struct Case {
        std::string name;
        std::string message;
        // nullopt means there is no header. An empty string means the header is there with nothing
        // before the suffix, as in the bare suffix case.
        std::optional<std::string> domain;
    };
    // The suffix must close the first line. A carriage return is dropped only when a line feed
    // follows it; alone, it counts as part of the line, so the suffix is no longer last.
    const Case cases[] = {
        {"line feed", "example.com" + kSuffix + "\nAddr\n\nStatement", "example.com"},
        {"carriage return and line feed", "example.com" + kSuffix + "\r\nAddr", "example.com"},
        {"header alone", "example.com" + kSuffix, "example.com"},
        {"bare suffix", kSuffix + "\nAddr", ""},
        {"header on the second line", "Hello\nexample.com" + kSuffix, std::nullopt},
        {"empty message", "", std::nullopt},
        {"plain text", "Sign this to prove it's you", std::nullopt},
        {"suffix without its leading space", "example.com" + kSuffix.substr(1), std::nullopt},
        {"carriage return without a line feed", "example.com" + kSuffix + "\r", std::nullopt},
        {"text after the suffix", "example.com" + kSuffix + " please\nAddr", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign_in_header_line(c.message), c.domain);
    }
}

TEST(SignIn, NormalizeDomain)
{
    struct Case {
        std::string input;
        std::string output;
    };
    // A port goes only when digits or nothing follow the colon, so host:abc keeps its ending. It
    // goes before the network name is matched: shop.sol.localnet:8080 becomes shop.sol.localnet,
    // then shop.sol. The network name is dropped only after .sol, and testnet is not among those
    // dropped. Trimming and lower-casing reach beyond ASCII.
    const Case cases[] = {
        // Trailing dots go before the port, so the one in front of the colon
        // stays.
        {" Example.COM.:443 ", "example.com."},
        {"Example.COM...", "example.com"},
        {"Shop.sol.Devnet", "shop.sol"},
        {"shop.sol.mainnet", "shop.sol"},
        {"shop.sol.localnet:8080", "shop.sol"},
        {"shop.sol.testnet", "shop.sol.testnet"},
        {"shop.devnet", "shop.devnet"},
        {"host:abc", "host:abc"},
        {"Host:ABC", "host:abc"},
        {"host:", "host"},
        {"\u00a0\u2003host\t\n", "host"},
        {"\u00c9COLE.fr", "\u00e9cole.fr"},
        {"[::1]:8080", "[::1]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_domain(c.input), c.output);
    }
}

TEST(SignIn, SameDomain)
{
    // An empty first domain is refused before normalising, even against another empty one.
    EXPECT_FALSE(same_sign_in_domain("", ""));
    EXPECT_FALSE(same_sign_in_domain("", "example.com"));
    EXPECT_TRUE(same_sign_in_domain("Name.SOL.mainnet", "name.sol"));
    EXPECT_TRUE(same_sign_in_domain("example.com:443", "EXAMPLE.com"));
    EXPECT_FALSE(same_sign_in_domain("example.com", "example.org"));
    // Whole names are compared, so a subdomain does not match its parent.
    EXPECT_FALSE(same_sign_in_domain("evil.example.com", "example.com"));
    // A domain that normalises to nothing is still compared.
    EXPECT_TRUE(same_sign_in_domain(" ", ""));
}

TEST(SignIn, LabelledLines)
{
    // The empty nonce, the numeric issuedAt and the null expirationTime must yield no line; domain
    // has no entry in the table.
    const Json request = parse_json(R"({"domain":"example.com","uri":"https://example.com/login","version":"1",
        "chainId":"solana:devnet","nonce":"","issuedAt":12,"expirationTime":null,"notBefore":"2026-12-14T07:00:00Z"})")
                             .value();
    std::vector<std::string> lines;
    for (const SignInField& field : sign_in_fields)
        if (auto line = labelled_line(request, field))
            lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"URI: https://example.com/login", "Version: 1",
                         "Chain ID: solana:devnet", "Not Before: 2026-12-14T07:00:00Z"}));

    // The index relies on the table's order, so the label is checked before the field is used.
    const SignInField nonce = sign_in_fields[3];
    EXPECT_EQ(nonce.label, "Nonce");
    // The last two requests are not objects; they must give no line rather than throw.
    for (const char* text : {R"({"nonce":""})", R"({"nonce":5})", R"({})", R"([])", R"("nonce")"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(labelled_line(parse_json(text).value(), nonce));
    }
    EXPECT_EQ(labelled_line(parse_json(R"({"nonce":"abc"})").value(), nonce), "Nonce: abc");

    std::vector<std::string> labels;
    for (const SignInField& field : sign_in_fields)
        labels.push_back(std::string(field.key) + "=" + std::string(field.label));
    EXPECT_EQ(labels, (std::vector<std::string>{"uri=URI", "version=Version", "chainId=Chain ID", "nonce=Nonce",
                          "issuedAt=Issued At", "expirationTime=Expiration Time", "notBefore=Not Before"}));
}

} // namespace
} // namespace vorlen::core
