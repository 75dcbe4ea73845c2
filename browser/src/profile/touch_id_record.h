#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/src/bytes.h"
#include "core/src/json.h"

namespace vorlen::browser {

// The saved Touch ID record ("wallet-touchid.json"): the salt text of the
// wallet it belongs to and the platform key store's bytes.
struct TouchIdRecord {
    std::string vault;
    core::Bytes key;
    core::Bytes wrapped;
    std::optional<core::Bytes> biometry;
};

// An object whose `vault` is a text and whose `key` and `wrapped` are
// Base64 texts; anything else is no record.
std::optional<TouchIdRecord> read_touch_id_record(const std::filesystem::path& path);

// The document "wallet-touchid.json" holds: {vorlen "touch-id", version 1,
// vault, key, wrapped, biometry (null when absent)}, the bytes in standard
// Base64.
core::Json touch_id_record_json(const TouchIdRecord& record);

// Why Touch ID cannot be used here: this build has no fingerprint service.
std::string touch_id_unavailable_text();

} // namespace vorlen::browser
