#pragma once

#include <string_view>

#include "browser/src/flows/wallet_ops.h"

namespace vorlen::browser {

struct App;

// Acts on what a wallet operation did, on the main thread: records it in
// the activity list, shows a revealed secret once in a "secret" approval,
// keeps a Touch ID record, tells connected pages of a new active account
// and redraws the wallet.
void reveal_secret(App& app, WalletOpResult outcome);

// The answer to a secret approval. Approving a recovery phrase marks the
// wallet backed up (on the wallet worker); approving a key does not, since
// the key says nothing of the phrase. A failed save is recorded in the
// activity list; the mark stays in memory for the next save.
void on_reveal_answer(App& app, std::string_view what, bool approved);

} // namespace vorlen::browser
