#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vorlen::core {

// The pieces of Sign-In With Solana that the wallet core provides: the
// browser writes the message itself from these.

// The end of a sign-in message's first line, after the domain.
inline constexpr std::string_view kSignInHeaderSuffix = " wants you to sign in with your Solana account:";

struct SignInField {
    std::string_view key;   // member of the sign-in request
    std::string_view label; // as written in the message
};

// The request fields that become labelled lines, in message order.
inline constexpr std::array<SignInField, 7> sign_in_fields {{
    {"uri", "URI"},
    {"version", "Version"},
    {"chainId", "Chain ID"},
    {"nonce", "Nonce"},
    {"issuedAt", "Issued At"},
    {"expirationTime", "Expiration Time"},
    {"notBefore", "Not Before"},
}};

// "{label}: {value}" when the request's member is a non-empty string.
std::optional<std::string> labelled_line(const nlohmann::ordered_json& request, const SignInField& field);

// The domain named by a sign-in header on the message's first line (the
// empty text when the line is the bare suffix); none without a header.
std::optional<std::string> sign_in_header_line(std::string_view message);

// Trimmed, without trailing dots, lower-cased, without a numeric port, and
// a `.sol` name's cluster label dropped.
std::string normalize_domain(std::string_view domain);

// False for an empty first domain; otherwise equal once normalised.
bool same_sign_in_domain(std::string_view a, std::string_view b);

} // namespace vorlen::core
