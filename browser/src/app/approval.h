#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/secret.h"

namespace vorlen::browser {

struct App;

// Receives the user's decision once, on the main thread, and owns what its
// flow needs to act on it (a page reply, the request's data).
using ApprovalCallback = std::move_only_function<void(App&, bool approved)>;

// A recovery phrase ("phrase") or a private key ("key") shown once. It stays
// in its approval record, whose buffer is zeroed when the approval leaves the
// queue; the payload the snapshots copy holds none of it.
struct ApprovalSecret {
    std::string what;
    core::SecretBytes text;
};

// What the chrome's dialog is handed of a secret approval: the phrase's
// words in order, or the key.
struct RevealedSecret {
    std::string what;
    std::vector<core::SecretBytes> words;
    std::optional<core::SecretBytes> key;
};

// One request waiting for the user in the approval dialog.
struct Approval {
    // Run in order when the approval is finished.
    std::vector<ApprovalCallback> callbacks;
    // Everything the dialog shows, as the chrome snapshot copies it.
    core::Json payload;
    // The tab whose page asked; none for the browser's own requests.
    std::optional<uint32_t> tab;
    // The token of the asking page, when its flow knows it: an approval
    // whose page was left before it could be queued is rejected at once.
    std::optional<std::string> page;
    uint64_t id = 0;
    // Only for a "secret" approval.
    std::optional<ApprovalSecret> secret;
};

// The queued approval with this id, or null.
Approval* find_approval(App& app, uint64_t id);

// The kinds that sign with the wallet's key: "signin", "message" and
// "transaction".
bool is_signing_approval(const core::Json& payload);

// Sets a payload member in place, or appends it when absent.
void set_payload_member(core::Json& payload, const char* name, core::Json value);

} // namespace vorlen::browser
