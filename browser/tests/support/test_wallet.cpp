/*
 * Prepares wallets in a chosen state, either installed in a test app or written out as file
 * contents. Encrypted ones are restored from the test phrase.
 */
#include "support/test_wallet.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/tests/support/wallet_fixture.h"
#include "support/files.h"

namespace vorlen::testing {

std::shared_ptr<core::SharedWallet> install_wallet(
    TestApp& test, const TempDir& dir, FakeBootClock& boot, WalletState state, std::function<void()> on_publish)
{
    core::Wallet wallet = profile_wallet(dir, boot);
    if (state == WalletState::Unencrypted) {
        auto key = core::Keypair::from_seed(core::Bytes(32, 9));
        EXPECT_TRUE(key && core::wallet_from_keypair(wallet, key->to_bytes().span()));
    } else if (state != WalletState::None) {
        EXPECT_TRUE(core::restore_from_phrase(wallet, kAbandon, kPassword, kPassword));
        // Set before the touch, so that the touch already works with the 60 seconds.
        wallet.set_idle_timeout(std::chrono::seconds(60));
        core::touch_idle_lock(wallet);
    }
    if (state == WalletState::Locked)
        core::lock_wallet(wallet);
    // This swaps the pointer, so code that copied the earlier one keeps the old wallet.
    test.app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet), std::move(on_publish));
    return test.app.wallet;
}

std::string phrase_wallet_file(const std::vector<uint32_t>& indices, const std::vector<uint8_t>& imported)
{
    TempDir dir;
    FakeBootClock boot;
    core::Wallet wallet = profile_wallet(dir, boot);
    EXPECT_TRUE(core::restore_from_phrase(wallet, kAbandon, kPassword, kPassword));
    for (uint32_t index : indices)
        EXPECT_TRUE(core::add_derived_account(wallet, index));
    // Each byte is repeated to make a seed: 7 gives 32 bytes of 7, and so the same key every time.
    for (uint8_t fill : imported)
        EXPECT_TRUE(core::import_keypair(wallet, *core::Keypair::from_seed(core::Bytes(32, fill))));
    return read_file(dir.path() / "wallet.json");
}

} // namespace vorlen::testing
