#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/src/json.h"

namespace vorlen::browser {

// The lower-cased host of a sol, http or https URL, port and user part
// kept; for sol:// a leading version pin label ("v12.") is dropped so that
// every version of a site shares one key. None for other URLs.
std::optional<std::string> site_key(std::string_view url);

// The lower-cased scheme, "://" and host of a URL whose scheme is made of
// ASCII letters. A user part ("name@") is dropped: it is not part of the
// origin, and keeping it would let "https://bank.example@evil.example/" be
// shown and granted as if it were bank.example.
std::optional<std::string> origin_key(std::string_view url);

// The reading style of a URL from the prefs' `style` member: the site's own
// choice, else the default, else "site". URLs without a site key always get
// "site".
std::string site_pref(const core::Json& style, std::string_view url);

// The lower-cased text between "://" and the first "/", "?" or "#", user
// part and port included, of a URL whose scheme is made of ASCII letters.
std::optional<std::string> url_host(std::string_view url);

} // namespace vorlen::browser
