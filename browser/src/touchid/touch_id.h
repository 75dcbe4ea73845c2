#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "browser/src/profile/touch_id_record.h"
#include "core/src/json.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {
class SharedWallet;
}

namespace vorlen::browser {

struct App;

// Why a fingerprint unlock did not open the wallet.
enum class TouchIdErrorKind : uint8_t {
    // Cancelled: the dialog stays as it was.
    Silent = 0,
    PasswordRequested = 1,
    FingerprintsChanged = 2,
    Unavailable = 3,
    Failed = 4,
};

struct TouchIdError {
    TouchIdErrorKind kind = TouchIdErrorKind::Silent;
    // For Unavailable and Failed.
    std::string text;
};

// The approval's error after a failed unlock; none for Silent.
std::optional<std::string> touch_id_error_text(const TouchIdError& error);

// What the unlock job owns: the saved record, the reason the fingerprint
// prompt shows, and the wallet to unlock.
struct TouchIdUnlockRequest {
    TouchIdRecord record;
    std::string reason;
    std::shared_ptr<core::SharedWallet> wallet;
};

// The reason the fingerprint prompt gives for an approval's payload.
std::string touch_id_reason(const core::Json& payload);

// The saved record belongs to the loaded wallet: its vault is the wallet
// file's salt, byte for byte. Read from the wallet's published state.
bool touch_id_matches_wallet(const App& app);

// An approving answer given with the fingerprint, for a signing approval of
// a wallet whose record matches; anything else is ignored without a redraw.
void start_touch_id_unlock(App& app, uint64_t id);

// This build's unlock job: there is no fingerprint service on Linux.
TouchIdError touch_id_unavailable_job(TouchIdUnlockRequest request);

// The unlock job's continuation.
void on_touch_id_done(App& app, uint64_t id, std::expected<void, TouchIdError> result);

// Deletes "wallet-touchid.json", forgets the record and, when there was one,
// records the note in the activity list.
void turn_off_touch_id(App& app, std::string note);

// Wraps the wallet's file key for the fingerprint service; unavailable here.
std::expected<TouchIdRecord, std::string> wrap_touch_id_key(const core::SecretBytes& file_key, std::string_view vault);

// Puts Touch ID's operations into the App's slots.
void fill_touch_id_slots(App& app);

} // namespace vorlen::browser
