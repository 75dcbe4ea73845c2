#pragma once

#include <chrono>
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
    // When the chrome first reported the dialog of this approval drawn, on
    // the App's clock; none until then.
    std::optional<std::chrono::steady_clock::time_point> shown;
};

// How long the dialog of a request that became the head is on screen before
// an approval of it is taken. A request drawn in the place of the one just
// answered must not catch what was meant for that one: the second click of
// a double-click (desktops default to 400 or 500 ms between its clicks), the
// first repeat of a held key (500 ms on GNOME and Windows, 660 ms on a bare
// X server) or a click already on its way. 750 ms is above all of these and
// still short next to the time anyone takes to read a request.
inline constexpr std::chrono::milliseconds kApprovalArming{750};

// The queued approval with this id, or null.
Approval* find_approval(App& app, uint64_t id);

// The chrome drew the dialog of approval `id`: when it is the head and had
// not been drawn before, its arming starts now, and the chrome is sent a
// snapshot once it has passed.
void note_approval_shown(App& app, uint64_t id);

// Whether an approval of `id` may be taken now: it is the head, and its
// dialog has been on screen for the arming time.
bool approval_armed(const App& app, uint64_t id);

// The kinds that sign with the wallet's key: "signin", "message" and
// "transaction".
bool is_signing_approval(const core::Json& payload);

// Sets a payload member in place, or appends it when absent.
void set_payload_member(core::Json& payload, const char* name, core::Json value);

} // namespace vorlen::browser
