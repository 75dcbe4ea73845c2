#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app_slots.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The sign-in text a page's input asks for, as shown and signed.
struct SignInText {
    std::string message;
    // The statement as signed; none when the input has none to sign.
    std::optional<std::string> statement;
    // The labelled lines after the header and the statement.
    std::vector<std::string> fields;
};

// Builds the message from the input's used members (texts that are not
// empty; `resources` when an array), the page's host standing in for a
// missing domain, and the account's address.
SignInText build_sign_in_text(const core::Json& input, const std::string& host, const std::string& address);

// The name of the first used member (or "resources" for one of its texts)
// that holds a line break of any kind: such a text would show the user a
// line the site never passed as one.
std::optional<std::string> sign_in_line_break(const core::Json& input);

// A page's "wallet:signIn": checked, then shown in a "signin" approval and,
// once approved, signed with the account shown; a site without a grant is
// granted. Without a wallet the setup is asked for first.
void request_sign_in(App& app, uint32_t tab_id, core::Json input, PageReply reply);

// Puts the sign-in flow into the App's slots.
void fill_sign_in_slots(App& app);

} // namespace vorlen::browser
