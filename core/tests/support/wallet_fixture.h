#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/src/wallet/wallet.h"
#include "core/tests/support/fake_boot_clock.h"
#include "core/tests/support/temp_dir.h"

namespace vorlen::testing {

inline constexpr std::string_view kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Accounts 0 and 3 of that phrase, as @solana/web3.js with ed25519-hd-key
// derive them.
inline constexpr std::string_view kAbandon0 = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
inline constexpr std::string_view kAbandon3 = "3YqEpfo3c818GhvbQ1UmVY1nJxw16vtu4JB9peJXT94k";
inline constexpr std::string_view kPassword = "correct horse";

// A profile wallet with no file yet and the cheapest scrypt cost a wallet
// file may use.
inline core::Wallet profile_wallet(const TempDir& dir, FakeBootClock& clock)
{
    core::Wallet wallet(dir.path() / "wallet.json", dir.path() / "dev-wallet.json", core::WalletSource::Profile, clock);
    wallet.set_kdf_settings({14, 8, 1});
    return wallet;
}

// The longest account name of letters outside the basic plane: four UTF-8
// bytes and two UTF-16 units each, so only a count of characters lets it in.
inline std::string forty_wide_letters()
{
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "\U0001D49C";
    return name;
}

inline std::string error_text(const auto& result) { return result ? std::string("(success)") : result.error().message(); }

} // namespace vorlen::testing
