#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace vorlen::browser {

// What typed text asks to load.
struct NavUrl {
    std::string url;
    bool operator==(const NavUrl&) const = default;
};
struct NavInvalid {
    std::string message;
    bool operator==(const NavInvalid&) const = default;
};
using NavTarget = std::variant<NavUrl, NavInvalid>;

inline constexpr std::string_view kNewTabUrl = "vorlen://newtab/";

// A sol, https or http address, whatever the case of its scheme: all that a
// page may open in a new tab, and the only pages the wallet answers.
bool is_web_address(std::string_view url);

// Turns address-bar text into a URL: one of the schemes loaded as typed, a
// sol:// address (a bare ".sol" name or account address included; no
// cluster suffix means `cluster`), or a web host opened over https. Anything
// else is invalid, with the sol:// parser's message.
NavTarget classify_input(std::string_view text, std::string_view cluster);

// The address bar's text for a URL: empty for the new-tab page, base58
// addresses for sol:// hosts.
std::string display_url(std::string_view url);

} // namespace vorlen::browser
