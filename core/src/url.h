#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/address.h"
#include "core/src/error.h"

namespace vorlen::core {

// A parsed sol:// URL.
struct SolUrl {
    // The version pinned by a leading "v<number>" label, 1 to 2^53 - 1.
    std::optional<uint64_t> pin;
    // "mainnet", "devnet" or "localnet" from the host suffix, else the
    // default cluster the parser was given.
    std::string cluster;
    // As written, not percent-decoded; "/" when the URL has none.
    std::string path = "/";
    // From "?" (included) up to "#"; empty when absent.
    std::string query;
    // From "#" (included) to the end; empty when absent.
    std::string fragment;
    // A lower-case ".sol" name such as "alice.sol", or an address.
    std::variant<std::string, Address> target;

    const std::string* name() const { return std::get_if<std::string>(&target); }
    const Address* address() const { return std::get_if<Address>(&target); }

    bool operator==(const SolUrl&) const = default;
};

// Fails with a SolUrlError whose message says what is wrong.
[[nodiscard]] Result<SolUrl> parse_sol_url(std::string_view text, std::string_view default_cluster);

// "sol://" and the host of a sol:// URL text, as written: everything before
// its path, query or fragment. Empty when the text has no sol:// scheme.
std::string_view sol_url_head(std::string_view text);

// Sets path, query and fragment from the text that follows the host.
void set_sol_url_tail(SolUrl& url, std::string_view tail);

// The canonical text: "sol://[v<pin>.]<name or base32 address>[.<cluster>]"
// followed by path, query and fragment. The cluster is left out only for
// mainnet.
std::string format_sol_url(const SolUrl& url);

// For the address bar: base32 address labels of a sol:// host are shown as
// base58; any other text comes back unchanged.
std::string sol_url_display(std::string_view text);

} // namespace vorlen::core
