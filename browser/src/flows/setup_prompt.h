#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "browser/src/app/approval.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Queues the "setup" approval in its "create" or "encrypt" form with the
// callback. When one is already queued the callback joins it instead: the
// dialog already asks. `requester` and `tab` name the page that asked, for
// the page flows that need a wallet first.
void queue_setup_approval(App& app, std::string mode, ApprovalCallback callback, core::Json requester = nullptr,
    std::optional<uint32_t> tab = std::nullopt);

// The sidebar's "wallet:setup": the create form without a wallet, the
// encrypt form for an unencrypted wallet of the profile, nothing otherwise
// (an encrypted wallet, or a key file named by VORLEN_WALLET). The wallet is
// read from its published state, never waited for.
void start_setup_flow(App& app);

// At start-up, outside automation mode: an unencrypted profile wallet opens
// with the encrypt form.
void prompt_encrypt_at_startup(App& app);

// Puts `start_setup_flow` into the App's slots.
void fill_setup_slots(App& app);

} // namespace vorlen::browser
