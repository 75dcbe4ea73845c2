#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "browser/src/app/dialog_reply_fields.h"
#include "browser/src/profile/touch_id_record.h"
#include "core/src/error.h"
#include "core/src/json.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {
class Wallet;
}

namespace vorlen::browser {

// A secret to show the user once: "phrase" or "key", the text, and the
// account's label for a key.
struct WalletOpSecret {
    std::string what;
    core::SecretBytes text;
    std::string label;
};

// What a wallet operation did, for the main thread to act on.
struct WalletOpResult {
    // For the activity list.
    std::optional<std::string> done;
    std::optional<WalletOpSecret> secret;
    // A Touch ID record to keep.
    std::optional<TouchIdRecord> touch;
    // Look for further derived accounts in use.
    bool discover = false;
    // The active account changed.
    bool notify = false;
    // The change is kept in memory but the wallet file could not be
    // written: the write's failure text.
    std::optional<std::string> unsaved;
};

// An operation's outcome, or the text the dialog shows under its fields.
using WalletOpOutcome = std::expected<WalletOpResult, std::string>;

// Runs the operation an approved approval names, with the texts typed into
// its dialog, on a wallet whose guard the caller holds (the wallet worker):
// a wallet created or encrypted from the "setup" form; for the signing
// kinds, the wallet unlocked with the password.
WalletOpOutcome setup_wallet(core::Wallet& wallet, const core::Json& payload, const DialogReplyFields& fields);

// Moves a phrase into the outcome's secret, to be shown once; a failure
// passes through.
std::expected<void, std::string> hand_over_recovery_phrase(
    core::Result<core::SecretBytes> phrase, WalletOpResult& outcome);

// An address as the activity list names it: a text of at most 10 bytes as it
// is, a longer one as its first four characters, "…" and its last four.
std::string brief_address(std::string_view text);

} // namespace vorlen::browser
