#pragma once

#include <expected>
#include <functional>
#include <string>

#include "browser/src/app/app_slots.h"
#include "browser/src/app/approval.h"
#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/json.h"
#include "core/src/tx.h"

namespace vorlen::browser {

struct App;

// What a page that asks for a signature without a grant for its cluster is
// told; nothing is shown.
inline constexpr const char* kNotConnectedText = "this site isn't connected to the wallet; connect first";
// The account the dialog showed is no longer the active one at signing.
inline constexpr const char* kAccountChangedText = "the wallet's active account changed; ask again";

// Signs the bytes as a message on the wallet worker, with the account the
// dialog showed: when another account became active meanwhile nothing is
// signed. `done` runs on the main thread with the signature or the text the
// page is told.
void sign_for_page(App& app, core::Address shown, core::Bytes message,
    std::move_only_function<void(App&, std::expected<core::Signature, std::string>)> done);

// A new approval of the page that sent `reply`: it goes with that page.
Approval page_approval(App& app, const PageReply& reply);

// A byte string as the page receives it: an array of numbers.
core::Json byte_array(core::ByteView bytes);

// The host of the page that asked (empty when it has none).
std::string page_host(const App& app, const PageReply& reply);

} // namespace vorlen::browser
