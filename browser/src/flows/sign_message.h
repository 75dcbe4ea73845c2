#pragma once

#include <cstdint>

#include "browser/src/app/app_slots.h"
#include "core/src/bytes.h"

namespace vorlen::browser {

struct App;

// A page's "wallet:signMessage": only for a site granted on its cluster,
// never for bytes that read as a transaction message; shown as text in a
// "message" approval (flagged when it is a sign-in text for another domain)
// and, once approved, the exact bytes signed with the account shown.
void request_sign_message(App& app, uint32_t tab_id, core::Bytes message, PageReply reply);

// Puts message signing into the App's slots.
void fill_sign_message_slots(App& app);

} // namespace vorlen::browser
