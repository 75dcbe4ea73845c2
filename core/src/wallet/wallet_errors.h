#pragma once

#include <string_view>

namespace vorlen::core {

// Failures of the wallet that several places report. The browser shows
// them as they are, so each is written once.
inline constexpr std::string_view kNotWalletFile = "not a vorlen wallet file";
inline constexpr std::string_view kWalletLocked = "the wallet is locked";
inline constexpr std::string_view kNoWallet = "this browser has no wallet yet";
// Message signing refuses what reads as a transaction message.
inline constexpr std::string_view kMessageIsTransaction
    = "This message is a Solana transaction. It can only be signed as a transaction, after its review.";

} // namespace vorlen::core
