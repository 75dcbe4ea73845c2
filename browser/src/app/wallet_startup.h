#pragma once

#include <expected>
#include <string>

#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

// The wallet at start-up from VORLEN_WALLET or the profile. A source that
// exists but cannot be loaded is an error whose text follows "vorlen: could
// not load the wallet: "; a missing source is no wallet.
[[nodiscard]] std::expected<core::Wallet, std::string> load_startup_wallet(const core::WalletLocation& location);

// The line start-up writes to standard error before it exits with status 1.
std::string wallet_failure_line(const std::string& message);

} // namespace vorlen::browser
