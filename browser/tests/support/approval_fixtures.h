#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/src/json.h"

namespace vorlen::testing {

// The wallet's own address in the fixtures.
inline constexpr std::string_view kFixtureWallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";

// An approval payload as the chrome snapshot carries it (with "locked",
// "touchId", "busy", "error" and "attempt", and armed), one per kind and mode of the
// dialog: "setup-create", "setup-connect", "setup-encrypt", "setup-restore",
// "import", "add", "remove-imported", "remove-derived", "reveal-phrase",
// "reveal-key", "secret-phrase", "secret-key", "signin", "signin-mismatch",
// "message", "message-mismatch", "transaction", "transaction-danger",
// "send", "upkeep-close", "upkeep-revoke", "batch". Each has its own id.
core::Json approval_payload(std::string_view name, bool locked = false);

// Every name above, in that order.
std::vector<std::string> approval_payload_names();

// The chrome snapshot of one tab on a data: page with `approval` at the head
// of the queue and `queued` more behind it, motion reduced.
core::Json chrome_snapshot_with(const core::Json& approval, int queued = 0);

// The recovery phrase of the "secret-phrase" fixture, its words as the
// "chrome:secret" channel carries them; and the key of "secret-key".
std::vector<std::string> fixture_phrase_words();
inline constexpr std::string_view kFixtureKey
    = "4NMwxzmYj2uvHuq8xoqhY8RXg63KSVJM1DXkpbmkUY7YQWuoyQgFnnzn6yo3CMnqZasnNPNuAT2TLwQsCaKkUddp";

} // namespace vorlen::testing
